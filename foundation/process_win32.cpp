// Processes, shell operations and shortcuts on the Win32 shell and process
// interfaces.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "foundation/digest.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/simple_log.h"
#include "foundation/system_info.h"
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

void LogRunExe(const std::wstring& path, const std::wstring& parameters) {
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] RunExe: \n path=[%s] \n param=[%s] \n hide=[%d], block=[%d].",
                          WideToAcp(path).c_str(), WideToAcp(MaskParameterLine(parameters)).c_str(), 0, 1);
    }
}

// The program file opened for reading with sharing that denies writing and
// deleting. With `accepted`, its MD5 read through that handle (into *md5)
// must be one of them. INVALID_HANDLE_VALUE with *failure otherwise.
HANDLE OpenChecked(const std::wstring& path, const std::vector<std::string>* accepted, std::string* md5,
                   RunExeResult* failure) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] RunExe failed! err=[%d]", static_cast<int>(GetLastError()));
        *failure = {RunExeStatus::CannotOpen, kRunExeCannotOpen};
        return file;
    }
    if (accepted == nullptr) return file;
    *md5 = Md5HexOfHandle(file);
    bool known = false;
    std::string expected;
    for (const std::string& digest : *accepted) {
        known = known || Md5HexEquals(*md5, digest);
        expected += (expected.empty() ? "" : ",") + digest;
    }
    if (known) return file;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] RunExe: md5 mismatch, expected=[%s], actual=[%s].", expected.c_str(),
                          md5->c_str());
    }
    CloseHandle(file);
    *failure = {RunExeStatus::DigestMismatch, kRunExeDigestMismatch};
    return INVALID_HANDLE_VALUE;
}

// Starts the program through the shell with the verb and waits for its end.
RunExeResult StartAndWait(const std::wstring& path, const std::wstring& parameters, const wchar_t* verb) {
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
    return result;
}

// Copies everything from `source` (from its start) to `target`, hashing
// what is written; the written bytes' MD5, "" when reading or writing fails.
std::string CopyHashing(HANDLE source, HANDLE target) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return std::string();
    Md5Hasher hasher;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::string();
        if (got == 0) break;
        DWORD done = 0;
        while (done < got) {
            DWORD written = 0;
            if (!::WriteFile(target, buffer.data() + done, got - done, &written, nullptr) || written == 0) {
                return std::string();
            }
            hasher.Update(buffer.data() + done, written);
            done += written;
        }
    }
    return FlushFileBuffers(target) ? hasher.HexDigest() : std::string();
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::atomic<unsigned> g_runFolderCounter{0};

// The run with the digests it may have: null checks none; a list (empty or
// not) implies the lock and starts the program only with one of them.
RunExeResult RunWithDigests(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                            const std::vector<std::string>* accepted, const wchar_t* verb) {
    LogRunExe(path, parameters);
    // The open handle keeps the file from being changed, renamed or deleted
    // until the program has ended; a digest is checked through it.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!skipLock || accepted != nullptr) {
        RunExeResult failure;
        std::string md5;
        file = OpenChecked(path, accepted, &md5, &failure);
        if (file == INVALID_HANDLE_VALUE) return failure;
    }
    const RunExeResult result = StartAndWait(path, parameters, verb);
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

const wchar_t kAdminOnlyAccessList[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

std::wstring AdminRunBase() {
    const std::wstring folder = WindowsProgramPath(L"Temp");
    const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::wstring();
    return folder + L"\\";
}

std::wstring CreateAdminOnlyFolder(const std::wstring& parent) {
    if (parent.empty()) return std::wstring();
    const std::wstring base = parent.back() == L'\\' ? parent : parent + L"\\";
    // Protected (P): nothing of the parent's list is inherited. The system
    // (SY) and the administrators (BA) get full control (FA), passed on to
    // files (OI) and folders (CI) inside.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyAccessList, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return std::wstring();
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    std::wstring made;
    // Only a folder made here counts: one that exists already (whoever made
    // it) is passed over.
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        const std::wstring candidate =
            base + L"pymrun_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(g_runFolderCounter++);
        if (CreateDirectoryW(candidate.c_str(), &attributes)) {
            made = candidate + L"\\";
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    return made;
}

std::string Md5HexOfFileLocked(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    const std::string md5 = Md5HexOfHandle(file);
    CloseHandle(file);
    return md5;
}

RunExeResult RunExeVerifiedCopy(const std::wstring& path, const std::wstring& parameters,
                                const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer,
                                const std::wstring& runBase) {
    LogRunExe(path, parameters);
    RunExeResult result;
    std::string md5;
    HANDLE source = OpenChecked(path, &acceptedMd5, &md5, &result);
    if (source == INVALID_HANDLE_VALUE) return result;
    result = {RunExeStatus::NotStarted, kRunExeNotStarted};
    const std::wstring folder = CreateAdminOnlyFolder(runBase);
    if (folder.empty()) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(1, "[ERROR] RunExe: no run folder under [%s], err=[%d].", WideToAcp(runBase).c_str(),
                              static_cast<int>(GetLastError()));
        }
        CloseHandle(source);
        return result;
    }
    const std::wstring copy = folder + FileNameOf(path);
    HANDLE target = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string written = target != INVALID_HANDLE_VALUE ? CopyHashing(source, target) : std::string();
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    if (written.empty()) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(1, "[ERROR] RunExe: copy failed! err=[%d]", static_cast<int>(GetLastError()));
    } else if (!Md5HexEquals(written, md5)) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(1, "[ERROR] RunExe: md5 of the copy=[%s] is not the package's=[%s].", written.c_str(),
                              md5.c_str());
        }
        result = {RunExeStatus::DigestMismatch, kRunExeDigestMismatch};
    } else {
        HANDLE lock = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock != INVALID_HANDLE_VALUE) {
            if (!compatLayer.empty()) SetAppCompatLayer(copy, compatLayer);
            result = StartAndWait(copy, parameters, ShellVerb());
            CloseHandle(lock);
            if (!compatLayer.empty()) ClearAppCompatLayer(copy);
        }
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    CloseHandle(source);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] RunExe ret=[%d].", result.exitCode);
    return result;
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
