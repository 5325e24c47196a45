// The installer manager: the one object that holds the product, server and
// run configurations, the values derived from them and the list of
// download-and-install tasks, owns the download engine and the
// retention-offer client, and reports to the window through
// PymNotifyHandler.
//
// One run, in the order of the files that hold each phase:
//   product_config.cpp   LoadLocalXml: the product configuration, config
//                        folder, statistics, channel record, product series
//   run_config.cpp       ReadRunConfig / WriteRunConfig / DeleteRunConfig
//   server_runtime.cpp   LoadServerXml: the server's runtime configuration,
//                        its items merged into the product's, the track id
//   task_plan.cpp        PrepareDown: the .NET, product and dependent tasks,
//                        the save folder and the resume of a partial file
//   install_para.cpp     BuildInstallPara: install folders and installer
//                        argument lines
//   install_roots.cpp    the default install root; analytics_setup.cpp the
//                        analytics wrapper's set-up
//   download_control.cpp StartDownTask / RestartTask / RemoveAllTasks, the
//                        engine's callbacks into tasks, statistics and the
//                        window, the log upload of a first error
//   silent_install.cpp   InstallTask: each verified package run silently
//   product_start.cpp    StartProduct and the browser pages
//   fork_install.cpp     the hidden copy that installs the sibling product
//
// Everything the manager asks of the machine goes through IPlatform
// (platform.h), so its rules run natively against a fake machine.
//
// Threads and the lock: m_tasksLock, one recursive lock, guards the task
// list and every task, the server runtime and run configurations, the item
// list and StartupProduct of the product configuration and every value
// derived from them. It is never held while the manager calls the engine,
// the window, a web service, the platform's file and process calls or a
// child process: the manager copies what a call needs, lets the lock go,
// calls, and takes it again to store the result. The rest of the product
// configuration is complete before any other thread exists and is only read
// afterwards. Accessors return copies. What the crash filter calls
// (UpdateTaskStatistics) only tries the lock, for a bounded time.
//
// Removals the manager makes itself (RemoveAllTasks, Shutdown) are not
// failures: the cancellation the engine then reports is recorded in the
// task and goes no further (no error count, no log upload, no window).
//
// Closing: RemoveAllTasks is the window's exit clean-up and leaves the
// manager closed, set under the lock. From then on nothing starts: no task
// is handed to the engine (StartDownTask, RestartTask), no task is reset, no
// installer is run (InstallTask stops between tasks); each refusal is
// logged. The hand-overs and the closing removal take turns
// (m_handOverLock), so a task handed over is either removed by the closing
// or never handed over at all, and the statistics read at closing see the
// tasks as they were.
//
// Lifetime: the process's one manager (Global) is made on first use and
// never destroyed. Shutdown, on the main thread before WinMain returns,
// detaches the window's handler (waiting for calls in progress), removes the
// tasks from the engine and ends the engine, joining its threads. After
// that nothing of the manager runs on another thread, and no destructor of
// it calls out; the window's threads that still call in find every
// operation doing nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "downloader/downloader_types.h"
#include "installer/handler_gate.h"
#include "installer/platform.h"
#include "installer/product_config.h"
#include "installer/run_config.h"
#include "installer/server_runtime.h"
#include "installer/task.h"
#include "installer/tasks_lock.h"
#include "services/redeem_offer.h"

class InstallStats;
class SensorsMgr;

class PymMgr : public ns_ZEB::IDownloaderManagerCallBack {
public:
    // `engine` may be null (its creation failed): what needs it does nothing.
    // The manager registers itself as the engine's callback. `sensors` and
    // `stats` default to the process's analytics wrapper and statistics.
    PymMgr(IPlatform& platform, std::unique_ptr<ns_ZEB::IDownloaderManager> engine, SensorsMgr* sensors = nullptr,
           InstallStats* stats = nullptr);
    // Shuts down first when that has not happened (objects of tests and
    // tools); the process's own manager is never destroyed.
    ~PymMgr() override;
    PymMgr(const PymMgr&) = delete;
    PymMgr& operator=(const PymMgr&) = delete;

#ifdef _WIN32
    // The process's manager: the machine's platform and the real engine,
    // made on the first call (after the program has chosen its settings).
    static PymMgr& Global();
#endif

    // ---- lifetime
    // Main thread, once, before the program ends; later calls do nothing.
    void Shutdown();
    bool IsShutDown() const { return m_bShutDown; }

    // ---- the product configuration (product_config.cpp)
    // From the program's resource "XML" 106.
    bool LoadLocalXml();
    // The same from a document given as UTF-8 bytes.
    bool LoadLocalXmlFrom(const std::string& utf8);

    // ---- the run configuration (run_config.cpp)
    void ReadRunConfig();
    void WriteRunConfig();
    void DeleteRunConfig();

    // ---- the server's runtime configuration (server_runtime.cpp)
    bool LoadServerXml();
    // Removes the first item whose ProductID has the same number (or, for
    // ids that are no numbers, the same text); true when one was removed.
    bool RemoveDependentItem(const DependentItem& item);
    std::wstring GetTrackId();
    bool IsNotSupportX86();

    // ---- the plan (task_plan.cpp)
    void PrepareDown();
    bool QueryRedeem();
    bool CheckDotNet();
    void AddDotNetTask();
    void BuildProductAndDepentTask();
    void UpdateSaveFolder();
    bool CheckInstallSpace(const std::wstring& folder, bool includeInstall);
    // The folder check of an install folder the user or the run configuration
    // names: the form of a folder path, not inside the Windows or Program
    // Files folders when the configuration forbids it, and writable.
    bool CheckInstallFolder(const std::wstring& folder);

    // ---- installer argument lines (install_para.cpp)
    // `lang` is the code of the chosen language ("ENG", ...).
    void BuildInstallPara(std::wstring lang);
    // The host-info file a forked copy hands the sibling's installer; its
    // path (also when it could not be written).
    std::wstring WriteHostInfoFile();

    // ---- download control (download_control.cpp)
    // Hands every task of the kind to the engine, in list order; a task
    // without a URL, or without a digest to check its package by, fails at
    // once with kResultNoDownloadUrl or kResultNoDigest instead. Sets the run
    // configuration's Status to "1".
    void StartDownTask(int kind);
    // The window's exit clean-up: the manager is closed from here on, and
    // the engine is asked to remove every task.
    void RemoveAllTasks();
    // Whether RemoveAllTasks has closed the manager.
    bool IsClosing() const;
    // A task the window queued for a retry: installed again when its package
    // was MD5-confirmed and is still there, else downloaded again. Refused
    // once the manager is closed.
    void RestartTask(int id);
    // The track record's values that describe the tasks; true when there
    // are tasks (or when the lock could not be had within
    // kBoundedLockWaitMs: the record is then sent without them).
    bool UpdateTaskStatistics();
    // Uploads the logs with a log report; the upload's result.
    bool ReportErrorLog(bool withInstallerLog, const std::string& remark);
    // The window's change of a task's save folder (a full disk).
    void SetTaskSaveFolder(int id, const std::wstring& folder);
    // A copy of the task with that id; false when there is none.
    bool GetTask(int id, Task* out) const;

    // ---- the installation (silent_install.cpp)
    // Runs the installer of every downloaded, verified task of the kind that
    // has not been tried since it was built or reset; true when every task
    // of the kind is finished. Blocks while installers run. Once the manager
    // is closed no further installer starts (false).
    bool InstallTask(int kind);

    // ---- product start and pages (product_start.cpp)
    bool StartProduct();
    bool OpenJumpAndInstallPages();
    bool OpenPackagePage();
    bool OpenInstallErrorPage();
    void StartSiblingProduct();
    // Opens the page in the preferred browser (or through the shell's
    // association), as one quoted argument; false when the URL is refused or
    // the shell reports failure.
    bool OpenUrlWithPreferredBrowser(const std::wstring& url, bool isInstallPage);

    // ---- the fork install (fork_install.cpp)
    bool HasPendingForkInstall() const;
    bool HasForkInstallItem() const;
    // Starts the hidden copy for the sibling product, once per run, when a
    // fork install is pending and agreed; true when it was started.
    bool ForkInstallDependent();
    // The copy's command line as ForkInstallDependent would start it.
    std::wstring ForkCommandLine() const;

    // ---- install roots and analytics (install_roots.cpp, analytics_setup.cpp)
    void InitAnalytics(const std::string& project, const std::string& tid);
    std::wstring GetDefaultInstallRoot();
    std::wstring GetInstalledProductRoot();

    // ---- accessors
    const ProductConfig& GetProductConfig() const { return m_productConfig; }
    ServerRuntime GetServerRuntime() const;
    RunConfig GetRunConfig() const;
    std::vector<Task> GetTasks() const;
    std::wstring GetProductName() const;
    std::wstring GetUserAgreementUrl() const;
    std::wstring GetPrivacyAgreementUrl() const;
    std::wstring GetLicenseUrl() const;
    std::wstring GetBannerUrl() const;
    std::wstring GetInstallPageUrl() const;
    std::wstring GetProgramFilesDir() const;
    std::wstring GetLanguages() const;
    std::wstring GetSaveFolder() const;
    std::wstring GetRunConfigPath() const;
    std::wstring GetDotNetMinVersion() const;
    std::wstring GetDotNetUrl() const;
    std::wstring GetProductVersion() const;
    std::string GetRedeemTipsTitle() const;
    std::string GetRedeemTipsContent() const;
    std::string GetRedeemEmail() const;
    RedeemApi& GetRedeemApi() { return m_redeemApi; }
    // Only a language of the offered list is taken; SetSelectLang logs it.
    void SetSelectLang(const std::wstring& lang);
    std::wstring GetSelectLang() const;
    void StoreSelectLang(const std::wstring& lang);
    std::wstring GetInstallPath() const;
    void SetInstallPath(const std::wstring& path);
    void SetJoinExp(const std::wstring& value);
    std::wstring GetAgreeExtInstall() const;
    void SetAgreeExtInstall(const std::wstring& value);
    bool IsFork() const { return m_bFork; }
    void SetFork(bool fork) { m_bFork = fork; }
    void SetHostVersion(const std::wstring& version);
    int GetHostHwnd() const { return m_nHostHwnd; }
    void SetHostHwnd(int hwnd) { m_nHostHwnd = hwnd; }
    void SetMainWindow(uintptr_t window) { m_hMainWnd = window; }
    void SetNotifyHandler(PymNotifyHandler* handler) { m_notifyGate.Attach(handler); }
    bool IsResume() const;
    int GetInstallTimeLimit() const;
    uint64_t GetPackageSize() const;
    ns_ZEB::IDownloaderManager* GetDownloader() const { return m_pDownloader.get(); }
    IPlatform& Platform() { return m_platform; }

    // The program's own version, from its version resource ("3.0.5" without).
    std::wstring GetPymVersion(bool fourParts);

    // ---- the engine's callbacks (download_control.cpp), on the download
    // thread of the task named.
    void OnTaskFileName(int32_t taskId, const std::wstring& fileName) override;
    void OnTaskFileSize(int32_t taskId, int64_t size) override;
    void OnTaskProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t speed) override;
    void OnTaskFinished(int32_t taskId) override;
    void OnTaskFailed(int32_t taskId, int32_t result) override;
    void OnTransferStarted(int32_t taskId, int32_t reserved, int32_t kind, int64_t value) override;
    void OnTaskStarted(int32_t taskId) override;
    void OnTransferIp(int32_t taskId, const std::string& ip) override;
    void OnAttemptStarted(int32_t taskId, int32_t attempt) override;
    void OnAttemptEnded(int32_t taskId, int32_t attempt, int32_t result) override;
    void OnTaskFileMd5(int32_t taskId, const std::string& md5) override;
    void OnTaskMd5Matched(int32_t taskId) override;
    void OnPackageOperationFailed(int32_t taskId, int32_t kind, int32_t error) override;
    void OnGetPackageInfoFailed(int32_t taskId, int32_t code) override;
    void OnClearDnsCache(int32_t taskId, int32_t value) override;
    void OnQueryDns(int32_t taskId, const std::string& host, const std::string& ipList) override;
    void OnPrepareDownload(int32_t taskId) override;
    void OnDownloadSettings(int32_t taskId, int32_t connections, int32_t bufferSize) override;

    // The longest clipboard text taken after the keyword.
    static constexpr size_t kClipboardTokenMax = 128;
    // The pause after a failed try of the server's runtime configuration.
    static constexpr int kServerRetryPauseMs = 500;
    // How long code the crash filter calls tries the lock.
    static constexpr int kBoundedLockWaitMs = 1000;
    // The pause between the jump pages and the install page.
    static constexpr int kInstallPagePauseMs = 280;

    // For tests: the lock, and how many calls reached the manager after it
    // was shut down (each did nothing).
    TasksLock& LockForTest() { return m_tasksLock; }
    int CallsAfterShutdown() const { return m_callsAfterShutdown.load(); }

private:
    using Lock = std::lock_guard<TasksLock>;

    // What the engine is handed for a task (copied under the lock).
    struct Handout {
        int id = 0;
        std::wstring url, folder, version, md5List;
        int refusal = 0;  // a result to fail with at once instead, or 0
        // A partial file of an earlier run to drop first: with no configured
        // digest, only bytes of this run's https download may be placed.
        std::wstring stalePartial;
    };
    // The progress sums over all tasks.
    struct ProgressSums {
        int64_t total = 0, downloaded = 0;
        int taskCount = 0, startedCount = 0;
    };

    Task* FindTaskLocked(int id);
    // Every task's id, each marked as a removal the manager makes itself.
    std::vector<int> MarkAllAsOwnRemovals();
    // The task whose id is StartupProduct's number; null when there is none.
    const Task* StartupTaskLocked() const;
    ProgressSums ProgressSumsLocked() const;
    Handout HandoutLocked(const Task& task) const;
    // AddTask, or the failure at once of a task the engine cannot be given;
    // nothing once the manager is closed.
    void HandOver(const Handout& handout);
    // True (with the log line) when the manager is closed; under the lock.
    bool RefusedAtClosingLocked(const char* what, int id) const;
    // A call of the engine while it exists; false after the shutdown.
    template <typename Fn>
    bool WithEngine(Fn&& fn) {
        std::shared_lock<std::shared_timed_mutex> guard(m_engineLock);
        if (!m_pDownloader || m_bShutDown.load()) return false;
        fn(*m_pDownloader);
        return true;
    }
    // Whether the engine exists, read as the shutdown that ends it writes it.
    bool HasEngine() {
        std::shared_lock<std::shared_timed_mutex> guard(m_engineLock);
        return m_pDownloader != nullptr;
    }
    // A call that comes after the shutdown: counted, and to do nothing.
    bool LateCall();
    // The fork once every task is finished.
    void ForkWhenAllFinished();
    // The remark prefix + id.
    void AddRemark(const char* prefix, int id, const std::wstring& value, bool quoted);

    // The checks of a configuration value (value_rules.h) with their log
    // lines; each gives the value to use.
    std::wstring CheckedUrl(const std::wstring& url, const char* what);
    // A dependent item as it may enter the list; false when it is refused.
    bool CheckDependentItem(DependentItem& item, const char* where);
    bool CheckProductConfig(ProductConfig& config);
    void CheckServerRuntime(ServerRuntime& runtime);
    void CheckRunConfig(RunConfig& config);
    bool IsOfferedLanguage(const std::wstring& name) const;
    std::wstring ReadClipboardMatch(const std::wstring& keyword);

    // The plan's pieces (task_plan.cpp).
    void SetSaveFolderLocked(const std::wstring& folder);
    std::wstring ResumeFolderOfPartial(const std::wstring& partial, const std::wstring& url);
    bool AppendTaskLocked(const Task& task, const std::wstring& idText);

    IPlatform& m_platform;
    SensorsMgr& m_sensors;
    InstallStats& m_stats;

    ProductConfig m_productConfig;
    ServerRuntime m_serverRuntime;
    RunConfig m_runConfig;
    std::wstring m_wstrConfigFolder;
    std::wstring m_wstrRunConfigPath;
    std::wstring m_wstrBannerUrl;
    std::wstring m_wstrInstallPageUrl;
    std::wstring m_wstrLicenseUrl;
    std::wstring m_wstrProgramFilesDir;
    std::wstring m_wstrLanguages;
    int m_nInstallTimeLimit = 0;
    std::wstring m_wstrDotNetMinVersion;
    std::wstring m_wstrDotNetUrl;
    std::wstring m_wstrDotNetMd5;  // the digests that go with m_wstrDotNetUrl
    std::list<Task> m_tasks;
    mutable TasksLock m_tasksLock;
    std::unique_ptr<ns_ZEB::IDownloaderManager> m_pDownloader;
    // Held shared by each call of the engine, and uniquely by the shutdown
    // while it ends the engine.
    std::shared_timed_mutex m_engineLock;
    HandlerGate m_notifyGate;  // the window's handler
    std::atomic<uintptr_t> m_hMainWnd{0};
    bool m_bForkPending = false;
    std::atomic<bool> m_bFork{false};
    std::wstring m_wstrHostVersion;
    std::atomic<int> m_nHostHwnd{0};
    bool m_bResume = false;
    int64_t m_llPackageSize = 0;
    std::map<int, int> m_md5Confirmed;
    RedeemApi m_redeemApi;
    std::map<int, int> m_errorCounts;
    std::wstring m_wstrClipboardText;

    std::mutex m_runConfigFileLock;  // one writer of the file at a time
    std::set<int> m_ownRemovals;     // ids the manager removed from the engine itself (not failures)
    bool m_bClosing = false;         // set by RemoveAllTasks, under the lock
    // Held by a hand-over across its closing check and the engine's AddTask,
    // and by RemoveAllTasks across the closing mark and the removals.
    std::mutex m_handOverLock;
    bool m_bForkStarted = false;  // the forked copy was started in this run
    std::atomic<bool> m_bShutDown{false};
    std::atomic<int> m_callsAfterShutdown{0};
};
