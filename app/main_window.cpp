#include "app/main_window.h"

#include "foundation/simple_log.h"

const wchar_t kMainWindowClass[] = L"PYM";

namespace {

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void CenterOnWorkArea(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT& work = monitor.rcWork;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int RunMainWindow(HINSTANCE instance, const std::wstring& productName, bool fork,
                  const std::function<void(HWND)>& created) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon 101, in the system's large and small sizes.
    windowClass.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_SHARED));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassExW(&windowClass);

    HWND window = CreateWindowExW(0, kMainWindowClass, productName.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 600, 400,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        g_pSimpleLog->Log(1, "[ERROR] create PymWnd failed!");
        return -1;
    }
    g_pSimpleLog->Log(3, "[INFO] PymWnd handle=[%x]", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)));
    if (created) created(window);
    CenterOnWorkArea(window);
    if (fork) {
        ShowWindow(window, SW_HIDE);
    } else {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    }

    g_pSimpleLog->Log(3, "[INFO] MessageLoop");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    g_pSimpleLog->Log(3, "[INFO] MessageLoop end");
    return 0;
}
