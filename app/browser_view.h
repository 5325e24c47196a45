// The program's web view on Windows: the system's web browser control
// (MSHTML) hosted in a child window of the main window, behind IWebView.
//
// The view is the control's site: its client and in-place site, its
// document host (window.external is the script bridge, ScriptExternal; the
// host flags and the context menu depend on the kind of view) and the sink
// of its events (document complete, navigation error), which it hands to
// the window's IWebViewEvents. The banner shows no context menu, no scroll
// bars and no borders, themed; the licence keeps the browser's own context
// menu, unthemed.
//
// Everything but SetHomePage, NavigateHome and the user data runs on the
// thread that created the view (the main thread, with COM initialised as a
// single-threaded apartment); NavigateHome from another thread posts the
// navigation to the view's window.
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <mshtmhst.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/script_external.h"
#include "app/web_view.h"

enum class BrowserViewKind { kBanner, kLicense };

// The document-host flags each kind adds.
constexpr DWORD kBannerHostFlags = 0x24000F;   // dialog, no help menu, no borders, no scroll bars, themed
constexpr DWORD kLicenseHostFlags = 0x28000C;  // no borders, no scroll bars, not themed

class BrowserSite;

class BrowserView : public IWebView {
public:
    // The bridge asks the view itself for the page's URL (the pages'
    // currentPageUrl is replaced); the banner and licence URLs come from
    // the pages.
    BrowserView(BrowserViewKind kind, BridgePages pages, script_bridge::IUrlOpener& opener);
    ~BrowserView() override;
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Creates the control in a child window of parent at rect (client
    // coordinates); false when the system's browser control cannot be made
    // or activated (nothing is left behind then).
    bool Create(HWND parent, const RECT& rect);
    void Destroy();
    HWND Window() const { return m_window; }
    void SetBounds(const RECT& rect);

    void SetEvents(IWebViewEvents* events) override;
    void SetHomePage(const std::wstring& url) override;
    void NavigateHome() override;
    void SetUserData(const std::wstring& text) override;
    std::wstring UserData() const override;
    std::wstring CurrentTopLevelUrl() const override;
    bool CallScript(const std::wstring& function, const std::wstring& argument, std::wstring* error) override;

    // The site the control talks to (its IDocHostUIHandler among others),
    // for tests of its answers. Not referenced.
    IUnknown* Site() const;

private:
    friend class BrowserSite;
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void NavigateNow();
    void OnEvent(DISPID id, DISPPARAMS* params);

    BrowserViewKind m_kind;
    std::shared_ptr<const BrowserView*> m_self;  // null once the view is gone
    BrowserSite* m_site = nullptr;               // one reference, ours
    HWND m_window = nullptr;
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
    IConnectionPoint* m_events = nullptr;
    DWORD m_cookie = 0;
    IWebViewEvents* m_sink = nullptr;

    mutable std::mutex m_lock;  // m_homePage, m_userData
    std::wstring m_homePage, m_userData;
};
