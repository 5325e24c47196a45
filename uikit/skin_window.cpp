/*
 * Notes what the window receives and still passes each custom message to the base class, so that
 * recording does not change how the window behaves.
 */
#include "uikit/skin_window.h"

#include "uikit/test_host.h"

namespace uikit_test {
void SkinWindow::Record(const uikit::Notification& n) {
    std::wstring line = n.type + L":" + (n.sender != nullptr ? n.sender->GetName() : std::wstring());
    if (n.type == uikit::kNotifyTimer) line += L":" + std::to_wstring(n.wParam);
    notifications.push_back(line);
}

LRESULT SkinWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // From 0xC000 on, Windows hands out numbers for registered messages, which differ between
    // sessions.
    if (message >= WM_APP && message < 0xC000) customMessages.push_back(message);
    return uikit::Window::HandleCustomMessage(message, wParam, lParam, handled);
}

std::unique_ptr<uikit::Control> SkinWindow::CreateControl(const std::wstring& className) {
    if (className == L"WebBrowserEx") return std::make_unique<WebViewPlaceholder>();
    return nullptr;
}

}  // namespace uikit_test
