// The Windows helpers of the product start and the pages: the preferred
// browser from the registry, a process found by its image path, and its
// window brought to the front.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "foundation/registry.h"
#include "installer/product_start.h"

namespace {

const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const wchar_t kOperaCommand[] = L"Applications\\opera.exe\\shell\\open\\command";
constexpr size_t kMaxPathChars = 260;

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The image path of a process, asked with the least access that answers it.
std::wstring ImagePathOf(DWORD processId) {
    wchar_t buffer[MAX_PATH + 1] = {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process != nullptr) {
        DWORD length = MAX_PATH;
        const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &length);
        CloseHandle(process);
        return ok ? std::wstring(buffer, length) : std::wstring();
    }
    // Systems before Vista know no limited query: the module's name needs
    // the process's memory.
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) return std::wstring();
    const DWORD length = GetModuleFileNameExW(process, nullptr, buffer, MAX_PATH);
    CloseHandle(process);
    return std::wstring(buffer, length);
}

}  // namespace

std::wstring GetAppPathExe(const std::wstring& exe) {
    for (REGSAM view : {static_cast<REGSAM>(0), static_cast<REGSAM>(KEY_WOW64_32KEY)}) {
        std::wstring path;
        if (ReadStringValue(HKEY_LOCAL_MACHINE, kAppPaths + exe, L"", view, path, kMaxPathChars) && FileExists(path)) {
            return path;
        }
    }
    return std::wstring();
}

std::wstring GetOperaExe() {
    std::wstring command;
    // The machine's registration only: the user's own classes need no
    // elevation to be written, and this program runs elevated.
    if (!ReadMachineClassString(kOperaCommand, L"", command, kMaxPathChars)) return std::wstring();
    const size_t quote = command.size() > 1 ? command.find(L'"', 1) : std::wstring::npos;
    if (quote != std::wstring::npos) command = command.substr(1, quote - 1);
    return FileExists(command) ? command : std::wstring();
}

std::wstring GetPreferredBrowser() {
    for (const wchar_t* exe : {L"chrome.exe", L"firefox.exe", L"Safari.exe"}) {
        const std::wstring path = GetAppPathExe(exe);
        if (!path.empty()) return path;
    }
    return GetOperaExe();
}

bool FindProcessByPath(const std::wstring& text, int* processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) continue;
        if (ImagePathOf(entry.th32ProcessID).find(text) != std::wstring::npos) {
            *processId = static_cast<int>(entry.th32ProcessID);
            found = true;
        }
    }
    CloseHandle(snapshot);
    return found;
}

BOOL CALLBACK ActivateProcessWindow(HWND window, LPARAM param) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != static_cast<DWORD>(param)) return TRUE;
    HWND top = window;
    for (HWND parent = GetParent(window); parent != nullptr; parent = GetParent(parent)) {
        if (IsWindowVisible(parent)) top = parent;
    }
    if (!IsWindowVisible(top)) return TRUE;
    SetForegroundWindow(top);
    ShowWindow(top, SW_SHOWNORMAL);
    SetFocus(top);
    return FALSE;
}
