// The checks the main window runs before a download starts: the product is
// not installed in the same or a newer version (or the user wants to
// install over it), it is not running, and the install folder is allowed,
// writable and large enough, with the boxes that ask the user and the loop
// that lets the user pick another folder or clean the disk up.
//
// The rules are portable and reach everything through narrow seams: the
// window's boxes, folder field and picker (IPreinstallWindow), the
// manager's configuration and space rules (IPreinstallManager), the
// manager's platform seam (IPlatform: the Windows folder, the product's
// record, writability, folder creation) and the few machine facts the
// platform seam has no call for (IPreinstallSystem: the product's version
// and name in its record, a running process, the system folder, an
// elevated run). The boxes run on the caller's thread.
//
// The protected folders are the Windows folder and the Program Files
// folders of its drive, in any case of letters, as typed and as the system
// resolves the name (a short name, "..", "/"); a protected folder is refused
// whatever the user answers its box. The disk clean-up is the system
// folder's cleanmgr.exe, told the drive ("/d X:") only when the folder
// really begins with a drive letter and a colon. A folder that does not
// exist yet counts as writable when its nearest existing parent is (it is
// made before the download); the folder checked is the one stored, without
// the blanks around the typed text.
#pragma once

#include <functional>
#include <string>

class IPlatform;
class InstallStats;

struct PreinstallConfig {
    std::wstring productBrand;
    int productId = 0;
    std::wstring serverVersion;          // the server runtime configuration's version
    std::wstring serverAllowAdminPath;   // its is_allow_install_admin_path
    std::wstring productAllowAdminPath;  // the product configuration's IsAllowInstallAdminPath
};

class IPreinstallWindow {
public:
    virtual ~IPreinstallWindow() = default;
    // The window's one way to ask (type 0 information, 1 warning, 2 error):
    // 1 OK, 2 cancel, 8 the box's close button, 0 closed otherwise.
    virtual int ShowMessageBox(int type, const std::wstring& title, const std::wstring& text,
                               const std::wstring& okText, const std::wstring& cancelText) = 0;
    virtual std::wstring InstallFolderText() = 0;  // edit_install_dir
    // The folder picker; what the user picks is in the folder field after.
    virtual void SelectFolder() = 0;
    // Brings the windows of a running process to the front.
    virtual void BringProcessToFront(int processId) = 0;
    // A UI text by key.
    virtual std::wstring UiText(const std::wstring& key) = 0;
};

class IPreinstallManager {
public:
    virtual ~IPreinstallManager() = default;
    virtual PreinstallConfig Config() = 0;
    // Room for the package (and, with includeInstall, the product) there.
    virtual bool CheckInstallSpace(const std::wstring& folder, bool includeInstall) = 0;
    // Moves the package folder to another drive when its drive is too full.
    virtual void UpdateSaveFolder() = 0;
    virtual void SetJoinExp(const std::wstring& value) = 0;
    virtual void SetInstallPath(const std::wstring& folder) = 0;
};

class IPreinstallSystem {
public:
    virtual ~IPreinstallSystem() = default;
    // "Version" and "InstallName" of the maker's record of the product.
    virtual std::wstring InstalledProductVersion(const std::wstring& brand, int productId) = 0;
    virtual std::wstring InstalledProductName(const std::wstring& brand, int productId) = 0;
    // Another process whose image path contains text.
    virtual bool FindProcessByPath(const std::wstring& text, int* processId) = 0;
    // The system folder ("C:\Windows\System32"); empty when it cannot be read.
    virtual std::wstring SystemFolder() = 0;
    // The folder's full path as the system resolves it (long names, ".."
    // and "/" resolved); the text itself when it cannot.
    virtual std::wstring ResolvedFolder(const std::wstring& folder) = 0;
    // Runs the program elevated and waits for it; its exit code.
    virtual int RunElevatedAndWait(const std::wstring& program, const std::wstring& arguments) = 0;
};

// The analytics the checks report.
class IPreinstallAnalytics {
public:
    virtual ~IPreinstallAnalytics() = default;
    // propertyName empty: an event without property.
    virtual void TrackEvent(const std::string& event, const std::string& propertyName, const std::string& text) = 0;
    virtual void TrackPopClick(const std::string& page, const std::string& button) = 0;
    virtual void TrackCover(const std::string& coverVersion, const std::string& button) = 0;
};

// "/d X:" for a folder that begins with a drive letter and a colon; empty
// otherwise (a relative or network folder names no drive).
std::wstring CleanMgrArguments(const std::wstring& folder);
// The disk clean-up's full path in the system folder; empty without one.
std::wstring CleanMgrPath(const std::wstring& systemFolder);
#ifdef _WIN32
// The disk clean-up of the system folder for the drive of `saveFolder`, run
// and waited for; its exit code, or -1 when the system folder is unknown.
int RunDiskCleanUp(const std::wstring& saveFolder);
#endif
// The file name of a path ("/" taken as "\"): after its last "\".
std::wstring ProcessFileName(const std::wstring& path);
// The running-product text: the UI text with the name put in for its
// placeholder (never as a format), cut at kRunningTipMaxChars.
constexpr size_t kRunningTipMaxChars = 255;
std::wstring RunningProductText(const std::wstring& uiText, const std::wstring& name);

class PreinstallChecks {
public:
    PreinstallChecks(IPreinstallWindow& window, IPreinstallManager& manager, IPlatform& platform,
                     IPreinstallSystem& system, IPreinstallAnalytics& analytics, InstallStats& stats);

    // From the installed-version check to the stored install folder (the
    // Install click's part before the download starts): true when the
    // download may start.
    bool BeforeDownload();

    // True to go on: no record, an older record, or the user agreed.
    bool CheckInstalled();
    // True when the product runs (the installation must not start).
    bool CheckProductRunning();
    // True when the folder in the folder field can be used.
    bool CheckInstallPath();
    // False when the folder is refused.
    bool CheckAdminPath(const std::wstring& folder);

private:
    bool IsProtected(const std::wstring& folder);
    bool IsWritable(const std::wstring& folder);

    IPreinstallWindow& m_window;
    IPreinstallManager& m_manager;
    IPlatform& m_platform;
    IPreinstallSystem& m_system;
    IPreinstallAnalytics& m_analytics;
    InstallStats& m_stats;
};

class PymMgr;
class SensorsMgr;

// The manager's side of the checks.
class PymMgrPreinstall : public IPreinstallManager {
public:
    explicit PymMgrPreinstall(PymMgr& manager) : m_manager(manager) {}
    PreinstallConfig Config() override;
    bool CheckInstallSpace(const std::wstring& folder, bool includeInstall) override;
    void UpdateSaveFolder() override;
    void SetJoinExp(const std::wstring& value) override;
    void SetInstallPath(const std::wstring& folder) override;

private:
    PymMgr& m_manager;
};

// The analytics wrapper's side.
class SensorsPreinstallAnalytics : public IPreinstallAnalytics {
public:
    explicit SensorsPreinstallAnalytics(SensorsMgr& sensors) : m_sensors(sensors) {}
    void TrackEvent(const std::string& event, const std::string& propertyName, const std::string& text) override;
    void TrackPopClick(const std::string& page, const std::string& button) override;
    void TrackCover(const std::string& coverVersion, const std::string& button) override;

private:
    SensorsMgr& m_sensors;
};

#ifdef _WIN32
// The machine (registry records, process snapshot, system folder, elevated
// runs through RunExe with the program file locked while it runs).
class SystemPreinstall : public IPreinstallSystem {
public:
    std::wstring InstalledProductVersion(const std::wstring& brand, int productId) override;
    std::wstring InstalledProductName(const std::wstring& brand, int productId) override;
    bool FindProcessByPath(const std::wstring& text, int* processId) override;
    std::wstring SystemFolder() override;
    std::wstring ResolvedFolder(const std::wstring& folder) override;
    int RunElevatedAndWait(const std::wstring& program, const std::wstring& arguments) override;
};
#endif
