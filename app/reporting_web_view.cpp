/*
 * Stands in for a browser by fetching one page and turning its HTTP status into view events.
 * NavigateHome starts a worker thread with a copy of the address; the worker makes the request and
 * passes the outcome through m_runOnOwner to Report, which raises the events. The mutex guards the
 * strings and the thread handle shared between threads.
 */
#include "app/reporting_web_view.h"

#include <cstdlib>

#include "app/crash_filter.h"
#include "foundation/http.h"

namespace {

// The status of the last response block of a header capture ("HTTP/1.1 404
// Not Found"); 0 when there is none.
long LastStatus(const std::string& reply) {
    // Later blocks overwrite earlier ones: a capture with "HTTP/1.1 301 Moved" and then "HTTP/1.1
    // 200 OK" gives 200. Each search resumes at the blank after the version, so the loop moves
    // forward.
    long status = 0;
    size_t at = 0;
    while ((at = reply.find("HTTP/", at)) != std::string::npos) {
        const size_t blank = reply.find(' ', at);
        if (blank == std::string::npos) break;
        status = strtol(reply.c_str() + blank + 1, nullptr, 10);
        at = blank;
    }
    return status;
}

}  // namespace

ReportingWebView::ReportingWebView(RunOnOwner runOnOwner) : m_runOnOwner(std::move(runOnOwner)) {}

ReportingWebView::~ReportingWebView() {
    // Destroying a std::thread that is still joinable ends the program. The handle is taken out
    // under the lock but joined after its release, so the wait does not hold the mutex.
    std::thread fetch;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fetch.swap(m_fetch);
    }
    if (fetch.joinable()) fetch.join();
}

void ReportingWebView::SetEvents(IWebViewEvents* events) { m_events = events; }

void ReportingWebView::SetHomePage(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_homePage = url;
}

void ReportingWebView::NavigateHome() {
    std::lock_guard<std::mutex> guard(m_lock);
    // One fetch at a time: a later navigation waits for the one before.
    if (m_fetch.joinable()) m_fetch.join();
    const std::wstring url = m_homePage;
    // The join above leaves m_fetch empty; assigning to a joinable std::thread would end the
    // program, even if its function had already returned.
    m_fetch = std::thread([this, url] {
        CallGuarded([this, &url] {
            int code = 0;
            const std::string reply = CurlRequest(kHttpGet, url, {}, false, true, std::string(), code);
            // A failed request counts as status 0, which Report treats as an error.
            const long status = code == 0 ? LastStatus(reply) : 0;
            // Captured by value, because the report may run after this function has returned.
            m_runOnOwner([this, url, status] { Report(url, status); });
        });
    });
}

void ReportingWebView::Report(const std::wstring& url, long status) {
    {
        // The lock ends with this block: a handler that asks for CurrentTopLevelUrl takes the same
        // non-recursive mutex. The address is already updated by then, and it is the requested one
        // even after a redirect.
        std::lock_guard<std::mutex> guard(m_lock);
        m_current = url;
    }
    if (m_events == nullptr) return;
    if (status < 200 || status > 299) m_events->NavigateError(*this, url, true, status);
    m_events->DocumentComplete(*this, url, true);
}

void ReportingWebView::SetUserData(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userData = text;
}

std::wstring ReportingWebView::UserData() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_userData;
}

std::wstring ReportingWebView::CurrentTopLevelUrl() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current;
}

bool ReportingWebView::CallScript(const std::wstring& function, const std::wstring& argument, std::wstring* error) {
    if (error != nullptr) *error = L"no script in the test build's view: " + function + L"(" + argument + L")";
    return false;
}
