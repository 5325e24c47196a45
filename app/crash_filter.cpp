#include "app/crash_filter.h"

#include <dbghelp.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

namespace {

// Made at installation and never freed: the crash path allocates nothing
// before the dump is written.
struct CrashState {
    CrashReporting reporting;
    std::wstring dumpPath;  // empty when the program path could not be read
    HANDLE start = nullptr, dumpDone = nullptr, reportDone = nullptr;
    HANDLE reporter = nullptr;
    DWORD reporterId = 0;
    std::atomic<DWORD> crashingThread{0};
    // The crash, written by the crashing thread before it starts the reporter.
    EXCEPTION_POINTERS* pointers = nullptr;
    DWORD threadId = 0;
};

CrashState* g_crash = nullptr;

DWORD CodeOf(const EXCEPTION_POINTERS* pointers) {
    return pointers != nullptr && pointers->ExceptionRecord != nullptr ? pointers->ExceptionRecord->ExceptionCode : 0;
}

[[noreturn]] void EndProcess(DWORD code) {
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);  // TerminateProcess ends this thread too; it only may return first
}

void WriteDump(const CrashState& state) {
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    if (process == nullptr) return;
    if (!state.dumpPath.empty()) {
        HANDLE file = CreateFileW(state.dumpPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            MINIDUMP_EXCEPTION_INFORMATION exception = {};
            exception.ThreadId = state.threadId;
            exception.ExceptionPointers = state.pointers;
            exception.ClientPointers = TRUE;
            MiniDumpWriteDump(process, GetCurrentProcessId(), file, MiniDumpNormal,
                              state.pointers != nullptr ? &exception : nullptr, nullptr, nullptr);
            CloseHandle(file);
        }
    }
    CloseHandle(process);
}

void Report(const CrashState& state) {
    const DWORD code = CodeOf(state.pointers);
    const uintptr_t address = state.pointers != nullptr && state.pointers->ExceptionRecord != nullptr
                                  ? reinterpret_cast<uintptr_t>(state.pointers->ExceptionRecord->ExceptionAddress)
                                  : 0;
    std::wstring module = L"-", section = L"-";
    uint32_t offset = 0;
    std::wstring foundModule, foundSection;
    uint32_t foundOffset = 0;
    if (FindModuleSection(address, &foundModule, &foundOffset, &foundSection)) {
        module = foundModule;
        section = foundSection;
        offset = foundOffset;
    }
    const CrashReporting& reporting = state.reporting;
    if (reporting.stats != nullptr) {
        reporting.stats->SetCrash(code, address, offset, module, section);
        reporting.stats->SetInt("closetype", 5);
        if (reporting.updateTaskStatistics && reporting.updateTaskStatistics()) reporting.stats->SendTrack();
    }
    if (reporting.sensors != nullptr) {
        char addressText[16], offsetText[16];
        snprintf(addressText, sizeof(addressText), "0x%08X", static_cast<unsigned>(address));
        snprintf(offsetText, sizeof(offsetText), "%u", static_cast<unsigned>(offset));
        reporting.sensors->TrackCrash(addressText, offsetText, WideToUtf8Api(module), WideToUtf8Api(section),
                                      static_cast<int>(code));
        // Sent now or kept in the staging file for the next run.
        reporting.sensors->Shutdown(kCrashAnalyticsWaitMs);
    }
}

DWORD WINAPI ReporterMain(void* parameter) {
    CrashState& state = *static_cast<CrashState*>(parameter);
    WaitForSingleObject(state.start, INFINITE);
    WriteDump(state);
    SetEvent(state.dumpDone);
    try {
        Report(state);
    } catch (...) {
        // A report that failed is no report: the process ends all the same.
    }
    SetEvent(state.reportDone);
    return 0;
}

[[noreturn]] void OnTerminate() {
    CrashWithCode(std::current_exception() != nullptr ? kCrashCodeUncaughtException : kCrashCodeTerminate);
}

void __cdecl OnPureCall() { CrashWithCode(kCrashCodePureCall); }

void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
    CrashWithCode(kCrashCodeInvalidParameter);
}

// The C runtime DLL's own handlers: the static library's
// _set_invalid_parameter_handler and _set_purecall_handler keep handlers of
// their own, which the DLL's functions never call.
template <typename Handler>
void SetRuntimeDllHandler(const char* setter, Handler handler) {
    const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    if (runtime == nullptr) return;
    const FARPROC address = GetProcAddress(runtime, setter);
    if (address == nullptr) return;
    using Setter = Handler(__cdecl*)(Handler);
    reinterpret_cast<Setter>(reinterpret_cast<void (*)()>(address))(handler);
}

}  // namespace

// The compiler's own entry for a call of a pure virtual function (GCC code
// never reaches the C runtime's _purecall): the crash path instead of a
// plain std::terminate.
extern "C" void __cxa_pure_virtual() { CrashWithCode(kCrashCodePureCall); }

CrashReporting ProgramCrashReporting() {
    CrashReporting reporting;
    reporting.stats = &InstallStats::Global();
    reporting.sensors = &SensorsMgr::Instance();
    reporting.updateTaskStatistics = [] { return PymMgr::Global().UpdateTaskStatistics(); };
    return reporting;
}

std::wstring CrashDumpPath(const std::wstring& programPath) { return programPath + L".dmp"; }

bool InstallCrashFilter(const CrashReporting& reporting) {
    if (g_crash != nullptr) return g_crash->reporter != nullptr;
    auto* state = new CrashState();
    state->reporting = reporting;
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (length > 0 && length < MAX_PATH) state->dumpPath = CrashDumpPath(std::wstring(program, length));
    state->start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->dumpDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->reportDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->start != nullptr && state->dumpDone != nullptr && state->reportDone != nullptr) {
        state->reporter = CreateThread(nullptr, 0, ReporterMain, state, 0, &state->reporterId);
    }
    g_crash = state;
    SetUnhandledExceptionFilter(CrashFilter);
    std::set_terminate(OnTerminate);
    _set_purecall_handler(OnPureCall);
    _set_invalid_parameter_handler(OnInvalidParameter);
    SetRuntimeDllHandler<_purecall_handler>("_set_purecall_handler", OnPureCall);
    SetRuntimeDllHandler<_invalid_parameter_handler>("_set_invalid_parameter_handler", OnInvalidParameter);
    return state->reporter != nullptr;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    CrashState* state = g_crash;
    const DWORD code = CodeOf(pointers);
    if (state == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const DWORD self = GetCurrentThreadId();
    DWORD first = 0;
    if (!state->crashingThread.compare_exchange_strong(first, self)) {
        // The report crashed: only it ends, the crashing thread goes on.
        if (self == state->reporterId) ExitThread(code);
        // A crash inside the crash path itself.
        if (first == self) EndProcess(code);
        // Another thread crashed first and ends the process; should it hang
        // past its bounds, this one ends it.
        Sleep(kCrashDumpWaitMs + kCrashReportWaitMs + 5000);
        EndProcess(code);
    }
    state->pointers = pointers;
    state->threadId = self;
    if (state->reporter != nullptr) {
        SetEvent(state->start);
        // The reporter's handle too: when it ended early, nothing is left to wait for.
        HANDLE dump[2] = {state->dumpDone, state->reporter};
        WaitForMultipleObjects(2, dump, FALSE, kCrashDumpWaitMs);
        HANDLE report[2] = {state->reportDone, state->reporter};
        WaitForMultipleObjects(2, report, FALSE, kCrashReportWaitMs);
    } else {
        WriteDump(*state);
    }
    EndProcess(code);
}

void CrashWithCode(DWORD code) {
    // 16-byte aligned: the capture may save the extended registers with
    // fxsave, and a thread's stack need not be aligned that far.
    alignas(16) CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    EXCEPTION_POINTERS pointers = {&record, &context};
    CrashFilter(&pointers);
    EndProcess(code);  // no filter installed
}

bool FindModuleSection(uintptr_t address, std::wstring* module, uint32_t* offset, std::wstring* section) {
    MEMORY_BASIC_INFORMATION region = {};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof(region)) == 0) return false;
    if (region.State == MEM_FREE || region.AllocationBase == nullptr) return false;
    const HMODULE base = static_cast<HMODULE>(region.AllocationBase);
    wchar_t name[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(base, name, MAX_PATH);
    if (length == 0) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(base);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    const uintptr_t rva = address - reinterpret_cast<uintptr_t>(bytes);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        const uintptr_t size = std::max<uintptr_t>(s.Misc.VirtualSize, s.SizeOfRawData);
        if (rva >= s.VirtualAddress && rva <= s.VirtualAddress + size) {
            char text[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
            memcpy(text, s.Name, IMAGE_SIZEOF_SHORT_NAME);
            *module = std::wstring(name, length);
            *offset = static_cast<uint32_t>(rva - s.VirtualAddress);
            *section = MbToWideLocale(text);
            return true;
        }
    }
    return false;
}
