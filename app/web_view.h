// A web view of the main window (the banner on the download page, the
// licence in the first page's extendable area) as the window's logic sees
// it: navigate, the current top-level document, a call into the page's
// script, and the navigation events.
//
// The window and its Download thread talk to this interface only, so their
// banner logic can run against a view that merely reports navigation
// results. The view's events and script calls happen on the thread that
// owns it (the main thread); Navigate may be asked from another thread and
// is carried out on the owning one.
#pragma once

#include <functional>
#include <memory>
#include <string>

class IWebView;

// What a view reports; called on the view's thread.
class IWebViewEvents {
public:
    virtual ~IWebViewEvents() = default;
    // A document finished loading; topLevel is false for a frame's.
    virtual void DocumentComplete(IWebView& view, const std::wstring& url, bool topLevel) = 0;
    // A navigation failed with the given status; topLevel as above.
    virtual void NavigateError(IWebView& view, const std::wstring& url, bool topLevel, long status) = 0;
};

class IWebView {
public:
    virtual ~IWebView() = default;
    virtual void SetEvents(IWebViewEvents* events) = 0;
    // The page the view shows when asked to go home, and going there.
    virtual void SetHomePage(const std::wstring& url) = 0;
    virtual void NavigateHome() = 0;
    // A text the window keeps with the view ("banner" once the Download
    // thread has set the banner up).
    virtual void SetUserData(const std::wstring& text) = 0;
    virtual std::wstring UserData() const = 0;
    // The URL of the top-level document now shown; empty before the first.
    virtual std::wstring CurrentTopLevelUrl() const = 0;
    // Calls the page's script function by name with one text argument; false
    // with the script's error description when the call fails.
    virtual bool CallScript(const std::wstring& function, const std::wstring& argument, std::wstring* error) = 0;
};

// Makes a view in place of the system's browser control (test builds);
// runOnOwner hands a call to the window's thread.
using WebViewFactory = std::function<std::unique_ptr<IWebView>(std::function<void(std::function<void()>)> runOnOwner)>;
