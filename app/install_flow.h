// The window's part of an installation: what the main window does between
// its creation and its exit clean-up, as plain code that runs natively too.
// The main window (pym_wnd.h) plays FlowWindow; so does the headless driver
// (tools/driver/pym_driver.cpp), the manager's test without the pages.
//
//   Start         the window's creation: the language, the Prepare thread,
//                 and at once the download in the forked copy or for a
//                 resumed run (otherwise the caller clicks Install)
//   ClickInstall  the Install button: waits for the Prepare thread, turns the
//                 statistics' send on, checks the folder, starts the download
//   Download      the Download thread: the user's choices, the installer
//                 lines, every kind handed to the engine, the run
//                 configuration written, the Install thread started
//   Install       the Install thread: one pass a second over the kinds 0, 1
//                 and 2 (closing looked at before each kind), the retries
//                 the handlers queued, the end
//   handlers      PymNotifyHandler: the download share, and the results with
//                 one retry budget of 8 for downloads and installations (a
//                 refusal that cannot change, no URL or no digest, is final
//                 at once)
//   OnInstallSuccess / ClickRun   the finish: the product and the pages, or
//                 in the forked copy the sibling product
//   Close         the exit clean-up: tasks removed, the track record sent,
//                 the analytics sender given its time
//
// What only a window can do (post its messages, show a page or a box, know
// another window) goes through FlowWindow. The flow's threads stop once
// Close has begun; Join waits for them, and the caller shuts the manager down
// after that, so nothing of the flow reaches the manager afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/window_rules.h"
#include "foundation/lang_mgr.h"
#include "installer/pym_mgr.h"

class InstallStats;
class SensorsMgr;

class FlowWindow {
public:
    // Posts the window's messages (WM_INSTALL_SUCCESS, WM_EXIT_APP); the
    // window answers them on its own thread with OnInstallSuccess and Close.
    virtual void PostInstallSuccess() = 0;
    virtual void PostExit() = 0;
    // The failed page (the retry budget is spent).
    virtual void ShowFailedPage() = 0;
    // The first page again (a resumed run whose install folder is refused).
    virtual void ShowFirstPage() = 0;
    // The download began: the download page and its progress display.
    virtual void ShowDownloadPage() = 0;
    // The Prepare thread's results are there (the install folder, the
    // offered languages, the sibling product's offer) for the first page.
    virtual void OnPrepared() = 0;
    // The banner page of the download page, on the Download thread: returns
    // once it has loaded or failed, or the window closes. Empty: none.
    virtual void LoadBanner(const std::wstring& url) = 0;
    // Waits `ms` on the calling thread; a window's own thread handles what
    // is sent to it meanwhile.
    virtual void Pause(int ms) = 0;
    // A box of the window: its result (1 OK, 2 cancel, 8 its close button).
    virtual int AskUser(const std::string& box) = 0;
    // The disk cleaner for the drive of the save folder.
    virtual void RunDiskCleaner(const std::wstring& saveFolder) = 0;
    // The host's main window (fork mode) still exists and is of class "PYM".
    virtual bool IsHostWindowAlive(int window) = 0;
    // One line of the flow's own record: what happened, a task id (or the
    // download share), and up to two numbers.
    virtual void Note(const std::string& what, int id, int64_t a, int64_t b) = 0;

protected:
    ~FlowWindow() = default;
};

// What the user chose (or the driver chooses for them).
struct FlowChoices {
    std::wstring language;     // a display name of the list; empty: the current one
    std::wstring installPath;  // empty: the default install root
    bool extInstall = true;    // the sibling product's option, when offered
};

class InstallFlow : public PymNotifyHandler {
public:
    static constexpr int kRetryBudget = 8;
    static constexpr int kInstallPassMs = 1000;
    static constexpr int kPrepareWaitStepMs = 500;
    static constexpr int kInstallClickWaitMs = 5000;

    InstallFlow(PymMgr& mgr, LangMgr& lang, FlowWindow& window, SensorsMgr& sensors, InstallStats& stats);
    ~InstallFlow();
    InstallFlow(const InstallFlow&) = delete;
    InstallFlow& operator=(const InstallFlow&) = delete;

    // Runs each thread's work of the flow (the program's crash path for an
    // exception leaving it); before Start. Empty: the work itself.
    using ThreadGuard = std::function<void(const std::function<void()>& work)>;
    void SetThreadGuard(ThreadGuard guard) { m_threadGuard = std::move(guard); }

    // The Install thread's pass (tests make it shorter).
    void SetInstallPassMs(int ms) { m_installPassMs = ms; }

    void Start(const FlowChoices& choices);
    // `checks` (when given) run after the wait for Prepare; false stops the
    // click there.
    void ClickInstall(const std::function<bool()>& checks = nullptr);
    void OnInstallSuccess();
    void ClickRun();
    // The exit message: closing set, then the clean-up; once.
    void Close();
    // Waits for the flow's threads (after Close).
    void Join();

    bool IsClosing() const { return m_nClosing.load() != 0; }
    // Waits up to `ms` for the Prepare thread's end (the window's Pause
    // between looks); true when it has ended.
    bool WaitPrepared(int ms);
    // "Exit" of the tray menu was chosen: a later final failure ends the run.
    void SetTrayExit() { m_bTrayExit = true; }
    // The sibling product's option as the user left it; before the download
    // starts (the Install click, the main thread).
    void SetExtInstall(bool agreed) { m_choices.extInstall = agreed; }
    // The language the first page's list showed when it was filled.
    void SetStartLanguage(const std::wstring& name);
    int RetryCount() const;
    int DownPercent() const { return m_usDownPercent.load(); }

    // ---- PymNotifyHandler
    void OnProgress(int64_t totalBytes, int64_t downloadedBytes, int taskCount, int startedCount) override;
    void OnFinished(Task& task, int result) override;
    void OnInstall(Task& task, int code) override;

private:
    void Prepare();
    void Download();
    void Install();
    void BeginDownload();
    // Closetype set, then the exit posted; nothing once closing has begun
    // (a cancellation the closing caused changes no close type).
    void Exit(int closeType);
    // The budget is spent: the failed page, or the forked copy's end.
    void GiveUp();
    // Takes a retry from the budget for the task; false when it is spent.
    bool TakeRetry(Task& task, bool install);

    PymMgr& m_mgr;
    LangMgr& m_lang;
    FlowWindow& m_window;
    SensorsMgr& m_sensors;
    InstallStats& m_stats;
    FlowChoices m_choices;
    mutable std::mutex m_startLangLock;
    std::wstring m_strStartLang;
    int m_installPassMs = kInstallPassMs;

    std::atomic<int> m_nClosing{0};
    std::atomic<uint16_t> m_usDownPercent{0};
    std::atomic<bool> m_bTrayExit{false};
    std::atomic<bool> m_bPrepared{false};
    std::atomic<bool> m_bFailedPage{false};

    std::mutex m_threadLock;  // the threads and whether a download runs
    void RunGuarded(const std::function<void()>& work) const;

    ThreadGuard m_threadGuard;
    std::thread m_prepareThread, m_installThread;
    std::vector<std::thread> m_downloadThreads;
    bool m_bDownloading = false;
    bool m_bInstallStarted = false;

    mutable std::mutex m_retryLock;
    std::vector<int> m_retryIds;
    int m_nRetryCount = 0;
    std::once_flag m_closeOnce;
};
