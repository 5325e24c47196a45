// The test build's web view: a view without a rendering engine that fetches
// its home page over HTTP and reports the result as the browser control
// would, so the window's banner and licence logic runs where no browser
// control can (under Wine).
//
// NavigateHome (any thread) fetches the page on a thread of the view; the
// result reaches the view's events on the window's thread (through
// `runOnOwner`): a document complete for a 2xx answer, otherwise a
// navigation error with the HTTP status (0 when nothing answered) followed
// by the document complete of the error page, as the browser control does.
// The page has no script: CallScript fails and names the call in its error.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/web_view.h"

class ReportingWebView : public IWebView {
public:
    using RunOnOwner = std::function<void(std::function<void()>)>;

    explicit ReportingWebView(RunOnOwner runOnOwner);
    ~ReportingWebView() override;

    void SetEvents(IWebViewEvents* events) override;
    void SetHomePage(const std::wstring& url) override;
    void NavigateHome() override;
    void SetUserData(const std::wstring& text) override;
    std::wstring UserData() const override;
    std::wstring CurrentTopLevelUrl() const override;
    bool CallScript(const std::wstring& function, const std::wstring& argument, std::wstring* error) override;

private:
    void Report(const std::wstring& url, long status);

    RunOnOwner m_runOnOwner;
    IWebViewEvents* m_events = nullptr;  // the owner's thread only
    mutable std::mutex m_lock;           // everything below
    std::wstring m_homePage, m_userData, m_current = L"about:blank";
    std::thread m_fetch;
};
