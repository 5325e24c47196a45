// The Windows side of the system information functions.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "foundation/path.h"
#include "foundation/registry.h"
#include "foundation/system_info.h"

namespace {

// The running program's full path; empty when the system cannot give it.
std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= 32768) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::wstring();
        if (length < size) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
    return std::wstring();
}

bool ReadEnvironment(const std::wstring& name, std::wstring* value) {
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), size);
    if (length >= size) return false;  // grew in between
    value->assign(buffer.data(), length);
    return true;
}

// base (ending with "\") + brand + "\", created; empty without a base.
std::wstring MakeBrandDir(const std::wstring& base, const std::wstring& brand) {
    const std::wstring folder = BrandFolderPath(base, brand);
    if (!folder.empty()) SHCreateDirectory(nullptr, folder.c_str());
    return folder;
}

}  // namespace

std::wstring GetTempDir() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    // A path that does not fit comes back as the size it needs.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring folder(buffer, length);
    if (folder.back() != L'\\') folder += L'\\';
    return folder;
}

std::wstring SystemProgramPath(const std::wstring& name) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, length) + L"\\" + name;
}

std::wstring WindowsProgramPath(const std::wstring& name) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, length) + L"\\" + name;
}

std::string GetOsVersionWithBuild() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) return std::string();
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::wstring GetIeVersion() {
    std::wstring version;
    const REGSAM view = IsWow64() ? KEY_WOW64_64KEY : 0;
    if (!ReadStringValue(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Internet Explorer", L"Version", view, version) ||
        version.empty()) {
        return L"-";
    }
    return version;
}

bool IsWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return false;
    const FARPROC found = GetProcAddress(kernel, "IsWow64Process");
    if (found == nullptr) return false;
    const auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)()>(found));
    BOOL wow64 = FALSE;
    return isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool GetFileVersionString(const std::wstring& path, std::wstring& version) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    version = std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
              L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
              std::to_wstring(LOWORD(info->dwFileVersionLS));
    return true;
}

std::wstring GetModuleVersion() {
    std::wstring version;
    GetFileVersionString(ModulePath(), version);
    return version;
}

std::wstring GetModuleFileNameOnly() { return GetFileNameOnly(ModulePath(), true); }

bool GetProgramFilesDirs(std::wstring& first, std::wstring& second) {
    return ChooseProgramFilesDirs(ReadEnvironment, first, second);
}

std::wstring GetCommonDocumentsBrandDir(const std::wstring& brand) {
    wchar_t documents[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, documents)) ||
        documents[0] == L'\0') {
        return std::wstring();
    }
    return MakeBrandDir(std::wstring(documents) + L"\\", brand);
}

std::wstring GetTempBrandDir(const std::wstring& brand) { return MakeBrandDir(GetTempDir(), brand); }

std::wstring GetExeBrandDir(const std::wstring& brand) { return MakeBrandDir(GetParentFolder(ModulePath()), brand); }

std::wstring GetShellUserLocalAppData() { return GetLocalAppDataOfWindowOwner(GetShellWindow()); }

std::wstring GetLocalAppDataOfWindowOwner(HWND window) {
    if (window == nullptr) return std::wstring();
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0) return std::wstring();
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) return std::wstring();
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token);
    CloseHandle(process);
    if (!opened) return std::wstring();
    std::wstring folder;
    if (ImpersonateLoggedOnUser(token)) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, token, SHGFP_TYPE_CURRENT, path))) folder = path;
        RevertToSelf();
    }
    CloseHandle(token);
    return folder;
}

uint64_t GetDiskFreeBytes(const std::wstring& folder) {
    ULARGE_INTEGER freeToCaller = {};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &freeToCaller, nullptr, nullptr)) return 0;
    return freeToCaller.QuadPart;
}

size_t GetFixedDrives(std::vector<std::wstring>& list) {
    const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0) return list.size();
    std::wstring roots(needed, L'\0');
    const DWORD length = GetLogicalDriveStringsW(needed, &roots[0]);
    if (length == 0 || length > needed) return list.size();
    roots.resize(length);
    return AppendFixedDrives(
        roots, [](const std::wstring& root) { return GetDriveTypeW(root.c_str()) == DRIVE_FIXED; }, list);
}

bool CenterWindowOnScreen(HWND window) {
    if (window == nullptr) return false;
    RECT rect = {};
    if (!GetWindowRect(window, &rect)) return false;
    int x = 0;
    int y = 0;
    if (!CenteredPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), rect.right - rect.left,
                          rect.bottom - rect.top, &x, &y)) {
        return false;
    }
    return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}
