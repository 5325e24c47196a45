// A machine made of facts, behind the manager's platform seam: for the native
// tests of the manager's rules and for the preparation tool, which replays a
// machine described in a JSON file (FromJson, format below).
//
// Folders and files live in tables; what the manager creates, writes or
// deletes changes the tables, so a test sees the effects. Paths compare
// ignoring the case of a to z, as on Windows. Every call takes the fake's
// lock, so the manager's threads may use it together.
//
// The JSON file is one object; every member may be left out:
//   "wow64": bool, "environment": {NAME: text} (ProgramFiles,
//   ProgramFiles(x86), PROCESSOR_ARCHITEW6432), "windows_folder",
//   "temp_folder", "common_documents", "exe_folder", "shell_local_appdata":
//   text, "locale": {"system": n, "user": n},
//   "drives": [{"root": "C:\\", "type": "fixed" | "removable" | ...,
//   "free": n}], "folders": [existing folder], "unwritable": [folder],
//   "files": {path: size or text}, "installed_products": [{"brand", "id",
//   "install_path"}], "sibling_installed": bool, "dotnet": [{"line",
//   "version", "release"}], "dotnet_checker": "passes" | "fails" |
//   "unwritable", "clipboard": text, "client_sign": text,
//   "default_channel": text, "program_version": "a.b.c.d",
//   "resources": {"TYPE/ID": text}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/dotnet.h"
#include "installer/platform.h"

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class FakePlatform : public IPlatform {
public:
    struct Drive {
        std::wstring root;
        std::wstring type = L"fixed";
        uint64_t free = 0;
    };
    struct File {
        int64_t size = 0;
        std::string bytes;  // the content when it is known (size follows it)
        bool hasBytes = false;
    };
    struct InstalledProduct {
        std::wstring brand;
        int id = 0;
        std::wstring installPath;
    };

    // Reads the facts of the JSON text into a fresh fake; false (with the
    // reason) when the text is no JSON object or a member has the wrong type.
    static bool FromJson(const std::string& text, FakePlatform* out, std::string* problem);

    // ---- the facts (set them before the fake is in use)
    bool wow64 = false;
    std::map<std::wstring, std::wstring> environment;
    std::wstring windowsFolder = L"C:\\Windows";
    std::wstring tempFolder = L"C:\\Users\\user\\AppData\\Local\\Temp\\";
    std::wstring commonDocuments = L"C:\\Users\\Public\\Documents\\";
    std::wstring exeFolder = L"C:\\Users\\user\\Downloads\\";
    std::wstring shellLocalAppData;
    LocaleIds locales = {0x0409, 0x0409};
    std::vector<Drive> drives;
    std::set<std::wstring, NoCaseLess> folders;     // existing folders, each ending with "\"
    std::set<std::wstring, NoCaseLess> unwritable;  // existing folders nothing can be created in
    std::map<std::wstring, File, NoCaseLess> files;
    std::vector<InstalledProduct> installedProducts;
    bool siblingInstalled = false;
    std::vector<InstalledDotNet> dotnet;
    DotNetCheckerRun checkerOutcome = DotNetCheckerRun::kPassed;
    std::string clipboard;
    std::wstring clientSign = L"{00000000-0000-4000-8000-000000000000G}";
    std::wstring defaultChannel;
    bool hasProgramVersion = false;
    uint16_t programVersion[4] = {0, 0, 0, 0};
    std::map<std::wstring, std::string> resources;  // "TYPE/ID"

    // Installers, the shell and the forked copy. A run of a package whose
    // MD5 (of its bytes in the table) is accepted returns what installerExit
    // says (called outside the fake's lock; without it, 0).
    struct InstallerCall {
        std::wstring package, parameters;
        std::vector<std::string> acceptedMd5;
        RunExeResult result;
    };
    std::function<int(const InstallerCall&)> installerExit;
    bool installerStarts = true;                                    // false: an accepted package starts no process
    std::map<std::wstring, std::wstring, NoCaseLess> fileVersions;  // path to "a.b.c.d"
    std::wstring preferredBrowser;
    std::wstring siblingExe;
    std::wstring programPath = L"C:\\Users\\user\\Downloads\\Pym.exe";
    int shellResult = 42;
    bool hiddenStartWorks = true;

    // ---- what happened
    std::vector<InstallerCall> InstallerCalls() const;
    std::vector<ShellStart> ShellStarts() const;
    std::vector<std::wstring> HiddenStarts() const;
    std::vector<std::wstring> CompatLayers() const;  // "program|layer"
    struct CheckerCall {
        std::wstring baseFolder;
        std::string checker, configuration;
    };
    std::vector<CheckerCall> CheckerCalls() const;
    std::vector<std::wstring> DeletedFiles() const;
    std::vector<std::wstring> ChannelRecords() const;  // "productId|appId|channel"
    bool HasFolder(const std::wstring& folder) const;
    bool HasFile(const std::wstring& path) const;
    std::string FileBytes(const std::wstring& path) const;
    void PutFile(const std::wstring& path, const std::string& bytes);

    // ---- IPlatform
    bool IsWow64() override;
    bool ProgramFilesDirs(std::wstring* first, std::wstring* second) override;
    std::wstring WindowsFolder() override;
    std::wstring TempDir() override;
    std::wstring CommonDocumentsBrandDir(const std::wstring& brand) override;
    std::wstring TempBrandDir(const std::wstring& brand) override;
    std::wstring ExeBrandDir(const std::wstring& brand) override;
    std::wstring ShellUserLocalAppData() override;
    LocaleIds Locales() override;
    std::vector<std::wstring> FixedDrives() override;
    uint64_t DiskFreeBytes(const std::wstring& folder) override;
    bool IsDirectory(const std::wstring& path) override;
    bool IsFolderWritable(const std::wstring& folder, int* error) override;
    bool CreateFolderChain(const std::wstring& path) override;
    int64_t FileSize(const std::wstring& path) override;
    bool ReadFileBytes(const std::wstring& path, size_t maxBytes, std::string* bytes) override;
    std::string FileMd5(const std::wstring& path) override;
    bool WriteFileReplacing(const std::wstring& path, const std::string& bytes) override;
    bool RemoveFile(const std::wstring& path) override;
    std::wstring InstalledProductPath(const std::wstring& brand, int productId) override;
    bool IsSiblingProductInstalled() override;
    bool IsDotNetInstalled(const std::wstring& required) override;
    std::wstring ClientSign(const std::wstring& brand) override;
    void WriteChannelRecord(const std::wstring& productId, const std::wstring& appId,
                            const std::wstring& channel) override;
    std::wstring DefaultChannel() override;
    std::string ClipboardText(size_t maxBytes, bool* longer) override;
    DotNetCheckerRun RunDotNetChecker(const std::wstring& baseFolder, const std::string& checker,
                                      const std::string& configuration) override;
    RunExeResult RunInstaller(const std::wstring& package, const std::wstring& parameters,
                              const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer) override;
    std::wstring FileVersion(const std::wstring& path) override;
    int ShellOpen(const ShellStart& start) override;
    std::wstring PreferredBrowser() override;
    std::wstring SiblingProductExe() override;
    std::wstring ProgramPath() override;
    bool StartHidden(const std::wstring& commandLine, uint32_t* error) override;
    bool ResourceBytes(const std::wstring& type, int id, std::string* bytes) override;
    bool ProgramVersion(uint16_t parts[4]) override;

private:
    bool DriveKnownLocked(const std::wstring& path) const;
    bool IsDirectoryLocked(const std::wstring& path) const;
    bool CreateChainLocked(const std::wstring& path);
    std::wstring MakeBrandDirLocked(const std::wstring& base, const std::wstring& brand);

    mutable std::mutex m_lock;
    std::vector<CheckerCall> m_checkerCalls;
    std::vector<std::wstring> m_deletedFiles;
    std::vector<std::wstring> m_channelRecords;
    std::vector<InstallerCall> m_installerCalls;
    std::vector<ShellStart> m_shellStarts;
    std::vector<std::wstring> m_hiddenStarts;
    std::vector<std::wstring> m_compatLayers;
};
