#include "app/preinstall_checks.h"

#include "foundation/lang_mgr.h"
#include "foundation/process.h"
#include "foundation/simple_log.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "installer/platform.h"
#include "installer/pym_mgr.h"
#include "services/sensors_mgr.h"
#include "services/install_stats.h"

namespace {

// One log line when the logger exists; the format stays a literal.
#define PREINSTALL_LOG(...)                               \
    do {                                                  \
        if (g_pSimpleLog) g_pSimpleLog->Log(__VA_ARGS__); \
    } while (false)

std::wstring Trimmed(std::wstring text) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

const char kFolderPage[] = "install_error_folder";
const char kDiskPage[] = "install_error_disk";
const char kSoftwarePage[] = "install_error_software";

}  // namespace

std::wstring CleanMgrArguments(const std::wstring& folder) {
    if (folder.size() < 2 || folder[1] != L':') return std::wstring();
    const wchar_t letter = folder[0];
    if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return std::wstring();
    return L"/d " + folder.substr(0, 2);
}

std::wstring CleanMgrPath(const std::wstring& systemFolder) {
    if (systemFolder.empty()) return std::wstring();
    return systemFolder + (systemFolder.back() == L'\\' ? L"" : L"\\") + L"cleanmgr.exe";
}

std::wstring ProcessFileName(const std::wstring& path) {
    std::wstring name = path;
    for (wchar_t& c : name) {
        if (c == L'/') c = L'\\';
    }
    const size_t slash = name.rfind(L'\\');
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

std::wstring RunningProductText(const std::wstring& uiText, const std::wstring& name) {
    std::wstring text = FillUiText(uiText, {name});
    if (text.size() > kRunningTipMaxChars) text.resize(kRunningTipMaxChars);
    return text;
}

PreinstallChecks::PreinstallChecks(IPreinstallWindow& window, IPreinstallManager& manager, IPlatform& platform,
                                   IPreinstallSystem& system, IPreinstallAnalytics& analytics, InstallStats& stats)
    : m_window(window),
      m_manager(manager),
      m_platform(platform),
      m_system(system),
      m_analytics(analytics),
      m_stats(stats) {}

bool PreinstallChecks::BeforeDownload() {
    if (!CheckInstalled()) return false;
    if (CheckProductRunning()) return false;
    // From now on the track record is sent at the end of the run.
    m_stats.EnableSend();
    m_stats.SetString("isjoinexp", L"1");
    m_manager.SetJoinExp(L"1");
    if (!CheckInstallPath()) return false;
    std::wstring folder = Trimmed(m_window.InstallFolderText());
    PREINSTALL_LOG(3, "[INFO] install path=[%s].", WideToAcp(folder).c_str());
    if (!folder.empty() && !m_platform.CreateFolderChain(folder)) {
        PREINSTALL_LOG(2, "[WARN] install path no exist.");
        m_window.ShowMessageBox(2, L"", m_window.UiText(L"errmsg_pathnoexist"), m_window.UiText(L"ok"), L"");
        return false;
    }
    if (!folder.empty()) {
        if (folder.back() != L'\\') folder += L'\\';
        m_manager.SetInstallPath(folder);
    }
    return true;
}

bool PreinstallChecks::CheckInstalled() {
    const PreinstallConfig config = m_manager.Config();
    const std::wstring installed = m_system.InstalledProductVersion(config.productBrand, config.productId);
    const int cmp = CompareVersion(config.serverVersion, installed);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] server_ver=[%s], installed_ver=[%s], cmp=[%d]",
                          WideToAcp(config.serverVersion).c_str(), WideToAcp(installed).c_str(), cmp);
    }
    if (cmp == 1 || installed.empty()) return true;
    PREINSTALL_LOG(3, "[INFO] installed.");
    m_analytics.TrackEvent("downloader_cover_pop", "", "");
    const int result = m_window.ShowMessageBox(1, L"", m_window.UiText(L"tipmsg_installed"), m_window.UiText(L"ok"),
                                               m_window.UiText(L"cancel"));
    if (result == 1) {
        PREINSTALL_LOG(3, "[INFO] installed tipmsg btn_ok.");
        m_analytics.TrackCover(WideToAcp(installed), "downloader_cover_yes");
        return true;
    }
    PREINSTALL_LOG(3, "[INFO] installed tipmsg btn_cancel.");
    m_analytics.TrackCover(WideToAcp(installed), "downloader_cover_no");
    return false;
}

bool PreinstallChecks::CheckProductRunning() {
    const PreinstallConfig config = m_manager.Config();
    std::wstring target = m_system.InstalledProductName(config.productBrand, config.productId);
    if (target.empty()) target = m_platform.InstalledProductPath(config.productBrand, config.productId);
    int processId = 0;
    if (target.empty() || !m_system.FindProcessByPath(target, &processId)) return false;
    const std::wstring name = ProcessFileName(target);
    PREINSTALL_LOG(3, "[INFO] show product running tip, product=[%s].", WideToAcp(name).c_str());
    m_analytics.TrackEvent("pop_view", "page", kSoftwarePage);
    const std::wstring text = RunningProductText(m_window.UiText(L"product_is_running_tip"), name);
    const int result = m_window.ShowMessageBox(1, L"", text, m_window.UiText(L"ok"), L"");
    PREINSTALL_LOG(3, "[INFO] show product running tip, ret=[%d].", result);
    if (result == 1) {
        m_analytics.TrackPopClick(kSoftwarePage, "ok");
        m_window.BringProcessToFront(processId);
    } else {
        m_analytics.TrackPopClick(kSoftwarePage, "close");
    }
    return true;
}

bool PreinstallChecks::CheckInstallPath() {
    PREINSTALL_LOG(3, "[INFO] check install path, begin.");
    bool usable = false;
    for (;;) {
        const std::wstring folder = Trimmed(m_window.InstallFolderText());
        if (!CheckAdminPath(folder)) break;
        if (!IsWritable(folder)) {
            PREINSTALL_LOG(2, "[WARN] check dir=[%s] no write access.", WideToAcp(folder).c_str());
            m_analytics.TrackEvent("pop_view", "page", kFolderPage);
            const int result =
                m_window.ShowMessageBox(1, m_window.UiText(L"install_error"), m_window.UiText(L"unavailable_dir_tip"),
                                        m_window.UiText(L"ok"), L"");
            if (result == 1) {
                m_analytics.TrackPopClick(kFolderPage, "ok");
                PREINSTALL_LOG(3, "[INFO] unavailable dir, call change location.");
                m_window.SelectFolder();
                continue;
            }
            PREINSTALL_LOG(3, "[INFO] unavailable dir, close.");
            m_analytics.TrackPopClick(kFolderPage, "close");
            break;
        }
        if (m_manager.CheckInstallSpace(folder, true)) {
            usable = true;
            break;
        }
        m_analytics.TrackEvent("pop_view", "page", kDiskPage);
        PREINSTALL_LOG(3, "[INFO] show not enough disk space tip.");
        const int result = m_window.ShowMessageBox(
            1, m_window.UiText(L"install_error"),
            m_window.UiText(L"not_enough_disk_space") + L" " + m_window.UiText(L"change_dir_or_clean_disk"),
            m_window.UiText(L"change_install_location"), m_window.UiText(L"clean_disk"));
        PREINSTALL_LOG(3, "[INFO] show not enough disk space tip, ret=[%d].", result);
        if (result == 1) {
            PREINSTALL_LOG(3, "[INFO] call change location.");
            m_analytics.TrackPopClick(kDiskPage, "change_install_location");
            m_window.SelectFolder();
            continue;
        }
        if (result == 2) {
            PREINSTALL_LOG(3, "[INFO] call clean_mgr.");
            m_analytics.TrackPopClick(kDiskPage, "clean_disk");
            const std::wstring program = CleanMgrPath(m_system.SystemFolder());
            if (program.empty()) {
                PREINSTALL_LOG(2, "[WARN] call clean_mgr, no system folder.");
            } else {
                PREINSTALL_LOG(3, "[INFO] call clean_mgr, ret=[%d].",
                               m_system.RunElevatedAndWait(program, CleanMgrArguments(folder)));
            }
            m_manager.UpdateSaveFolder();
            continue;
        }
        PREINSTALL_LOG(2, "[WARN] close not enough disk space tip.");
        m_analytics.TrackPopClick(kDiskPage, "close");
        usable = m_manager.CheckInstallSpace(folder, false);
        if (!usable) PREINSTALL_LOG(1, "[ERROR] disk space less then package size.");
        break;
    }
    PREINSTALL_LOG(3, "[INFO] check install path, end ret=[%d].", usable ? 1 : 0);
    return usable;
}

bool PreinstallChecks::IsWritable(const std::wstring& folder) {
    // A folder that does not exist yet is made later: its nearest existing
    // parent must take a new file then.
    std::wstring probe = folder;
    while (!probe.empty() && !m_platform.IsDirectory(probe)) {
        while (!probe.empty() && (probe.back() == L'\\' || probe.back() == L'/')) probe.pop_back();
        const size_t slash = probe.find_last_of(L"\\/");
        if (slash == std::wstring::npos) {
            probe.clear();
        } else {
            probe.resize(slash + 1);
        }
    }
    int error = 0;
    return !probe.empty() && m_platform.IsFolderWritable(probe, &error);
}

bool PreinstallChecks::IsProtected(const std::wstring& folder) {
    const std::wstring windows = m_platform.WindowsFolder();
    return IsPathInSystemFolders(folder, windows) || IsPathInSystemFolders(m_system.ResolvedFolder(folder), windows);
}

bool PreinstallChecks::CheckAdminPath(const std::wstring& folder) {
    const PreinstallConfig config = m_manager.Config();
    const std::wstring allowed =
        !config.serverAllowAdminPath.empty() ? config.serverAllowAdminPath : config.productAllowAdminPath;
    if (allowed == L"0" && IsProtected(folder)) {
        // Refused whatever the answer: the box only tells why.
        m_window.ShowMessageBox(1, L"", m_window.UiText(L"tipmsg_adminpath"), m_window.UiText(L"ok"),
                                m_window.UiText(L"cancel"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- adapters

PreinstallConfig PymMgrPreinstall::Config() {
    const ProductConfig& product = m_manager.GetProductConfig();
    const ServerRuntime server = m_manager.GetServerRuntime();
    PreinstallConfig config;
    config.productBrand = product.ProductBrand;
    config.productId = static_cast<int>(wcstol(product.ProductID.c_str(), nullptr, 10));
    config.serverVersion = server.version;
    config.serverAllowAdminPath = server.is_allow_install_admin_path;
    config.productAllowAdminPath = product.IsAllowInstallAdminPath;
    return config;
}

bool PymMgrPreinstall::CheckInstallSpace(const std::wstring& folder, bool includeInstall) {
    return m_manager.CheckInstallSpace(folder, includeInstall);
}
void PymMgrPreinstall::UpdateSaveFolder() { m_manager.UpdateSaveFolder(); }
void PymMgrPreinstall::SetJoinExp(const std::wstring& value) { m_manager.SetJoinExp(value); }
void PymMgrPreinstall::SetInstallPath(const std::wstring& folder) { m_manager.SetInstallPath(folder); }

void SensorsPreinstallAnalytics::TrackEvent(const std::string& event, const std::string& propertyName,
                                            const std::string& text) {
    m_sensors.TrackEvent(event, propertyName, text);
}
void SensorsPreinstallAnalytics::TrackPopClick(const std::string& page, const std::string& button) {
    m_sensors.TrackPopClick(page, button);
}
void SensorsPreinstallAnalytics::TrackCover(const std::string& coverVersion, const std::string& button) {
    m_sensors.TrackCover(coverVersion, button);
}
