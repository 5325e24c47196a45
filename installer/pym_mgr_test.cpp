// The manager object: accessors, the install roots, the analytics set-up,
// and its lifetime with a recording engine and with the real one.
#include "installer/pym_mgr.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "downloader/downloader_manager.h"
#include "downloader/multi_downloader.h"
#include "installer/testing/mgr_test_support.h"

namespace {

using mgr_test::Contains;
using mgr_test::MgrTest;
using mgr_test::ProductXml;
using namespace std::chrono_literals;

TEST_F(MgrTest, AccessorsBeforeAndAfterTheServer) {
    const auto mgr = Loaded(ProductXml(Base(), "valid",
                                       "<UserAgreementUrl>https://h/local-agreement.html</UserAgreementUrl>"
                                       "<PrivacyAgreementUrl>https://h/local-privacy.html</PrivacyAgreementUrl>"));
    EXPECT_EQ(mgr->GetProductName(), L"Salvadex");
    EXPECT_EQ(mgr->GetUserAgreementUrl(), L"https://h/local-agreement.html");
    EXPECT_EQ(mgr->GetPrivacyAgreementUrl(), L"https://h/local-privacy.html");
    EXPECT_EQ(mgr->GetProductVersion(), L"");
    EXPECT_EQ(mgr->GetPymVersion(true), L"3.1.4.27");
    EXPECT_EQ(mgr->GetPymVersion(false), L"3.1.4");
    ASSERT_TRUE(mgr->LoadServerXml());
    EXPECT_EQ(mgr->GetUserAgreementUrl(), Utf8ToWide(Base()) + L"/pages/agreement.html");
    EXPECT_EQ(mgr->GetPrivacyAgreementUrl(), Utf8ToWide(Base()) + L"/pages/privacy.html");

    machine.hasProgramVersion = false;
    EXPECT_EQ(mgr->GetPymVersion(true), L"3.0.5");
}

TEST_F(MgrTest, SelectLangTakesOnlyOfferedLanguages) {
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    mgr->SetSelectLang(L"Deutsch");
    EXPECT_EQ(mgr->GetSelectLang(), L"Deutsch");
    const size_t lines = webapi_test::Count(log.Text(), "set select lang");
    mgr->SetSelectLang(L"");
    EXPECT_EQ(mgr->GetSelectLang(), L"Deutsch");
    EXPECT_EQ(webapi_test::Count(log.Text(), "set select lang"), lines);  // no line for an empty value
    mgr->SetSelectLang(L"Klingon");
    EXPECT_EQ(mgr->GetSelectLang(), L"Deutsch");
    EXPECT_TRUE(Contains(log.Text(), "[WARN] select lang=[Klingon] is not offered, ignored."));
    mgr->StoreSelectLang(L"日本語");
    EXPECT_EQ(mgr->GetSelectLang(), L"日本語");
    mgr->StoreSelectLang(L"../x");
    EXPECT_EQ(mgr->GetSelectLang(), L"日本語");
}

TEST_F(MgrTest, InstallRoots) {
    struct Case {
        const char* what;
        std::string custom;  // CustomInstallPath
        const char* scenario;
        std::wstring installedPath;
        std::wstring root;
    };
    const Case cases[] = {
        {"placeholder in capitals", "%LOCALAPPDATA%", "valid", L"", L"C:\\Users\\ana\\AppData\\Local\\"},
        {"placeholder with a folder", "%localappdata%\\Apps", "valid", L"D:\\Apps\\Brantivo\\Salvadex\\",
         L"D:\\Apps\\"},
        {"missing drive, product installed", "Q:\\Apps\\", "valid", L"D:\\Apps\\Brantivo\\Salvadex\\", L"D:\\Apps\\"},
        {"missing drive, nothing installed", "Q:\\Apps\\", "valid", L"", L""},
        {"a drive that exists", "D:\\Local\\", "valid", L"", L"D:\\Local\\"},
        {"without its closing backslash", "D:\\Local", "valid", L"", L"D:\\Local\\"},
        {"the server's root wins", "D:\\Local\\", "customroot", L"", L"E:\\Server\\"},
        {"installed without the brand", "", "valid", L"D:\\Apps\\Salvadex\\", L""},
        {"installed under a hostile path", "", "valid", L"D:\\A\"pps\\Brantivo\\Salvadex\\", L""},
    };
    machine.shellLocalAppData = L"C:\\Users\\ana\\AppData\\Local";
    for (const Case& c : cases) {
        machine.installedProducts.clear();
        if (!c.installedPath.empty()) machine.installedProducts.push_back({L"Brantivo", 1021, c.installedPath});
        const std::string extra = c.custom.empty() ? "" : "<CustomInstallPath>" + c.custom + "</CustomInstallPath>";
        const auto mgr = Loaded(ProductXml(Base(), c.scenario, extra));
        mgr->LoadServerXml();
        EXPECT_EQ(mgr->GetDefaultInstallRoot(), c.root) << c.what;
        mgr->BuildProductAndDepentTask();
        const std::wstring root = c.root.empty() ? L"C:\\Program Files\\" : c.root;
        EXPECT_EQ(mgr->GetProgramFilesDir(), root) << c.what;
        // Without a chosen folder the product goes under the root.
        mgr->BuildInstallPara(L"ENG");
        EXPECT_EQ(mgr_test::TaskOf(*mgr, 1021).wstrInstallFolder, root + L"Brantivo\\Salvadex\\") << c.what;
    }
}

TEST_F(MgrTest, AnalyticsSetUpAndALanguageChange) {
    settings::Set("analytics.server1", "http://127.0.0.1:1");  // nothing answers: the records stay staged
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    ASSERT_TRUE(mgr->LoadServerXml());
    mgr->SetSelectLang(L"Deutsch");
    mgr->InitAnalytics("UA_Pym_Web", "UA-Pym-Web");
    ASSERT_TRUE(sensors.Inited());
    sensors.TrackEvent("downloader_web", "page", "first");
    // The user picks another language; the identity the machine gives now
    // is another one, but the wrapper keeps its servers and distinct id.
    mgr->StoreSelectLang(L"Français");
    machine.clientSign = L"{another}";
    mgr->InitAnalytics("UA_Pym_Web", "UA-Pym-Web");
    sensors.TrackEvent("downloader_web", "page", "second");
    sensors.Shutdown(3000);

    std::map<std::string, nlohmann::json> byPage;
    std::string staged = testing_support::ReadFileBytes(dir.Path() + L"pym_sensors");
    for (size_t start = 0, end; start < staged.size(); start = end + 1) {
        end = staged.find('\n', start);
        if (end == std::string::npos) end = staged.size();
        const nlohmann::json record = nlohmann::json::parse(staged.substr(start, end - start), nullptr, false);
        if (record.is_object() && record.value("event", "") == "downloader_web") {
            byPage[record["properties"].value("page", "")] = record;
        }
    }
    ASSERT_EQ(byPage.size(), 2u) << staged;
    for (const auto& entry : byPage) {
        const nlohmann::json& props = entry.second["properties"];
        EXPECT_EQ(entry.second.value("distinct_id", ""), WideToUtf8(mgr_test::kClientSign)) << entry.first;
        EXPECT_EQ(props.value("tid", ""), "UA-Pym-Web");
        EXPECT_EQ(props.value("downloader_ver", ""), "3.1.4.27");
        EXPECT_EQ(props.value("scene_code", ""), "sdx_home");
        EXPECT_EQ(props.value("pid", 0), 1021);
        EXPECT_EQ(props.value("pver", ""), "3.2.1");
        EXPECT_EQ(props.value("psource", ""), "web");
        EXPECT_EQ(props.value("pbrand", ""), "Brantivo");
    }
    // Records take the super properties when the sender builds them: the
    // second set-up's language is on the record after it.
    EXPECT_EQ(byPage["second"]["properties"].value("plang", ""), "FRA");
}

// ------------------------------------------------------------ lifetime

// An engine that writes down what it is asked, into a list that outlives it.
class RecordingEngine : public ns_ZEB::IDownloaderManager {
public:
    explicit RecordingEngine(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
    ~RecordingEngine() override { m_calls->push_back("destroyed"); }
    bool StopTask(int) override { return Note("stop"); }
    bool ResumeTask(int) override { return Note("resume"); }
    int AddTask(const wchar_t*, const std::wstring&, const std::wstring&, int id, const std::wstring&,
                const std::wstring&, int) override {
        Note("add " + std::to_string(id));
        return 0;
    }
    bool RemoveTask(int id) override { return Note("remove " + std::to_string(id)); }
    bool GetTaskInfo(int, ns_ZEB::TaskInfo*) override { return false; }
    bool RemoveTaskIfExists(int) override { return false; }
    bool Uninit() override { return Note("uninit"); }
    void SetNotifyWindow(void*, int) override { Note("window"); }
    void SetCallBack(ns_ZEB::IDownloaderManagerCallBack* callback) override {
        Note(callback != nullptr ? "callback" : "no callback");
    }
    std::wstring GetVersion() override { return L""; }

private:
    bool Note(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls->push_back(call);
        return true;
    }
    std::mutex m_lock;  // the window's threads call side by side
    std::shared_ptr<std::vector<std::string>> m_calls;
};

class CountingHandler : public PymNotifyHandler {
public:
    void OnFinished(Task&, int) override { ++calls; }
    void OnProgress(int64_t, int64_t, int, int) override { ++calls; }
    void OnInstall(Task&, int) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST_F(MgrTest, ShutdownRemovesTheTasksThenEndsTheEngineAndCallsNothingAfter) {
    auto calls = std::make_shared<std::vector<std::string>>();
    CountingHandler handler;
    {
        PymMgr mgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(new RecordingEngine(calls)), &sensors, &stats);
        mgr.SetNotifyHandler(&handler);
        ASSERT_TRUE(mgr.LoadLocalXmlFrom(ProductXml(Base(), "valid")));
        mgr.PrepareDown();
        EXPECT_NE(mgr.GetDownloader(), nullptr);
        mgr.Shutdown();
        EXPECT_TRUE(mgr.IsShutDown());
        EXPECT_EQ(mgr.GetDownloader(), nullptr);
        EXPECT_EQ(*calls, std::vector<std::string>({"callback", "remove 9876", "remove 1021", "remove 2201",
                                                    "remove 2202", "uninit", "destroyed"}));
        mgr.Shutdown();              // once only
        mgr.OnTaskFailed(1021, 13);  // a late notification reaches no window
    }
    EXPECT_EQ(calls->size(), 7u);  // the destructor called out to nothing
    EXPECT_EQ(handler.calls.load(), 0);
    EXPECT_TRUE(Contains(log.Text(), "[INFO] manager shut down, tasks=[4]."));
}

// The window's threads: each loops over its call until `end` has run on
// this thread and each has gone on for some more rounds.
void CallsAround(const std::vector<std::function<void()>>& calls, const std::function<void()>& end) {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> window;
    for (const std::function<void()>& call : calls) {
        window.emplace_back([&call, &stop, &rounds] {
            while (!stop.load()) {
                call();
                ++rounds;
            }
        });
    }
    while (rounds.load() < 30) std::this_thread::yield();
    end();
    const int atEnd = rounds.load();
    while (rounds.load() < atEnd + 30) std::this_thread::yield();
    stop = true;
    for (std::thread& thread : window) thread.join();
}

TEST_F(MgrTest, ConcurrentWindowCallsDuringTheShutdownNeverReachTheEndedEngine) {
    auto calls = std::make_shared<std::vector<std::string>>();
    PymMgr mgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(new RecordingEngine(calls)), &sensors, &stats);
    ASSERT_TRUE(mgr.LoadLocalXmlFrom(ProductXml(Base(), "valid")));
    mgr.PrepareDown();
    // The window's threads go on asking while the window closes.
    CallsAround({[&mgr] { mgr.StartDownTask(kTaskProduct); }, [&mgr] { mgr.RestartTask(1021); },
                 [&mgr] { mgr.RemoveAllTasks(); }},
                [&mgr] { mgr.Shutdown(); });

    ASSERT_GE(calls->size(), 3u);
    EXPECT_EQ(calls->back(), "destroyed");
    EXPECT_EQ((*calls)[calls->size() - 2], "uninit");
    EXPECT_GT(mgr.CallsAfterShutdown(), 0);
}

TEST_F(MgrTest, HandOversRacingTheClosingAreRemovedByItOrNeverMade) {
    auto calls = std::make_shared<std::vector<std::string>>();
    PymMgr mgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(new RecordingEngine(calls)), &sensors, &stats);
    ASSERT_TRUE(mgr.LoadLocalXmlFrom(ProductXml(Base(), "valid")));
    mgr.PrepareDown();
    // The Download and Install threads hand tasks over while the window
    // closes.
    CallsAround({[&mgr] { mgr.StartDownTask(kTaskProduct); }, [&mgr] { mgr.RestartTask(1021); }},
                [&mgr] { mgr.RemoveAllTasks(); });
    const std::vector<std::string> seen = *calls;
    // The closing's removal of the product is the last the engine heard of it.
    size_t lastAdd = 0, lastRemove = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == "add 1021") lastAdd = i + 1;
        if (seen[i] == "remove 1021") lastRemove = i + 1;
    }
    EXPECT_GT(lastAdd, 0u);
    EXPECT_GT(lastRemove, lastAdd);
    mgr.Shutdown();
}

TEST_F(MgrTest, DestructionWithoutShutdownShutsDown) {
    auto calls = std::make_shared<std::vector<std::string>>();
    { PymMgr mgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(new RecordingEngine(calls)), &sensors, &stats); }
    EXPECT_EQ(*calls, std::vector<std::string>({"callback", "uninit", "destroyed"}));
    PymMgr without(machine, nullptr, &sensors, &stats);  // no engine: nothing to end
    without.Shutdown();
}

TEST_F(MgrTest, ConcurrentShutdownJoinsARunningDownload) {
    PymMgr mgr(
        machine,
        std::unique_ptr<ns_ZEB::IDownloaderManager>(new ns_ZEB::DownloaderManager(ns_ZEB::MultiDownloaderFactory())),
        &sensors, &stats);
    CountingHandler handler;
    mgr.SetNotifyHandler(&handler);
    const std::string url = server.Url("http", "/files?size=33554432&chunk=65536&chunk_ms=20&name=/slow.bin");
    mgr.GetDownloader()->AddTask(Utf8ToWide(url).c_str(), dir.Path(), L"", 77, L"", L"", 0);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (RequestsTo("/files").size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(RequestsTo("/files").size(), 2u);  // the size probe and a range transfer at least
    mgr.Shutdown();
    EXPECT_EQ(mgr.GetDownloader(), nullptr);
    EXPECT_EQ(handler.calls.load(), 0);  // task 77 is none of the manager's: nothing reaches the window
    const size_t after = server.Requests().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.Requests().size(), after);  // nothing of the engine runs any more
}

}  // namespace
