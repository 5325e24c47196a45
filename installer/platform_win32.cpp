// The manager's platform seam over the real machine: thin wrappers over the
// foundation's Windows functions and a few Win32 calls of its own (the
// clipboard, files replaced in place, the .NET checker's run, the shell's
// starts, the forked copy's hidden start, the program's resources).
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "foundation/client_sign.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/sys.h"
#include "foundation/system_info.h"
#include "installer/platform.h"
#include "installer/product_start.h"

namespace {

// Closes the handle when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }
    void Reset(HANDLE handle) {
        Close();
        m_handle = handle;
    }
    void Close() {
        if (IsOpen()) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// A new file (never an existing one) holding exactly the bytes.
bool WriteNewFile(const std::wstring& path, const std::string& bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    return WriteAll(file.Get(), bytes) && FlushFileBuffers(file.Get());
}

// The file opened for reading with sharing that denies writing and
// deleting, when it holds exactly the bytes: nothing can change it while the
// handle is open, and nothing changed it before.
HANDLE OpenUnchanged(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    std::string read(bytes.size() + 1, '\0');
    DWORD got = 0, total = 0;
    while (total < read.size() &&
           ::ReadFile(file, &read[total], static_cast<DWORD>(read.size() - total), &got, nullptr) && got > 0) {
        total += got;
    }
    if (total != bytes.size() || read.compare(0, total, bytes) != 0) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

class SystemPlatform : public IPlatform {
public:
    bool IsWow64() override { return ::IsWow64(); }
    bool ProgramFilesDirs(std::wstring* first, std::wstring* second) override {
        return GetProgramFilesDirs(*first, *second);
    }
    std::wstring WindowsFolder() override {
        wchar_t buffer[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
        return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
    }
    std::wstring TempDir() override { return GetTempDir(); }
    std::wstring CommonDocumentsBrandDir(const std::wstring& brand) override {
        return GetCommonDocumentsBrandDir(brand);
    }
    std::wstring TempBrandDir(const std::wstring& brand) override { return GetTempBrandDir(brand); }
    std::wstring ExeBrandDir(const std::wstring& brand) override { return GetExeBrandDir(brand); }
    std::wstring ShellUserLocalAppData() override { return GetShellUserLocalAppData(); }
    LocaleIds Locales() override { return MachineLocaleIds(); }

    std::vector<std::wstring> FixedDrives() override {
        std::vector<std::wstring> roots;
        GetFixedDrives(roots);
        return roots;
    }
    uint64_t DiskFreeBytes(const std::wstring& folder) override { return GetDiskFreeBytes(folder); }
    bool IsDirectory(const std::wstring& path) override { return ::IsDirectory(path); }
    bool IsFolderWritable(const std::wstring& folder, int* error) override {
        if (::IsFolderWritable(folder)) return true;
        *error = static_cast<int>(GetLastError());
        return false;
    }
    bool CreateFolderChain(const std::wstring& path) override { return ::CreateFolderChain(path); }
    int64_t FileSize(const std::wstring& path) override { return sys::FileSizeOf(path); }
    bool ReadFileBytes(const std::wstring& path, size_t maxBytes, std::string* bytes) override {
        Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        if (!file.IsOpen() || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
            static_cast<uint64_t>(size.QuadPart) > maxBytes) {
            return false;
        }
        std::string read(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        size_t total = 0;
        while (total < read.size() &&
               ::ReadFile(file.Get(), &read[total], static_cast<DWORD>(read.size() - total), &got, nullptr) &&
               got > 0) {
            total += got;
        }
        if (total != read.size()) return false;
        *bytes = read;
        return true;
    }
    std::string FileMd5(const std::wstring& path) override { return Md5HexOfFileLocked(path); }
    bool WriteFileReplacing(const std::wstring& path, const std::string& bytes) override {
        const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
        {
            Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
            if (!file.IsOpen()) return false;
            if (!WriteAll(file.Get(), bytes) || !FlushFileBuffers(file.Get())) {
                file.Close();
                DeleteFileW(temporary.c_str());
                return false;
            }
        }
        if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(temporary.c_str());
            return false;
        }
        return true;
    }
    bool RemoveFile(const std::wstring& path) override {
        return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    }

    std::wstring InstalledProductPath(const std::wstring& brand, int productId) override {
        return GetInstalledProductPath(brand, productId);
    }
    bool IsSiblingProductInstalled() override { return ::IsSiblingProductInstalled(); }
    bool IsDotNetInstalled(const std::wstring& required) override { return IsDotNetWholeVersionInstalled(required); }
    std::wstring ClientSign(const std::wstring& brand) override { return GetOrCreateClientSign(brand); }
    void WriteChannelRecord(const std::wstring& productId, const std::wstring& appId,
                            const std::wstring& channel) override {
        ::WriteChannelRecord(productId, appId, channel);
    }
    std::wstring DefaultChannel() override { return ReadDefaultChannel(); }

    std::string ClipboardText(size_t maxBytes, bool* longer) override {
        *longer = false;
        if (!OpenClipboard(nullptr)) return std::string();
        std::string text;
        HANDLE data = GetClipboardData(CF_TEXT);
        const char* bytes = data != nullptr ? static_cast<const char*>(GlobalLock(data)) : nullptr;
        if (bytes != nullptr) {
            // Never past the data's own size, whether or not it holds a zero.
            const size_t size = GlobalSize(data);
            size_t length = 0;
            while (length < size && length <= maxBytes && bytes[length] != '\0') ++length;
            *longer = length > maxBytes;
            text.assign(bytes, std::min(length, maxBytes));
            GlobalUnlock(data);
        }
        CloseClipboard();
        return text;
    }

    DotNetCheckerRun RunDotNetChecker(const std::wstring& baseFolder, const std::string& checker,
                                      const std::string& configuration) override {
        if (baseFolder.empty()) return DotNetCheckerRun::kNotWritten;
        // A folder of this process's own, created here with an access list
        // that only administrators and the system can write: no file in it
        // was put there by anyone else, before the run or during it.
        const std::wstring folder = CreateAdminOnlyFolder(baseFolder);
        if (folder.empty()) return DotNetCheckerRun::kNotWritten;
        const std::wstring program = folder + L"NFWCHK.exe";
        const std::wstring config = program + L".config";
        DotNetCheckerRun run = DotNetCheckerRun::kNotWritten;
        if (WriteNewFile(program, checker) && WriteNewFile(config, configuration)) {
            Handle programLock(OpenUnchanged(program, checker));
            Handle configLock(OpenUnchanged(config, configuration));
            if (programLock.IsOpen() && configLock.IsOpen()) {
                OSVERSIONINFOW version = {};
                version.dwOSVersionInfoSize = sizeof(version);
                const bool vistaOrLater = GetVersionExW(&version) && version.dwMajorVersion >= 6;
                const bool passed = vistaOrLater ? RunHiddenAndCheckExit(program) : RunDotNetCheckerQuiet(program);
                run = passed ? DotNetCheckerRun::kPassed : DotNetCheckerRun::kFailed;
            }
        }
        DeleteFileW(config.c_str());
        DeleteFileW(program.c_str());
        RemoveDirectoryW(folder.c_str());
        return run;
    }

    RunExeResult RunInstaller(const std::wstring& package, const std::wstring& parameters,
                              const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer) override {
        // Without the Windows folder's Temp, the run folder goes beside the
        // package: its own access list still keeps the neighbours out.
        std::wstring base = AdminRunBase();
        if (base.empty()) base = package.substr(0, package.find_last_of(L'\\') + 1);
        return RunExeVerifiedCopy(package, parameters, acceptedMd5, compatLayer, base);
    }
    std::wstring FileVersion(const std::wstring& path) override {
        std::wstring version;
        return GetFileVersionString(path, version) ? version : std::wstring();
    }
    int ShellOpen(const ShellStart& start) override {
        const HINSTANCE result = ShellExecuteW(
            nullptr, start.verb.empty() ? nullptr : start.verb.c_str(), start.file.c_str(),
            start.parameters.empty() ? nullptr : start.parameters.c_str(),
            start.folder.empty() ? nullptr : start.folder.c_str(), start.activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
        return static_cast<int>(reinterpret_cast<INT_PTR>(result));
    }
    std::wstring PreferredBrowser() override { return GetPreferredBrowser(); }
    std::wstring SiblingProductExe() override { return GetSiblingProductExe(); }
    std::wstring ProgramPath() override { return GetModulePath(); }
    bool StartHidden(const std::wstring& commandLine, uint32_t* error) override {
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &process)) {
            *error = GetLastError();
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }

    bool ResourceBytes(const std::wstring& type, int id, std::string* bytes) override {
        HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type.c_str());
        if (info == nullptr) return false;
        HGLOBAL handle = LoadResource(nullptr, info);
        const DWORD size = SizeofResource(nullptr, info);
        const void* data = handle != nullptr ? LockResource(handle) : nullptr;
        bytes->assign(data != nullptr ? static_cast<const char*>(data) : "", data != nullptr ? size : 0);
        return true;
    }
    bool ProgramVersion(uint16_t parts[4]) override {
        HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
        if (info == nullptr) return false;
        HGLOBAL handle = LoadResource(nullptr, info);
        const DWORD size = SizeofResource(nullptr, info);
        const void* data = handle != nullptr ? LockResource(handle) : nullptr;
        if (data == nullptr || size == 0) return false;
        // VerQueryValue wants memory of its own.
        std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return false;
        }
        parts[0] = HIWORD(fixed->dwFileVersionMS);
        parts[1] = LOWORD(fixed->dwFileVersionMS);
        parts[2] = HIWORD(fixed->dwFileVersionLS);
        parts[3] = LOWORD(fixed->dwFileVersionLS);
        return true;
    }
};

}  // namespace

std::unique_ptr<IPlatform> MakeSystemPlatform() { return std::unique_ptr<IPlatform>(new SystemPlatform); }
