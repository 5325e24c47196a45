// The manager object: construction, the accessors, the lifetime and the
// engine's callbacks.
#include "installer/pym_mgr.h"

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

PymMgr::PymMgr(IPlatform& platform, std::unique_ptr<ns_ZEB::IDownloaderManager> engine, SensorsMgr* sensors,
               InstallStats* stats)
    : m_platform(platform),
      m_sensors(sensors != nullptr ? *sensors : SensorsMgr::Instance()),
      m_stats(stats != nullptr ? *stats : InstallStats::Global()),
      m_pDownloader(std::move(engine)) {
    // The Program Files folder of the system's own bitness, until the
    // configuration names another root.
    std::wstring first, second;
    m_platform.ProgramFilesDirs(&first, &second);
    m_wstrProgramFilesDir = m_platform.IsWow64() ? second : first;
    if (m_pDownloader) m_pDownloader->SetCallBack(this);
}

PymMgr::~PymMgr() { Shutdown(); }

void PymMgr::Shutdown() {
    if (m_bShutDown.exchange(true)) return;
    // First the window: from here on no notification reaches it, and the
    // calls in progress have returned.
    m_notifyGate.DetachAndDrain();
    // The window's threads that are inside a call of the engine finish it;
    // later ones find the shut-down mark and leave the engine alone.
    std::unique_lock<std::shared_timed_mutex> engine(m_engineLock);
    if (!m_pDownloader) return;
    const std::vector<int> ids = MarkAllAsOwnRemovals();
    for (int id : ids) m_pDownloader->RemoveTask(id);
    // The engine's worker carries out what is queued and ends; the engine's
    // destruction cancels and joins every job still running.
    m_pDownloader->Uninit();
    m_pDownloader.reset();
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] manager shut down, tasks=[%d].", static_cast<int>(ids.size()));
}

std::vector<int> PymMgr::MarkAllAsOwnRemovals() {
    std::vector<int> ids;
    Lock guard(m_tasksLock);
    for (const Task& task : m_tasks) {
        ids.push_back(task.nId);
        m_ownRemovals.insert(task.nId);
    }
    return ids;
}

// ------------------------------------------------------------------ accessors

ServerRuntime PymMgr::GetServerRuntime() const {
    Lock guard(m_tasksLock);
    return m_serverRuntime;
}

RunConfig PymMgr::GetRunConfig() const {
    Lock guard(m_tasksLock);
    return m_runConfig;
}

std::vector<Task> PymMgr::GetTasks() const {
    Lock guard(m_tasksLock);
    return std::vector<Task>(m_tasks.begin(), m_tasks.end());
}

std::wstring PymMgr::GetProductName() const {
    Lock guard(m_tasksLock);
    return !m_serverRuntime.name.empty() ? m_serverRuntime.name : m_productConfig.ProductName;
}

std::wstring PymMgr::GetUserAgreementUrl() const {
    Lock guard(m_tasksLock);
    return !m_serverRuntime.user_agreement_url.empty() ? m_serverRuntime.user_agreement_url
                                                       : m_productConfig.UserAgreementUrl;
}

std::wstring PymMgr::GetPrivacyAgreementUrl() const {
    Lock guard(m_tasksLock);
    return !m_serverRuntime.privacy_agreement_url.empty() ? m_serverRuntime.privacy_agreement_url
                                                          : m_productConfig.PrivacyAgreementUrl;
}

std::wstring PymMgr::GetLicenseUrl() const {
    Lock guard(m_tasksLock);
    return m_wstrLicenseUrl;
}

std::wstring PymMgr::GetBannerUrl() const {
    Lock guard(m_tasksLock);
    return m_wstrBannerUrl;
}

std::wstring PymMgr::GetInstallPageUrl() const {
    Lock guard(m_tasksLock);
    return m_wstrInstallPageUrl;
}

std::wstring PymMgr::GetProgramFilesDir() const {
    Lock guard(m_tasksLock);
    return m_wstrProgramFilesDir;
}

std::wstring PymMgr::GetLanguages() const {
    Lock guard(m_tasksLock);
    return m_wstrLanguages;
}

std::wstring PymMgr::GetSaveFolder() const {
    Lock guard(m_tasksLock);
    return m_wstrConfigFolder;
}

std::wstring PymMgr::GetRunConfigPath() const {
    Lock guard(m_tasksLock);
    return m_wstrRunConfigPath;
}

std::wstring PymMgr::GetDotNetMinVersion() const {
    Lock guard(m_tasksLock);
    return m_wstrDotNetMinVersion;
}

std::wstring PymMgr::GetDotNetUrl() const {
    Lock guard(m_tasksLock);
    return m_wstrDotNetUrl;
}

std::wstring PymMgr::GetProductVersion() const {
    Lock guard(m_tasksLock);
    for (const Task& task : m_tasks) {
        if (task.nKind == kTaskProduct || (m_bFork && task.nKind == kTaskDependent)) return task.wstrFileVersion;
    }
    return std::wstring();
}

std::string PymMgr::GetRedeemTipsTitle() const { return m_redeemApi.GetTipsTitle(); }
std::string PymMgr::GetRedeemTipsContent() const { return m_redeemApi.GetTipsContent(); }
std::string PymMgr::GetRedeemEmail() const { return m_redeemApi.GetEmail(); }

void PymMgr::SetSelectLang(const std::wstring& lang) {
    if (lang.empty()) return;
    if (!IsOfferedLanguage(lang)) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(2, "[WARN] select lang=[%s] is not offered, ignored.", LogText(lang).c_str());
        return;
    }
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] set select lang=[%s].", WideToAcp(lang).c_str());
    Lock guard(m_tasksLock);
    m_runConfig.SelectLang = lang;
}

std::wstring PymMgr::GetSelectLang() const {
    Lock guard(m_tasksLock);
    return m_runConfig.SelectLang;
}

void PymMgr::StoreSelectLang(const std::wstring& lang) {
    if (!lang.empty() && !IsOfferedLanguage(lang)) return;
    Lock guard(m_tasksLock);
    m_runConfig.SelectLang = lang;
}

std::wstring PymMgr::GetInstallPath() const {
    Lock guard(m_tasksLock);
    return m_runConfig.InstallPath;
}

void PymMgr::SetInstallPath(const std::wstring& path) {
    Lock guard(m_tasksLock);
    m_runConfig.InstallPath = path;
}

void PymMgr::SetJoinExp(const std::wstring& value) {
    Lock guard(m_tasksLock);
    m_runConfig.JoinExp = value;
}

std::wstring PymMgr::GetAgreeExtInstall() const {
    Lock guard(m_tasksLock);
    return m_runConfig.AgreeExtInstall;
}

void PymMgr::SetAgreeExtInstall(const std::wstring& value) {
    Lock guard(m_tasksLock);
    m_runConfig.AgreeExtInstall = value;
}

void PymMgr::SetHostVersion(const std::wstring& version) {
    Lock guard(m_tasksLock);
    m_wstrHostVersion = version;
}

bool PymMgr::IsResume() const {
    Lock guard(m_tasksLock);
    return m_bResume;
}

int PymMgr::GetInstallTimeLimit() const {
    Lock guard(m_tasksLock);
    return m_nInstallTimeLimit;
}

uint64_t PymMgr::GetPackageSize() const {
    Lock guard(m_tasksLock);
    return static_cast<uint64_t>(m_llPackageSize);
}

std::wstring PymMgr::GetPymVersion(bool fourParts) {
    uint16_t parts[4] = {0, 0, 0, 0};
    return PymVersionText(m_platform.ProgramVersion(parts) ? parts : nullptr, fourParts);
}

bool PymMgr::LateCall() {
    if (!m_bShutDown.load()) return false;
    ++m_callsAfterShutdown;
    return true;
}
