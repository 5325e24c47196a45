/*
 * Queues clicks for kit windows and runs the thread's message loop; a posted click takes effect
 * only once the caller pumps.
 */
#include "uikit/window_test_util.h"

namespace uikit_test {

bool PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCount() - start > limitMs) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps at most 10 ms, so `done` is asked again even when no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

void Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

bool PostClick(uikit::Window& window, const wchar_t* name) {
    uikit::Control* control = window.FindControl(name);
    if (control == nullptr) return false;
    // A layout still due must run first, or the centre could come from an outdated position.
    window.Manager().LayoutIfDue();
    const uikit::Point c = control->GetPos().Centre();
    const LPARAM at = MAKELPARAM(c.x, c.y);
    PostMessageW(window.GetHWND(), WM_MOUSEMOVE, 0, at);
    PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window.GetHWND(), WM_LBUTTONUP, 0, at);
    return true;
}

OwnerWindow::OwnerWindow() {
    window.Create(nullptr, L"owner", 0x80B, 0, 100, 100, 0, 0);
    window.ShowWindow(true, false);
}

}  // namespace uikit_test
