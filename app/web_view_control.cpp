#include "app/web_view_control.h"

WebViewControl::WebViewControl() : uikit::Control(L"WebBrowserEx") { SetMouseEnabled(false); }

// The view goes first: its native window may still refer to the page.
WebViewControl::~WebViewControl() { m_view.reset(); }

void WebViewControl::Attach(std::unique_ptr<IWebView> view, Placement placement) {
    m_view = std::move(view);
    m_placement = std::move(placement);
    m_shown = -1;
    Sync();
}

void WebViewControl::Sync() {
    if (!m_placement) return;
    const uikit::Rect& pos = GetPos();
    const RECT rect = {pos.left, pos.top, pos.right, pos.bottom};
    const int shown = IsShown() ? 1 : 0;
    if (shown == m_shown && EqualRect(&rect, &m_placed)) return;
    m_placed = rect;
    m_shown = shown;
    m_placement(rect, shown != 0);
}

bool WebViewControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
    // The browser control's own attributes: the window gives the views
    // their pages; every view starts at "about:blank".
    if (name == L"clsid" || name == L"delaycreate" || name == L"homepage") return true;
    return uikit::Control::SetAttribute(name, value);
}

void WebViewControl::Layout(const uikit::Rect& rect) {
    uikit::Control::Layout(rect);
    Sync();
}

void WebViewControl::SetVisible(bool visible) {
    uikit::Control::SetVisible(visible);
    Sync();
}
