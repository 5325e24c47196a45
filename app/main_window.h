// The main window: class "PYM", titled with the product name. Until the
// skinned window joins, this is a plain Win32 window that carries the class,
// the title and the message loop, so the single-instance rule works for real.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

extern const wchar_t kMainWindowClass[];

// Creates the window (hidden in fork mode), tells `created` its handle, runs
// the message loop until WM_QUIT; 0 after a normal end, -1 when the window
// cannot be created.
int RunMainWindow(HINSTANCE instance, const std::wstring& productName, bool fork,
                  const std::function<void(HWND)>& created = nullptr);
