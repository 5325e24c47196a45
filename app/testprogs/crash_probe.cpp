// crash_probe.exe MODE: a test program that sets up what the crash filter
// reports to as the program does (the statistics ready to send, the
// analytics initialised, both pointed at the stand-in by the settings file
// PYM_SETTINGS_FILE names), installs the crash filter and then crashes the
// way MODE says:
//
//   access    an access violation on the main thread
//   throw     a C++ exception that nothing catches, on a std::thread
//   purecall  a pure virtual function called during construction
//   guarded   an exception leaving a thread entry wrapped in CallGuarded
//   window    an exception leaving a kit window's message handling, with
//             the kit's windows guarded as the program guards them
//   twice     two threads crash at the same moment
//   notasks   an access violation in a run without tasks (no track record)
//   locked    an access violation while this thread holds the statistics'
//             value lock
//   stuck     an access violation while the task values never come back
//             (as when the crashed thread holds a lock the report needs)
//
// The dump lands beside the program ("crash_probe.exe.dmp"); the process
// ends with the exception code. Exit code 2: an unknown mode; 3: no crash.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash_filter.h"
#include "app/startup.h"
#include "foundation/test_settings.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"
#include "uikit/window.h"

// Outside the anonymous namespace on purpose (see CallValue).
struct Base;
// Kept out of the compiler's sight (no inlining, no analysis across the
// call, and classes of external linkage, whose overriders it cannot know
// all of): it would otherwise resolve the call itself.
__attribute__((noipa)) int CallValue(Base* object);

// Calls its pure function while it is being built: the slot of the pure
// function in its table is the compiler's pure-call entry.
struct Base {
    Base() { CallValue(this); }
    virtual ~Base() = default;
    virtual int Value() = 0;
};
int CallValue(Base* object) { return object->Value(); }
struct Derived : Base {
    int Value() override { return 1; }
};

namespace {

void AccessViolation() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

DWORD WINAPI ThrowingEntry(void*) {
    return CallGuarded([]() -> DWORD { throw std::runtime_error("left the thread entry"); });
}

constexpr UINT kThrowMessage = WM_APP + 7;

// A kit window whose handling of one message throws.
class ThrowingWindow : public uikit::Window {
protected:
    const wchar_t* GetWindowClassName() const override { return L"crash_probe_window"; }
    std::wstring GetSkinFile() override { return L"messagebox.xml"; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kThrowMessage) throw std::runtime_error("left the window procedure");
        return uikit::Window::HandleMessage(message, wParam, lParam);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    test_settings::LoadFromEnvironment();
    InitLogger(L"qvPYM.log");

    InstallStats& stats = InstallStats::Global();
    stats.SetString("client_sign", L"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}");
    stats.SetString("product_id", L"1021");
    stats.EnableSend();
    SensorsMgr& sensors = SensorsMgr::Instance();
    sensors.Init(SensorsMgr::ServerUrlsFromSettings(), "crash-probe", "probe-tid");

    CrashReporting reporting;
    reporting.stats = &stats;
    reporting.sensors = &sensors;
    reporting.updateTaskStatistics = [mode, &stats] {
        if (mode == "notasks") return false;
        if (mode == "stuck") {
            for (;;) Sleep(INFINITE);
        }
        stats.SetInt("downstatus", 1);
        return true;
    };
    if (!InstallCrashFilter(reporting)) return 4;
    printf("armed %s\n", mode.c_str());
    fflush(stdout);

    if (mode == "access" || mode == "notasks" || mode == "stuck") {
        AccessViolation();
    } else if (mode == "throw") {
        std::thread([] { throw std::runtime_error("nothing catches this"); }).join();
    } else if (mode == "purecall") {
        Derived derived;
        return derived.Value();
    } else if (mode == "guarded") {
        HANDLE thread = CreateThread(nullptr, 0, ThrowingEntry, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    } else if (mode == "window") {
        uikit::InitKit(GetModuleHandleW(nullptr));
        if (!uikit::LoadSkinArchive(GetModuleHandleW(nullptr), 133)) return 5;
        GuardKitWindows();
        ThrowingWindow window;
        if (window.Create(nullptr, L"crash probe", WS_POPUP, 0, 0, 0, 100, 100) == nullptr) return 5;
        SendMessageW(window.GetHWND(), kThrowMessage, 0, 0);
    } else if (mode == "twice") {
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto crash = [go] {
            WaitForSingleObject(go, INFINITE);
            AccessViolation();
        };
        std::thread a(crash), b(crash);
        Sleep(100);
        SetEvent(go);
        a.join();
        b.join();
    } else if (mode == "locked") {
        std::lock_guard<StatsLock> held(stats.LockForTest(InstallStats::kValueLock));
        AccessViolation();
    } else {
        return 2;
    }
    return 3;
}
