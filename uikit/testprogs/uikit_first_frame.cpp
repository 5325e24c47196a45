// uikit_first_frame: how long a program takes from its start to the first
// painted frame of its skinned main window, and what the kit costs in
// memory. It starts the way Pym.exe does (kit set-up, the skin archive from
// the resources, the main window created at 500 by 400 and sized by its
// skin, centred, shown) and prints one JSON line when the frame is on the
// screen (bench/uikit_first_frame.sh runs it).
#include <windows.h>

#include <psapi.h>

#include <cstdio>

#include "uikit/skin_window.h"
#include "uikit/window.h"

namespace {

double Milliseconds(ULONGLONG from100ns, ULONGLONG to100ns) { return (to100ns - from100ns) / 10000.0; }

ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

}  // namespace

int main() {
    FILETIME created, exited, kernel, user, mainEntered;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&mainEntered);
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const PROCESS_MEMORY_COUNTERS before = Memory();

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    uikit::InitKit(instance);
    if (!uikit::LoadSkinArchive(instance, 133)) return 3;
    uikit_test::SkinWindow window(L"pym_bench_main", L"skin.xml");
    if (window.Create(nullptr, L"Salvadex", 0x80B, 0, 0, 0, 500, 400) == nullptr) return 4;
    window.CenterWindow();
    window.ShowWindow(true, true);

    const DWORD limit = GetTickCount() + 10000;
    MSG msg;
    while (uikit::FirstFrameCounter() == 0 && GetTickCount() < limit) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (uikit::FirstFrameCounter() == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    const LONGLONG frame = uikit::FirstFrameCounter();
    if (frame == 0) return 5;
    const double sinceMain = (frame - start.QuadPart) * 1000.0 / frequency.QuadPart;
    const double sinceStart = Milliseconds(Ticks(created), Ticks(mainEntered)) + sinceMain;
    const PROCESS_MEMORY_COUNTERS after = Memory();
    printf(
        "{\"first_frame_ms\":%.1f,\"from_main_ms\":%.1f,\"working_set_kib\":%lu,\"peak_working_set_kib\":%lu,"
        "\"kit_working_set_kib\":%ld,\"private_kib\":%lu,\"kit_private_kib\":%ld}\n",
        sinceStart, sinceMain, static_cast<unsigned long>(after.WorkingSetSize / 1024),
        static_cast<unsigned long>(after.PeakWorkingSetSize / 1024),
        static_cast<long>((static_cast<long long>(after.WorkingSetSize) - before.WorkingSetSize) / 1024),
        static_cast<unsigned long>(after.PagefileUsage / 1024),
        static_cast<long>((static_cast<long long>(after.PagefileUsage) - before.PagefileUsage) / 1024));
    fflush(stdout);
    return 0;
}
