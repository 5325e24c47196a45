// pym_probe: the command-line client of the window-state probe of test builds.
//
//   pym_probe NAME COMMAND [ARGS...]     one command (see uikit/probe/probe.h); the answer on stdout
//   pym_probe NAME wait CLASS [SECONDS]  until a visible window of CLASS exists (default 20 s)
//
// NAME is the probe's name (PYM_PROBE_NAME of the program, or its process id).
// Exit status: 0 answered, 1 no probe to talk to, 2 the answer is an error.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool Ask(const std::wstring& pipe, const std::string& command, std::string* answer, DWORD waitMs) {
    const DWORD start = GetTickCount();
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (;;) {
        handle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        if (GetTickCount() - start > waitMs) return false;
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(pipe.c_str(), 500);
        } else {
            Sleep(100);
        }
    }
    const std::string line = command + "\n";
    DWORD written = 0;
    bool ok = WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != FALSE;
    answer->clear();
    char buffer[4096];
    DWORD read = 0;
    while (ok && ReadFile(handle, buffer, sizeof(buffer), &read, nullptr) && read > 0) answer->append(buffer, read);
    CloseHandle(handle);
    return ok;
}

bool IsError(const std::string& answer) {
    return answer.compare(0, 6, "error:") == 0 || answer.find("\"error\"") != std::string::npos;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pym_probe NAME COMMAND [ARGS...] | pym_probe NAME wait CLASS [SECONDS]\n");
        return 1;
    }
    const std::wstring pipe = std::wstring(L"\\\\.\\pipe\\pym_probe_") + argv[1];
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command += " ";
        char arg[512] = {};
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg, sizeof(arg) - 1, nullptr, nullptr);
        command += arg;
    }
    std::string answer;
    if (command.compare(0, 5, "wait ") == 0 && argc >= 4) {
        char cls[256] = {};
        WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, cls, sizeof(cls) - 1, nullptr, nullptr);
        const DWORD limit = (argc >= 5 ? static_cast<DWORD>(_wtoi(argv[4])) : 20) * 1000;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < limit) {
            if (Ask(pipe, std::string("rect ") + cls, &answer, limit) && !IsError(answer)) {
                fputs(answer.c_str(), stdout);
                return 0;
            }
            Sleep(100);
        }
        fprintf(stderr, "no window of class %s\n", cls);
        return 2;
    }
    if (!Ask(pipe, command, &answer, 10000)) {
        fprintf(stderr, "no probe answers on %ls\n", pipe.c_str());
        return 1;
    }
    fputs(answer.c_str(), stdout);
    return IsError(answer) ? 2 : 0;
}
