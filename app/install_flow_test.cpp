// The window's part of an installation natively: a manager over a scripted
// engine and a machine of facts, the flow's threads, and a window that
// answers its messages on the test's thread. The whole run to the product's
// start and the pages, the retry budget of 8 (the ninth failure is final),
// an optional item that fails, a cancelled product, a full disk, closing
// during the download, and the forked copy's end.
#include "app/install_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <thread>

#include "installer/testing/install_test_support.h"

namespace {

using mgr_test::Contains;
using mgr_test::ProductXml;
using mgr_test::ValidPackageOf;
using namespace std::chrono_literals;

// The window: posted messages wait in a queue for the test's thread.
class TestWindow : public FlowWindow {
public:
    explicit TestWindow(InstallStats& stats) : m_stats(stats) {}
    void PostInstallSuccess() override { Post("success"); }
    void PostExit() override {
        Note("exit posted", 0, 0, 0);
        Post("exit");
    }
    void ShowFailedPage() override {
        Note("failed page", 0, 0, 0);
        // The user closes the failed page.
        m_stats.SetInt("closetype", 9);
        Post("exit");
    }
    void ShowFirstPage() override {
        Note("first page", 0, 0, 0);
        // The user closes the first page.
        m_stats.SetInt("closetype", 3);
        Post("exit");
    }
    int AskUser(const std::string& box) override {
        Note("box " + box, 0, 0, 0);
        return 2;
    }
    void ShowDownloadPage() override { Note("download page", 0, 0, 0); }
    void LoadBanner(const std::wstring&) override {}
    void OnPrepared() override { Note("prepared for the page", 0, 0, 0); }
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void RunDiskCleaner(const std::wstring&) override { Note("cleaner", 0, 0, 0); }
    bool IsHostWindowAlive(int window) override { return hostAlive && window == 1312; }
    void Note(const std::string& what, int id, int64_t a, int64_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.push_back(what + " " + std::to_string(id) + " " + std::to_string(a));
    }

    // Answers the messages until the exit (true) or the time is up.
    bool RunUntilExit(InstallFlow& flow, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::string message;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                if (!m_changed.wait_until(guard, until, [this] { return !m_queue.empty(); })) return false;
                message = m_queue.front();
                m_queue.pop_front();
            }
            if (message == "success") {
                flow.OnInstallSuccess();
                if (clickRun) flow.ClickRun();
            } else if (message == "exit") {
                flow.Close();
                return true;
            }
        }
    }
    std::vector<std::string> Notes(const std::string& prefix) const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        for (const std::string& n : m_notes) {
            if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
        }
        return out;
    }

    // Forgets the notes and messages of an earlier run.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.clear();
        m_queue.clear();
    }

    bool hostAlive = false;
    bool clickRun = true;

private:
    void Post(const std::string& message) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(message);
        m_changed.notify_all();
    }
    InstallStats& m_stats;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::vector<std::string> m_notes;
};

class FlowTest : public mgr_test::MgrTest {
protected:
    void Make(const std::string& productXml, bool fork = false) {
        engine = new ScriptedEngine(machine);
        mgr.reset(new PymMgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(engine), &sensors, &stats));
        mgr->SetFork(fork);
        ASSERT_TRUE(mgr->LoadLocalXmlFrom(productXml)) << log.Text();
        mgr->ReadRunConfig();
        mgr->SetMainWindow(1312);
        flow.reset(new InstallFlow(*mgr, lang, window, sensors, stats));
        flow->SetInstallPassMs(20);
        mgr->SetNotifyHandler(flow.get());
        for (int id : {DotNetTaskId, 1021, 2201, 2202, SiblingProductId})
            engine->Plan(id, {ScriptedEngine::Arrive(ValidPackageOf(id))});
    }
    // The product installer's exit codes in order; the last repeats.
    void ProductExits(std::vector<int> codes) {
        auto runs = std::make_shared<size_t>(0);
        machine.installerExit = [codes, runs](const FakePlatform::InstallerCall& call) {
            if (call.package.find(L"salvadex_setup") == std::wstring::npos) return 0;
            const size_t n = (*runs)++;
            return codes[std::min(n, codes.size() - 1)];
        };
    }
    // Start, the Install click, and the window's messages to the exit; the
    // flow's threads joined.
    void Run(bool clickInstall = true) {
        flow->Start(FlowChoices());
        if (clickInstall) flow->ClickInstall();
        ASSERT_TRUE(window.RunUntilExit(*flow, 60s)) << log.Text();
        flow->Join();
    }
    // After the flow: the manager shut down, and nothing of the flow came
    // later.
    void ShutDown() {
        mgr->Shutdown();
        engine = nullptr;
        EXPECT_EQ(mgr->CallsAfterShutdown(), 0);
    }
    size_t ProductRuns() const {
        size_t n = 0;
        for (const FakePlatform::InstallerCall& c : machine.InstallerCalls())
            n += c.package.find(L"salvadex_setup") != std::wstring::npos ? 1 : 0;
        return n;
    }
    nlohmann::json TrackRecord() const {
        const std::vector<standin::SeenRequest> posts = RequestsTo("/rest/v2/downloader/track");
        EXPECT_EQ(posts.size(), 1u);
        return posts.empty() ? nlohmann::json() : nlohmann::json::parse(posts.back().body, nullptr, false);
    }
    void BudgetSpent(bool downloadFailsFirst, size_t productRuns) {
        Make(ProductXml(Base(), "nojump"));
        if (downloadFailsFirst) {
            engine->Plan(1021, {ScriptedEngine::Fail(3), ScriptedEngine::Arrive(ValidPackageOf(1021))});
        }
        ProductExits({3});
        Run();
        ShutDown();
        EXPECT_EQ(flow->RetryCount(), InstallFlow::kRetryBudget);
        EXPECT_EQ(ProductRuns(), productRuns);
        EXPECT_EQ(window.Notes("failed page").size(), 1u);
        EXPECT_EQ(window.Notes("retry").size(), 8u);
        EXPECT_EQ(stats.GetString("closetype"), "9");
        EXPECT_TRUE(machine.ShellStarts().empty());
        // The first error of each code uploaded the logs, once.
        std::vector<std::string> remarks;
        for (const standin::SeenRequest& r : RequestsTo("/v1/product/logs/report"))
            remarks.push_back(nlohmann::json::parse(r.body, nullptr, false).value("remark", ""));
        EXPECT_EQ(remarks, downloadFailsFirst ? std::vector<std::string>({"download err=3", "install err=3"})
                                              : std::vector<std::string>({"install err=3"}))
            << log.Text();
    }
    void ForkedCopy(bool hostAlive) {
        Make(ProductXml(Base(), "valid"), true);
        mgr->SetHostHwnd(1312);
        mgr->SetSelectLang(L"Bahasa Indonesia");
        machine.siblingExe = L"C:\\Program Files (x86)\\Brantivo\\Mosaic Hub\\MosaicHub.exe";
        window.hostAlive = hostAlive;
        Run(false);  // the copy starts its download without a click
        ShutDown();
        // The .NET Framework (the copy checks it too) and the sibling.
        const std::vector<FakePlatform::InstallerCall> calls = machine.InstallerCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(Contains(WideToUtf8(calls[1].package), "mosaichub_setup_x64.exe"));
        EXPECT_TRUE(Contains(WideToUtf8(calls[1].parameters), " /NOTRUN /HOSTINFOPATH=\""));
        EXPECT_EQ(stats.GetString("closetype"), "0");
        const std::vector<ShellStart> starts = machine.ShellStarts();
        if (hostAlive) {
            EXPECT_TRUE(starts.empty());
        } else {
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0].file, machine.siblingExe);
            EXPECT_EQ(starts[0].parameters, L"-startmodel:floatmode");
        }
        EXPECT_TRUE(machine.HiddenStarts().empty());  // a copy starts no copy
    }

    LangMgr lang{LocaleIds{0x0409, 0x0409}};
    TestWindow window{stats};
    ScriptedEngine* engine = nullptr;  // owned by the manager
    std::unique_ptr<PymMgr> mgr;
    std::unique_ptr<InstallFlow> flow;
};

TEST_F(FlowTest, TheWholeRunEndsWithTheProductAndThePages) {
    Make(ProductXml(Base(), "valid"));
    machine.preferredBrowser = L"C:\\B\\chrome.exe";
    Run();
    ShutDown();
    EXPECT_EQ(machine.InstallerCalls().size(), 4u);
    EXPECT_EQ(flow->RetryCount(), 0);
    EXPECT_EQ(flow->DownPercent(), 70);
    EXPECT_EQ(window.Notes("install success").size(), 1u);
    EXPECT_TRUE(window.Notes("failed page").empty());
    // The product, then its pages.
    const std::vector<ShellStart> starts = machine.ShellStarts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].file, L"C:\\Windows\\explorer.exe");
    EXPECT_TRUE(Contains(WideToUtf8(starts[1].parameters), "/pages/welcome.html?client_sign="));
    EXPECT_TRUE(Contains(WideToUtf8(starts[2].parameters), "/pages/thanks.html?client_sign="));
    EXPECT_EQ(stats.GetString("closetype"), "0");
    EXPECT_FALSE(machine.HasFile(mgr->GetRunConfigPath()));  // everything is installed
    const nlohmann::json record = TrackRecord();
    EXPECT_EQ(record.value("closetype", ""), "0");
    EXPECT_EQ(record.value("installstatus", ""), "3");
    EXPECT_EQ(record.value("downstatus", ""), "3");
    EXPECT_EQ(record.value("selectlang", ""), "ENG");
    EXPECT_EQ(record.value("isjoinexp", ""), "1");
    // The fork was agreed and every task settled: one hidden copy.
    EXPECT_EQ(machine.HiddenStarts().size(), 1u);
}

TEST_F(FlowTest, TheNinthInstallFailureSpendsTheBudget) { BudgetSpent(false, 9); }

TEST_F(FlowTest, ADownloadFailureAndEightInstallFailuresSpendTheBudget) { BudgetSpent(true, 8); }

TEST_F(FlowTest, AnOptionalItemThatFailsLeavesTheRunToItsEnd) {
    Make(ProductXml(Base(), "valid"));
    engine->Plan(2202, {ScriptedEngine::Fail(3)});
    Run();
    ShutDown();
    EXPECT_EQ(flow->RetryCount(), 0);
    EXPECT_EQ(window.Notes("finished 2202 0").size(), 1u);
    EXPECT_EQ(window.Notes("install success").size(), 1u);
    EXPECT_EQ(machine.InstallerCalls().size(), 3u);
    EXPECT_EQ(stats.GetString("closetype"), "0");
}

TEST_F(FlowTest, ARefusalThatCannotChangeIsFinalAtOnce) {
    struct Case {
        const char* what;
        std::string url;
        int result;
    };
    const Case cases[] = {
        {"no download url", "", kResultNoDownloadUrl},
        {"no digest over plain http", server.Url("http", "/pkg/valid/salvadex_local_x64.exe"), kResultNoDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + c.url +
                                 "</Url_Down><Md5></Md5></Downurl_x64>";
        window.Clear();
        stats.SetString("closetype", L"");
        const size_t before = RequestsTo("/v1/product/logs/report").size();
        Make(ProductXml(Base(), "valid", "", "", lead));
        Run();
        ShutDown();
        // One refusal, no retry, the failed page.
        EXPECT_EQ(flow->RetryCount(), 0);
        EXPECT_TRUE(window.Notes("retry").empty());
        EXPECT_EQ(window.Notes("finished 1021 " + std::to_string(c.result)).size(), 1u);
        EXPECT_EQ(window.Notes("failed page").size(), 1u);
        EXPECT_EQ(stats.GetString("closetype"), "9");
        EXPECT_EQ(ProductRuns(), 0u);
        EXPECT_EQ(RequestsTo("/v1/product/logs/report").size(), before + 1);  // the first error of its kind
        EXPECT_TRUE(Contains(log.Text(), "is final, no retry."));
    }
    // An optional item refused so is skipped as a failed one: the run ends.
    window.Clear();
    const std::string plain = server.Url("http", "/pkg/valid/extra_setup.exe");
    const std::string item =
        "<item><ProductID>2300</ProductID><ProductName>Brantivo Extra</ProductName>"
        "<ProductExe>Extra.exe</ProductExe><Url_Down>" +
        plain + "</Url_Down><Url_Downx64>" + plain + "</Url_Downx64><ForceInstall>false</ForceInstall></item>";
    Make(ProductXml(Base(), "valid", "", item));
    Run();
    ShutDown();
    EXPECT_EQ(window.Notes("finished 2300 0").size(), 1u);
    EXPECT_EQ(flow->RetryCount(), 0);
    EXPECT_EQ(window.Notes("install success").size(), 1u);
    EXPECT_EQ(stats.GetString("closetype"), "0");
}

TEST_F(FlowTest, ACancelledProductDownloadEndsTheRun) {
    Make(ProductXml(Base(), "valid"));
    engine->Plan(1021, {ScriptedEngine::Fail(13)});
    Run();
    ShutDown();
    EXPECT_EQ(stats.GetString("closetype"), "11");
    EXPECT_EQ(flow->RetryCount(), 0);
    EXPECT_TRUE(window.Notes("failed page").empty());
}

TEST_F(FlowTest, AFullDiskMovesTheTaskToTheLargestDrive) {
    Make(ProductXml(Base(), "valid"));
    engine->Plan(1021, {ScriptedEngine::Fail(10), ScriptedEngine::Arrive(ValidPackageOf(1021))});
    Run();
    std::vector<std::wstring> folders;
    for (const ScriptedEngine::Added& a : engine->Adds()) {
        if (a.id == 1021) folders.push_back(a.folder);
    }
    ShutDown();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].substr(0, 3), L"D:\\");  // the fixed drive with the most free space
    EXPECT_EQ(flow->RetryCount(), 1);
    EXPECT_TRUE(window.Notes("box").empty());
    EXPECT_EQ(stats.GetString("closetype"), "0");
}

TEST_F(FlowTest, ClosingDuringTheDownloadReportsNoFailure) {
    Make(ProductXml(Base(), "valid"));
    engine->Plan(1021, {ScriptedEngine::Hang()});
    flow->Start(FlowChoices());
    flow->ClickInstall();
    // The product's download runs (it was handed over and reported).
    const auto productRuns = [this] {
        for (const ScriptedEngine::Added& a : engine->Adds()) {
            if (a.id == 1021) return window.Notes("progress").size() >= 4;
        }
        return false;
    };
    for (int i = 0; i < 1000 && !productRuns(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(productRuns());
    // The window's close on the download page: the exit message.
    window.PostExit();
    ASSERT_TRUE(window.RunUntilExit(*flow, 30s));
    flow->Join();
    ShutDown();
    for (const std::string& n : window.Notes("finished")) EXPECT_TRUE(Contains(n, " 0")) << n;
    EXPECT_TRUE(window.Notes("failed page").empty());
    EXPECT_TRUE(RequestsTo("/v1/product/logs").empty());
    Task product;
    ASSERT_TRUE(mgr->GetTask(1021, &product));
    EXPECT_EQ(product.nDownError, 13);
    EXPECT_TRUE(machine.HiddenStarts().empty());
    EXPECT_TRUE(machine.HasFile(mgr->GetRunConfigPath()));  // the next start resumes
}

TEST_F(FlowTest, AClosingDuringAnInstallerStartsNoFurtherInstaller) {
    Make(ProductXml(Base(), "valid"));
    // The window closes while the .NET installer runs; it ends after the
    // exit clean-up.
    machine.installerExit = [this](const FakePlatform::InstallerCall& call) {
        if (call.package.find(L"ndp462") == std::wstring::npos) return 0;
        window.PostExit();
        for (int i = 0; i < 3000 && window.Notes("closed").empty(); ++i) std::this_thread::sleep_for(10ms);
        return 0;
    };
    Run();
    ShutDown();
    ASSERT_EQ(window.Notes("closed").size(), 1u);
    const std::vector<FakePlatform::InstallerCall> calls = machine.InstallerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Contains(WideToUtf8(calls[0].package), "ndp462-web.exe"));
    EXPECT_TRUE(window.Notes("install success").empty());
    // The next start resumes; the record told what was so at the close.
    EXPECT_TRUE(machine.HasFile(mgr->GetRunConfigPath()));
    const nlohmann::json record = TrackRecord();
    EXPECT_EQ(record.value("installstatus", ""), "0");
    EXPECT_EQ(mgr_test::TaskOf(*mgr, 1021).nInstallState, kTaskNone);
}

TEST_F(FlowTest, AResumedRunWhoseFolderIsRefusedEndsOnTheFirstPage) {
    Make(ProductXml(Base(), "valid"));
    // The run configuration of an earlier run names a folder that has
    // become unwritable since.
    machine.folders.insert(L"D:\\Apps\\");
    RunConfig earlier;
    earlier.Status = L"1";
    earlier.InstallPath = L"D:\\Apps\\";
    machine.PutFile(mgr->GetRunConfigPath(), RunConfigDocument(earlier));
    mgr->ReadRunConfig();
    ASSERT_TRUE(mgr->IsResume());
    machine.unwritable.insert(L"D:\\Apps\\");
    Run(false);  // a resumed run starts its download without a click
    EXPECT_TRUE(engine->Adds().empty());
    ShutDown();
    EXPECT_EQ(window.Notes("first page").size(), 1u);
    EXPECT_EQ(stats.GetString("closetype"), "3");
    EXPECT_TRUE(machine.InstallerCalls().empty());
    EXPECT_FALSE(machine.HasFile(mgr->GetRunConfigPath()));  // the next start does not resume
    EXPECT_TRUE(Contains(log.Text(), "[WARN] PymWnd Download, stop resume."));
}

// The window's checks run after the wait for Prepare: a refusal stops the
// click before anything starts, a later click whose checks pass installs;
// each of the flow's threads runs its work through the guard.
TEST_F(FlowTest, RefusingChecksStopTheClickAndEveryThreadRunsGuarded) {
    Make(ProductXml(Base(), "valid"));
    auto guarded = std::make_shared<std::atomic<int>>(0);
    flow->SetThreadGuard([guarded](const std::function<void()>& work) {
        ++*guarded;
        work();
    });
    flow->Start(FlowChoices());
    bool preparedAtCheck = false;
    flow->ClickInstall([this, &preparedAtCheck] {
        preparedAtCheck = flow->WaitPrepared(0);
        return false;
    });
    EXPECT_TRUE(preparedAtCheck);
    EXPECT_EQ(window.Notes("install checks refused").size(), 1u);
    EXPECT_TRUE(window.Notes("downloading page").empty());
    EXPECT_EQ(stats.GetString("isjoinexp"), "");
    flow->ClickInstall([] { return true; });
    ASSERT_TRUE(window.RunUntilExit(*flow, 60s)) << log.Text();
    flow->Join();
    ShutDown();
    EXPECT_EQ(window.Notes("downloading page").size(), 1u);
    EXPECT_EQ(ProductRuns(), 1u);
    EXPECT_EQ(guarded->load(), 3);  // Prepare, Download, Install
}

TEST_F(FlowTest, AnInstallPassThatThrowsIsLoggedAndThePassesGoOn) {
    Make(ProductXml(Base(), "valid"));
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    machine.installerExit = [thrown](const FakePlatform::InstallerCall& call) {
        if (call.package.find(L"salvadex_setup") != std::wstring::npos && !thrown->exchange(true)) {
            throw std::runtime_error("installer call broke");
        }
        return 0;
    };
    flow->Start(FlowChoices());
    flow->ClickInstall();
    for (int i = 0; i < 1000 && !Contains(log.Text(), "a pass failed"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] PymWnd Install, a pass failed: installer call broke")) << log.Text();
    // The thread lives on, pass after pass, until the window closes.
    std::this_thread::sleep_for(200ms);
    window.PostExit();
    ASSERT_TRUE(window.RunUntilExit(*flow, 30s));
    flow->Join();
    ShutDown();
    EXPECT_EQ(window.Notes("closed").size(), 1u);
}

TEST_F(FlowTest, TrayExitThenASpentBudgetEndsTheRunUnseen) {
    Make(ProductXml(Base(), "nojump"));
    ProductExits({3});
    // "Exit" of the tray menu during the download hides the window; the
    // final failure then ends the run without the failed page.
    flow->SetTrayExit();
    Run();
    ShutDown();
    EXPECT_EQ(flow->RetryCount(), InstallFlow::kRetryBudget);
    EXPECT_TRUE(window.Notes("failed page").empty());
    EXPECT_EQ(stats.GetString("closetype"), "1");
    EXPECT_EQ(TrackRecord().value("closetype", ""), "1");
}

TEST_F(FlowTest, AResultAfterTheClosingBeganPostsNothingAndKeepsTheCloseType) {
    Make(ProductXml(Base(), "valid"));
    flow->Start(FlowChoices());
    for (int i = 0; i < 1000 && window.Notes("prepared for the page").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(window.Notes("prepared for the page").size(), 1u);
    stats.EnableSend();
    stats.SetInt("closetype", 3);
    window.PostExit();
    ASSERT_TRUE(window.RunUntilExit(*flow, 30s));
    flow->Join();
    const size_t posted = window.Notes("exit posted").size();
    // A cancelled product download reported after the clean-up began.
    Task product;
    ASSERT_TRUE(mgr->GetTask(1021, &product));
    flow->OnFinished(product, ns_ZEB::kResultCancelled);
    EXPECT_EQ(window.Notes("exit posted").size(), posted);
    EXPECT_EQ(stats.GetString("closetype"), "3");
    // The exit clean-up ran once: one record.
    flow->Close();
    ShutDown();
    EXPECT_EQ(window.Notes("closed").size(), 1u);
    EXPECT_EQ(TrackRecord().value("closetype", ""), "3");
}

TEST_F(FlowTest, TheForkedCopyLeavesTheSiblingsStartToALivingHost) { ForkedCopy(true); }

TEST_F(FlowTest, TheForkedCopyStartsTheSiblingWhenTheHostHasGone) { ForkedCopy(false); }

}  // namespace
