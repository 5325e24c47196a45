// What the tests of kit windows under Wine do again and again: run the
// thread's messages until something holds, post a click at a control as the
// system would.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "uikit/skin_window.h"
#include "uikit/window.h"

namespace uikit_test {

// Messages of this thread until `done` holds (true) or the time is up (false).
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 5000);
// Messages of this thread for `ms` milliseconds.
void Pump(DWORD ms);

// A press and release at a control's centre, posted as the system would;
// false when the window has no control of that name.
bool PostClick(uikit::Window& window, const wchar_t* name);

// An owner for boxes: a plain kit window, shown without activation at 100, 100.
struct OwnerWindow {
    OwnerWindow();
    HWND Handle() const { return window.GetHWND(); }
    SkinWindow window{L"pym_test_owner", L"selectfolder.xml"};
};

}  // namespace uikit_test
