#include "app/install_flow.h"

#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <exception>

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/product_start.h"
#include "installer/save_folder.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

namespace {

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char* format, ...) {
    if (g_pSimpleLog == nullptr) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_pSimpleLog->Log(level, "%s", text);
}

const char kProject[] = "UA_Pym_Web";
const char kTid[] = "UA-Pym-Web";

}  // namespace

InstallFlow::InstallFlow(PymMgr& mgr, LangMgr& lang, FlowWindow& window, SensorsMgr& sensors, InstallStats& stats)
    : m_mgr(mgr), m_lang(lang), m_window(window), m_sensors(sensors), m_stats(stats) {}

InstallFlow::~InstallFlow() {
    m_nClosing = 1;
    Join();
}

int InstallFlow::RetryCount() const {
    std::lock_guard<std::mutex> guard(m_retryLock);
    return m_nRetryCount;
}

bool InstallFlow::WaitPrepared(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_bPrepared.load() && !IsClosing() && std::chrono::steady_clock::now() < until) m_window.Pause(20);
    return m_bPrepared.load();
}

void InstallFlow::SetStartLanguage(const std::wstring& name) {
    std::lock_guard<std::mutex> guard(m_startLangLock);
    m_strStartLang = name;
}

void InstallFlow::Start(const FlowChoices& choices) {
    m_choices = choices;
    // The language the first page shows: the run configuration's, else the
    // language manager's; then the user's pick from the list.
    if (m_mgr.GetSelectLang().empty()) m_mgr.StoreSelectLang(m_lang.GetCurLang());
    m_lang.SetCurLang(m_mgr.GetSelectLang());
    SetStartLanguage(m_lang.GetCurLang());
    if (!choices.language.empty()) {
        m_mgr.StoreSelectLang(choices.language);
        m_lang.SetCurLang(m_mgr.GetSelectLang());
    }
    m_sensors.TrackEvent("downloader_startup", "", "");
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_prepareThread = std::thread([this] { RunGuarded([this] { Prepare(); }); });
    }
    if (m_mgr.IsFork()) {
        m_stats.EnableSend();
        m_stats.SetPerProductMode();
        m_stats.SetString("isjoinexp", L"1");
        BeginDownload();
    } else if (m_mgr.IsResume()) {
        m_stats.EnableSend();
        m_stats.SetString("resumedown", L"1");
        BeginDownload();
    } else {
        m_sensors.TrackEvent("downloader_pop", "", "");
    }
}

void InstallFlow::Prepare() {
    m_mgr.PrepareDown();
    if (!IsClosing()) {
        if (m_mgr.GetInstallPath().empty()) m_mgr.SetInstallPath(m_mgr.GetProgramFilesDir());
        m_mgr.InitAnalytics(kProject, kTid);
        if (m_mgr.HasPendingForkInstall()) Log(3, "[INFO] show ext install.");
        if (!m_mgr.Platform().IsWow64() && m_mgr.IsNotSupportX86()) {
            m_sensors.TrackEvent("pop_view", "page", "not_support_x86");
            m_window.AskUser("not_support_x86");
            Log(3, "[INFO] not support x86, exit!");
            Exit(12);
        }
    }
    m_bPrepared = true;
    m_window.Note("prepared", 0, 0, 0);
    if (!IsClosing()) m_window.OnPrepared();
}

void InstallFlow::ClickInstall(const std::function<bool()>& checks) {
    if (IsClosing()) return;
    Log(3, "[INFO] OnClick install.");
    m_sensors.TrackEvent("downloader_click", "button", "install");
    // Up to 5 s for the Prepare thread; the window goes on handling what is
    // sent to it meanwhile.
    WaitPrepared(kInstallClickWaitMs);
    if (IsClosing()) return;
    if (checks && !checks()) {
        m_window.Note("install checks refused", 0, 0, 0);
        return;
    }
    if (IsClosing()) return;
    m_stats.EnableSend();
    m_stats.SetString("isjoinexp", L"1");
    m_mgr.SetJoinExp(L"1");
    std::wstring folder = m_choices.installPath.empty() ? m_mgr.GetInstallPath() : m_choices.installPath;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    if (!folder.empty() && (!m_mgr.CheckInstallFolder(folder) || !m_mgr.Platform().CreateFolderChain(folder))) {
        Log(2, "[WARN] install path no exist.");
        m_window.AskUser("errmsg_pathnoexist");
        m_window.Note("install folder refused", 0, 0, 0);
        return;
    }
    Log(3, "[INFO] install path=[%s].", WideToAcp(folder).c_str());
    if (!folder.empty()) m_mgr.SetInstallPath(folder);
    BeginDownload();
}

void InstallFlow::BeginDownload() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    // One Download thread at a time: a second start while one runs is dropped.
    if (m_bDownloading || IsClosing()) return;
    m_bDownloading = true;
    m_window.Note("downloading page", 0, 0, 0);
    m_window.ShowDownloadPage();
    m_downloadThreads.emplace_back([this] { RunGuarded([this] { Download(); }); });
}

void InstallFlow::RunGuarded(const std::function<void()>& work) const {
    if (m_threadGuard) {
        m_threadGuard(work);
    } else {
        work();
    }
}

void InstallFlow::Download() {
    Log(3, "[INFO] PymWnd Download");
    const ProductConfig& product = m_mgr.GetProductConfig();
    const bool installed =
        !m_mgr.Platform().InstalledProductPath(product.ProductBrand, LeadingInt(product.ProductID)).empty();
    m_stats.SetString("preinstalled", installed ? L"1" : L"0");
    while (!m_bPrepared.load()) {
        if (IsClosing()) {
            Log(2, "[WARN] PymWnd Download, stop.");
            std::lock_guard<std::mutex> guard(m_threadLock);
            m_bDownloading = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Log(3, "[INFO] PymWnd Download, call pym mgr.");
    const auto done = [this] {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_bDownloading = false;
    };
    if (IsClosing()) return done();
    if (m_mgr.IsResume() && !m_mgr.CheckInstallFolder(m_mgr.GetInstallPath())) {
        Log(2, "[WARN] PymWnd Download, stop resume.");
        m_mgr.DeleteRunConfig();
        done();
        return m_window.ShowFirstPage();
    }
    if (m_mgr.HasPendingForkInstall()) m_mgr.SetAgreeExtInstall(m_choices.extInstall ? L"1" : L"");
    const std::wstring name = m_lang.GetCurLang();
    const std::wstring code = m_lang.GetLangCode(name);
    Log(3, "[INFO] lang_name=[%s], lang_code=[%s]", WideToAcp(name).c_str(), WideToAcp(code).c_str());
    std::wstring startLang;
    {
        std::lock_guard<std::mutex> guard(m_startLangLock);
        startLang = m_strStartLang;
    }
    if (name != startLang) {
        m_mgr.InitAnalytics(kProject, kTid);
        m_sensors.TrackEvent("language_changed", "", "");
    }
    const std::wstring root = m_mgr.GetProgramFilesDir();
    const std::wstring path = m_mgr.GetInstallPath();
    if (path != root && path != root + L"\\") {
        Log(3, "[INFO] install folder changed 1.");
        m_sensors.TrackEvent("installation_folder_changed", "", "");
    }
    m_mgr.BuildInstallPara(code);
    for (int kind : {kTaskDotNet, kTaskDependent, kTaskProduct}) m_mgr.StartDownTask(kind);
    m_mgr.WriteRunConfig();
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_bInstallStarted && !IsClosing()) {
            Log(3, "[INFO] PymWnd Download, create install thread.");
            m_bInstallStarted = true;
            m_installThread = std::thread([this] { RunGuarded([this] { Install(); }); });
        }
    }
    const std::wstring banner = m_mgr.GetBannerUrl();
    Log(3, "[INFO] PymWnd Download, banner url=[%s].", WideToAcp(banner).c_str());
    if (!IsClosing()) m_window.LoadBanner(banner);
    done();
}

void InstallFlow::Install() {
    while (!IsClosing() && !m_bFailedPage.load()) {
        try {
            // A kind is asked only when the kinds before it are finished,
            // and none once closing has begun (the manager refuses too).
            const auto installed = [this](int kind) { return !IsClosing() && m_mgr.InstallTask(kind); };
            if (installed(kTaskDotNet) && installed(kTaskDependent) && installed(kTaskProduct)) {
                Log(3, "[INFO] PymWnd Install success.");
                m_mgr.DeleteRunConfig();
                m_window.PostInstallSuccess();
                break;
            }
            if (IsClosing()) break;
            std::vector<int> ids;
            {
                std::lock_guard<std::mutex> guard(m_retryLock);
                ids.swap(m_retryIds);
            }
            for (int id : ids) {
                Log(2, "[WARN] PymWnd Install, retry down task, task_id=[%d]", id);
                m_mgr.RestartTask(id);
            }
        } catch (const std::exception& e) {
            // A pass that throws is abandoned; the next one follows the
            // same pause as any other, so a pass that always throws cannot
            // spin.
            Log(1, "[ERROR] PymWnd Install, a pass failed: %s", e.what());
        } catch (...) {
            Log(1, "[ERROR] PymWnd Install, a pass failed.");
        }
        for (int waited = 0; waited < m_installPassMs && !IsClosing(); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// ------------------------------------------------------------ the handlers

void InstallFlow::OnProgress(int64_t totalBytes, int64_t downloadedBytes, int taskCount, int startedCount) {
    uint16_t percent = 0;
    if (!pym_window::DownloadShare(totalBytes, downloadedBytes, taskCount, startedCount, &percent)) return;
    m_usDownPercent = percent;
    m_stats.SetInt("downgrogress", percent);
    m_window.Note("progress", percent, downloadedBytes, totalBytes);
}

bool InstallFlow::TakeRetry(Task& task, bool install) {
    std::lock_guard<std::mutex> guard(m_retryLock);
    if (m_nRetryCount >= kRetryBudget) return false;
    m_retryIds.push_back(task.nId);
    ++task.nDownRetries;
    if (install) ++task.nInstallRetries;
    ++m_nRetryCount;
    if (install) {
        Log(3, "[INFO] PymWnd OnInstall, retry=[%d].", m_nRetryCount);
    } else {
        Log(3, "[INFO] PymWnd OnFinished, retry=[%d].", m_nRetryCount);
        m_stats.AddRemark(L"retry", IntToWString(m_nRetryCount), false);
    }
    m_window.Note("retry", task.nId, m_nRetryCount, 0);
    return true;
}

void InstallFlow::OnFinished(Task& task, int result) {
    Log(3, "[INFO] PymWnd OnFinished, result=[%d].", result);
    m_window.Note("finished", task.nId, result, 0);
    if (result == 0) return;
    if (result == ns_ZEB::kResultCancelled) {
        if (task.nKind == kTaskProduct) {
            Log(3, "[INFO] user cancel download, close.");
            Exit(11);
        }
        return;
    }
    if (result == ns_ZEB::kResultDiskSpace) {
        const std::wstring folder =
            GetSaveFolderOnLargestDrive(m_mgr.Platform(), m_mgr.GetProductConfig().ProductBrand);
        if (!folder.empty()) {
            Log(3, "[INFO] downloading, change save folder=[%s].", WideToAcp(folder).c_str());
            m_mgr.SetTaskSaveFolder(task.nId, folder);
        } else if (!m_mgr.IsFork()) {
            Log(3, "[INFO] downing, show not enough disk space tip.");
            m_sensors.TrackEvent("pop_view", "page", "install_error_disk_full");
            const int answer = m_window.AskUser("not_enough_disk_space");
            Log(3, "[INFO] downloading, show not enough disk space tip, ret=[%d].", answer);
            if (answer == 1) {
                Log(3, "[INFO] downloading, call clean_mgr.");
                m_sensors.TrackPopClick("install_error_disk_full", "clean_disk");
                Task current;
                if (m_mgr.GetTask(task.nId, &current)) m_window.RunDiskCleaner(current.wstrSaveFolder);
            } else {
                Log(2, "[WARN] downloading, close not enough disk space tip.");
                m_sensors.TrackPopClick("install_error_disk_full", "close");
            }
        }
    }
    const bool cannotChange = IsFinalDownloadResult(result);
    if (!cannotChange && TakeRetry(task, false)) return;
    if (m_bTrayExit.load()) {
        Log(3, "[INFO] PymWnd OnFinished, tray exit.");
        return Exit(1);
    }
    if (cannotChange) {
        Log(2, "[WARN] PymWnd OnFinished, result=[%d] is final, no retry.", result);
    } else {
        Log(2, "[WARN] PymWnd OnFinished, last retry failed!");
    }
    Task current;
    if (m_mgr.GetTask(task.nId, &current)) {
        DownloadStat stat;
        stat.type = TaskKindName(current.nKind);
        stat.state = "finish";
        stat.times = current.nDownRetries.load() + 1;
        stat.resumedown = m_mgr.IsResume() ? 1 : 0;
        stat.domain = ExtractUrlHost(WideToAcp(current.wstrUrl));
        stat.duration = static_cast<int>(current.tDownEnd - current.tDownStart);
        stat.error_code = current.nDownError;
        stat.thread = current.nThreads;
        stat.buffer = current.nBufferSize;
        m_sensors.TrackDownload(stat);
    }
    GiveUp();
}

void InstallFlow::OnInstall(Task& task, int code) {
    Log(3, "[INFO] PymWnd OnInstall, code=[%d].", code);
    m_window.Note("install", task.nId, code, 0);
    if (code == 0) return;
    if (TakeRetry(task, true)) return;
    if (m_bTrayExit.load()) return Exit(1);
    if (!task.bForced) {
        m_stats.SetBindTaskInstallCode(task.nId, code);
        return;
    }
    Log(2, "[WARN] PymWnd OnInstall, last retry failed!");
    Task current;
    if (m_mgr.GetTask(task.nId, &current)) {
        m_sensors.TrackInstall(TaskKindName(current.nKind), "finish", current.nInstallRetries.load() + 1, 0,
                               static_cast<int>(current.tInstallEnd - current.tInstallStart), current.nInstallCode);
    }
    GiveUp();
}

void InstallFlow::GiveUp() {
    if (m_mgr.IsFork()) return Exit(8);
    // Two tasks may give up at once: the failed page comes once.
    if (m_bFailedPage.exchange(true)) return;
    m_window.ShowFailedPage();
}

// ------------------------------------------------------------ the finish

void InstallFlow::OnInstallSuccess() {
    m_window.Note("install success", 0, 0, 0);
    if (!m_mgr.IsFork()) return;  // the finish page; its Start button is ClickRun
    if (m_mgr.HasForkInstallItem()) {
        // While the host's window is there, the host starts the sibling.
        const bool hostAlive = m_window.IsHostWindowAlive(m_mgr.GetHostHwnd());
        m_window.Note("host window", 0, hostAlive ? 1 : 0, 0);
        if (!hostAlive) m_mgr.StartSiblingProduct();
    }
    Exit(0);
}

void InstallFlow::ClickRun() {
    Log(3, "[INFO] OnClick run.");
    m_sensors.TrackEvent("downloader_click", "button", "start_product");
    if (m_mgr.StartProduct()) {
        Log(3, "[INFO] OnClick run, open product page.");
        m_mgr.OpenJumpAndInstallPages();
    }
    Exit(0);
}

void InstallFlow::Exit(int closeType) {
    if (IsClosing()) return;
    if (closeType >= 0) m_stats.SetInt("closetype", closeType);
    m_window.PostExit();
}

void InstallFlow::Close() {
    std::call_once(m_closeOnce, [this] {
        m_nClosing = 1;
        Log(3, "[INFO] PymWnd ClosePYM, failed_page=[%d].", m_bFailedPage.load() ? 1 : 0);
        m_mgr.RemoveAllTasks();
        m_stats.SetString("selectlang", m_lang.GetLangCode(m_mgr.GetSelectLang()));
        if (m_mgr.UpdateTaskStatistics()) m_stats.SendTrack();
        m_sensors.Shutdown(SensorsMgr::kExitWaitMs);
        m_window.Note("closed", 0, 0, 0);
    });
}

void InstallFlow::Join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (m_prepareThread.joinable()) threads.push_back(std::move(m_prepareThread));
        for (std::thread& t : m_downloadThreads) threads.push_back(std::move(t));
        m_downloadThreads.clear();
        if (m_installThread.joinable()) threads.push_back(std::move(m_installThread));
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}
