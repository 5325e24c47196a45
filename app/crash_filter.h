// The crash filter: what the process does when one of its threads crashes.
//
// Installed once at start-up, right after the logger exists. It catches an
// unhandled structured exception (SetUnhandledExceptionFilter) and, since a
// C++ exception that nothing catches never becomes one with mingw's DWARF
// unwinding, also std::terminate, a call of a pure virtual function and the
// C runtime's invalid-parameter report. All of them take one path:
//
//   1. A guard lets only the first crashing thread in. A second thread that
//      crashes meanwhile waits for the first to end the process; the
//      reporting thread crashing ends only itself, and a crash inside the
//      crash path on the crashing thread ends the process at once.
//   2. The crashing thread hands the exception to a reporting thread made at
//      installation (a crashed thread may have little stack left and may
//      hold any lock, the heap's included) and only waits for it, each
//      phase for a bounded time.
//   3. The reporting thread first writes the minidump "<program path>.dmp"
//      beside the program, then fills the statistics' crash record, sets
//      "closetype" 5, updates the task values and sends the track record,
//      and queues the analytics crash event and gives the sender a short
//      while to deliver it. Every lock on that way is only tried, for a
//      bounded time (the statistics' and the manager's own rules).
//   4. The process ends with the exception code (TerminateProcess): no
//      system error dialog and no exit-time destructors that could wait for
//      a lock the crashed thread holds.
//
// CallGuarded is for the places where an exception would otherwise leave
// the program's own code into the system's (window procedures, thread
// entries, callbacks): it ends the process through the same path there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class InstallStats;
class SensorsMgr;

// Where a crash reports to. Any member may be empty (nothing is reported
// there).
struct CrashReporting {
    InstallStats* stats = nullptr;
    SensorsMgr* sensors = nullptr;
    // Copies the tasks' values into the statistics; true when there are
    // tasks, and only then is the track record sent.
    std::function<bool()> updateTaskStatistics;
};

// The program's reporting: the process's statistics, analytics and manager.
CrashReporting ProgramCrashReporting();

// Exception codes of the crashes that are no structured exception.
constexpr DWORD kCrashCodeUncaughtException = 0xE06D7363;  // a C++ exception nothing caught
constexpr DWORD kCrashCodeTerminate = 0xE0504D01;          // std::terminate without an exception
constexpr DWORD kCrashCodePureCall = 0xE0504D02;           // a pure virtual function called
constexpr DWORD kCrashCodeInvalidParameter = 0xE0504D03;   // the C runtime's invalid-parameter report

// Bounds of the crash path.
constexpr DWORD kCrashDumpWaitMs = 30000;    // for the dump
constexpr DWORD kCrashReportWaitMs = 15000;  // then for the statistics and the analytics
constexpr int kCrashAnalyticsWaitMs = 3000;  // of that, for the analytics sender

// Installs the filter and the handlers and starts the reporting thread.
// Once per process; false when the reporting thread could not be made (the
// filter then writes the dump on the crashing thread and reports nothing).
bool InstallCrashFilter(const CrashReporting& reporting);

// The unhandled-exception filter itself. Does not return once installed:
// the process ends with the exception code.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// The crash path for a crash that is no structured exception: the record
// is made here, with this call's context.
[[noreturn]] void CrashWithCode(DWORD code);

// Runs work; an exception that leaves it ends the process through the crash
// path (kCrashCodeUncaughtException) instead of unwinding into system code.
template <typename Work>
auto CallGuarded(Work&& work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        CrashWithCode(kCrashCodeUncaughtException);
    }
}

// The dump's path: the program's full path followed by ".dmp".
std::wstring CrashDumpPath(const std::wstring& programPath);

// The module and section holding a code address: the module's file name,
// the offset from the start of the section and the section's name (its 8
// name bytes, widened). False when the address lies in no section of a
// loaded module.
bool FindModuleSection(uintptr_t address, std::wstring* module, uint32_t* offset, std::wstring* section);
