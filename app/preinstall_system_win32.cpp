#include <windows.h>

#include "app/preinstall_checks.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/system_info.h"
#include "installer/product_start.h"

std::wstring SystemPreinstall::InstalledProductVersion(const std::wstring& brand, int productId) {
    return GetInstalledProductVersion(brand, productId);
}

std::wstring SystemPreinstall::InstalledProductName(const std::wstring& brand, int productId) {
    return GetInstalledProductName(brand, productId);
}

bool SystemPreinstall::FindProcessByPath(const std::wstring& text, int* processId) {
    return ::FindProcessByPath(text, processId);
}

std::wstring SystemPreinstall::SystemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring SystemPreinstall::ResolvedFolder(const std::wstring& folder) {
    if (folder.empty()) return folder;
    wchar_t full[MAX_PATH] = {};
    const DWORD fullLength = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    if (fullLength == 0 || fullLength >= MAX_PATH) return folder;
    // The long names of the part that exists (short names such as
    // PROGRA~1), then the rest as it is.
    std::wstring head(full, fullLength), rest;
    for (;;) {
        wchar_t longer[MAX_PATH] = {};
        const DWORD length = GetLongPathNameW(head.c_str(), longer, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            std::wstring resolved(longer, length);
            if (!rest.empty()) resolved += (resolved.back() == L'\\' ? L"" : L"\\") + rest;
            return resolved;
        }
        while (head.size() > 3 && head.back() == L'\\') head.pop_back();
        const size_t slash = head.rfind(L'\\');
        if (slash == std::wstring::npos || head.size() <= 3) return std::wstring(full, fullLength);
        const std::wstring component = head.substr(slash + 1);
        rest = rest.empty() ? component : component + L"\\" + rest;
        head.resize(slash + 1);
    }
}

int RunDiskCleanUp(const std::wstring& saveFolder) {
    // By its full path: an elevated program never lets the search path pick
    // a program of that name.
    const std::wstring cleaner = SystemProgramPath(L"cleanmgr.exe");
    if (cleaner.empty()) return -1;
    return RunExe(cleaner, CleanMgrArguments(saveFolder), true);
}

int SystemPreinstall::RunElevatedAndWait(const std::wstring& program, const std::wstring& arguments) {
    return RunExe(program, arguments, false);
}
