// Processes, shell operations and shortcuts on the Win32 shell and process
// interfaces.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "foundation/digest.h"
#include "foundation/process.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace {

bool ReadWindowsMajorVersion(unsigned long* major) {
    // GetVersionExW reports what the program's manifest admits to; the
    // kernel's own record does not depend on it.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    auto rtlGetVersion =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion == nullptr) return false;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0) return false;
    *major = info.dwMajorVersion;
    return true;
}

// The MD5 of the whole file behind `file`, read through a duplicate of the
// handle (so the file stays as locked as the handle keeps it); "" on failure.
std::string Md5HexOfHandle(HANDLE file) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return std::string();
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return std::string();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(duplicate);
        return std::string();
    }
    FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        _close(fd);
        return std::string();
    }
    const std::string hex = Md5HexOfStream(stream);
    const bool readError = ferror(stream) != 0;
    fclose(stream);  // closes the duplicate only
    return readError ? std::string() : hex;
}

std::wstring DesktopFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return std::wstring();
    }
    return buffer;
}

std::wstring RunningProgramFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        if (length < buffer.size()) {
            const std::wstring path(buffer.data(), length);
            return path.substr(path.find_last_of(L'\\') + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::atomic<unsigned> g_probeCounter{0};

}  // namespace

bool IsProtectedSystemPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"windir", buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return false;
    return IsPathInSystemFolders(path, std::wstring(buffer, length));
}

bool IsFolderWritable(const std::wstring& folder) {
    if (folder.empty()) return false;
    // A name of this process and call: a probe never meets a file of someone
    // else's, and CREATE_NEW would refuse one rather than truncate it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring unique = L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                    std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(g_probeCounter++);
        const std::wstring probe = WritableProbePath(folder, unique);
        HANDLE file =
            CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            DeleteFileW(probe.c_str());
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

namespace {

// The run with the digests it may have: null checks none; a list (empty or
// not) implies the lock and starts the program only with one of them.
RunExeResult RunWithDigests(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                            const std::vector<std::string>* accepted, const wchar_t* verb) {
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].",
                          WideToAcp(path).c_str(), WideToAcp(MaskParameterLine(parameters)).c_str(), 0, 1);
    }

    // The open handle keeps the file from being changed, renamed or deleted
    // until the program has ended; a digest is checked through it.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!skipLock || accepted != nullptr) {
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] RunExe failed! err=[%d]", static_cast<int>(GetLastError()));
            return {RunExeStatus::CannotOpen, kRunExeCannotOpen};
        }
        if (accepted != nullptr) {
            const std::string actual = Md5HexOfHandle(file);
            bool known = false;
            std::string expected;
            for (const std::string& md5 : *accepted) {
                known = known || Md5HexEquals(actual, md5);
                expected += (expected.empty() ? "" : ",") + md5;
            }
            if (!known) {
                if (g_pSimpleLog) {
                    g_pSimpleLog->Log(1, "[ERROR] RunExe: md5 mismatch, expected=[%s], actual=[%s].", expected.c_str(),
                                      actual.c_str());
                }
                CloseHandle(file);
                return {RunExeStatus::DigestMismatch, kRunExeDigestMismatch};
            }
        }
    }

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = verb;
    info.lpFile = path.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    RunExeResult result = {RunExeStatus::NotStarted, kRunExeNotStarted};
    if (ShellExecuteExW(&info) && info.hProcess != nullptr) {
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(info.hProcess, &code)) result = {RunExeStatus::Ran, static_cast<int>(code)};
        CloseHandle(info.hProcess);
    } else if (g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] RunExe: no process started, err=[%d]", static_cast<int>(GetLastError()));
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] RunExe ret=[%d].", result.exitCode);
    return result;
}

const wchar_t* ShellVerb() {
    unsigned long major = 0;
    const bool known = ReadWindowsMajorVersion(&major);
    return ShellVerbForVersion(known, major);
}

}  // namespace

namespace process_detail {

RunExeResult RunExeWithVerb(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                            const std::string& expectedMd5, const wchar_t* verb) {
    const std::vector<std::string> accepted = {expectedMd5};
    return RunWithDigests(path, parameters, skipLock, expectedMd5.empty() ? nullptr : &accepted, verb);
}

void CreateShortcutOn(const std::wstring& desktop, const std::wstring& name, const std::wstring& folder) {
    if (desktop.empty()) return;
    const std::wstring linkPath = desktop + L"\\" + name + L".lnk";
    const std::wstring target = folder + L"\\" + name;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return;
    }
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(folder.c_str());
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        persist->Save(linkPath.c_str(), TRUE);
        persist->Release();
    }
    link->Release();
}

bool DeleteShortcutOn(const std::wstring& desktop, const std::wstring& name) {
    if (desktop.empty()) return true;
    const std::wstring linkPath = desktop + L"\\" + name + L".lnk";
    std::wstring from = linkPath;
    from.push_back(L'\0');  // the list ends with two zeros; c_str() adds the second
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // No error box either: this runs while the program closes, when nobody
    // waits for one.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    if (SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted) return true;
    DeleteFileW(linkPath.c_str());
    return false;
}

}  // namespace process_detail

RunExeResult RunExeChecked(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                           const std::string& expectedMd5) {
    return process_detail::RunExeWithVerb(path, parameters, skipLock, expectedMd5, ShellVerb());
}

RunExeResult RunExeVerified(const std::wstring& path, const std::wstring& parameters,
                            const std::vector<std::string>& acceptedMd5) {
    return RunWithDigests(path, parameters, false, &acceptedMd5, ShellVerb());
}

int RunExe(const std::wstring& path, const std::wstring& parameters, bool skipLock, const std::string& expectedMd5) {
    return RunExeChecked(path, parameters, skipLock, expectedMd5).exitCode;
}

std::wstring BrowseForFolder(void* owner, const std::wstring& prompt) {
    BROWSEINFOW info = {};
    info.hwndOwner = static_cast<HWND>(owner);
    LPITEMIDLIST root = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root))) info.pidlRoot = root;
    info.lpszTitle = prompt.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;  // 0x51
    std::wstring chosen;
    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    if (item != nullptr) {
        wchar_t buffer[MAX_PATH] = {};
        if (SHGetPathFromIDListW(item, buffer)) chosen = buffer;
        CoTaskMemFree(item);
    }
    if (root != nullptr) CoTaskMemFree(root);
    return chosen;
}

bool CreateDesktopShortcut(const std::wstring& name, const std::wstring& folder) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;
    process_detail::CreateShortcutOn(DesktopFolder(), name, folder);
    CoUninitialize();
    return true;
}

bool DeleteDesktopShortcut() { return process_detail::DeleteShortcutOn(DesktopFolder(), RunningProgramFileName()); }
