// The run configuration file: its document, the reading rules, hostile
// files, the forked copy, and one writer at a time.
#include "installer/run_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installer/testing/mgr_test_support.h"
#include "installer/value_rules.h"

namespace {

using mgr_test::Contains;
using mgr_test::MgrTest;
using mgr_test::ProductXml;

const wchar_t kConfigFolder[] = L"D:\\Brantivo\\Download\\";
const wchar_t kRunConfigFile[] = L"D:\\Brantivo\\Download\\PYM_DOWNTASK_1021.xml";

TEST(RunConfigFile, DocumentLayoutAndRoundTrip) {
    RunConfig config;
    config.Status = L"1";
    config.JoinExp = L"1";
    config.SelectLang = L"Français";
    config.InstallPath = L"D:\\Apps & Tools <x>\\";
    config.AgreeExtInstall = L"";
    config.TmpPackagePath = L"D:\\Brantivo\\Download\\salvadex_setup_x64.exe.~P2S";
    const std::string document = RunConfigDocument(config);
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>", 0), 0u) << document;
    const size_t status = document.find("<Status>1</Status>");
    const size_t join = document.find("<JoinExp>1</JoinExp>");
    const size_t lang = document.find(
        "<SelectLang>Fran\xC3\xA7"
        "ais</SelectLang>");
    const size_t path = document.find("<InstallPath>D:\\Apps &amp; Tools &lt;x&gt;\\</InstallPath>");
    const size_t agree = document.find("<AgreeExtInstall />");
    const size_t partial = document.find("<TmpPackagePath>D:\\Brantivo\\Download\\salvadex_setup_x64.exe.~P2S");
    EXPECT_TRUE(status < join && join < lang && lang < path && path < agree && agree < partial) << document;
    EXPECT_NE(partial, std::string::npos) << document;

    RunConfig back;
    ASSERT_TRUE(ParseRunConfig(document, &back));
    EXPECT_EQ(back.Status, config.Status);
    EXPECT_EQ(back.JoinExp, config.JoinExp);
    EXPECT_EQ(back.SelectLang, config.SelectLang);
    EXPECT_EQ(back.InstallPath, config.InstallPath);
    EXPECT_EQ(back.AgreeExtInstall, L"");
    EXPECT_EQ(back.TmpPackagePath, config.TmpPackagePath);
}

TEST(RunConfigFile, MissingElementsKeepTheirValues) {
    RunConfig config;
    ASSERT_TRUE(ParseRunConfig("<config><Status>1</Status></config>", &config));
    EXPECT_EQ(config.Status, L"1");
    EXPECT_EQ(config.AgreeExtInstall, L"1");
    ASSERT_TRUE(ParseRunConfig("<config><AgreeExtInstall></AgreeExtInstall></config>", &config));
    EXPECT_EQ(config.AgreeExtInstall, L"");  // an empty element stops the fork install
    RunConfig untouched;
    EXPECT_FALSE(ParseRunConfig("<Status>1</Status>", &untouched));
    EXPECT_FALSE(ParseRunConfig("<config><Status>1</config>", &untouched));
    EXPECT_FALSE(ParseRunConfig("\xFF\xFE<config/>", &untouched));
    EXPECT_EQ(untouched.Status, L"0");
}

TEST(RunConfigFile, StatusAndPath) {
    const std::pair<const wchar_t*, bool> statuses[] = {
        {L"1", true},    {L"01", true}, {L" 1", true}, {L"1x", true},           {L"0", false},
        {L"yes", false}, {L"", false},  {L"2", false}, {L"99999999999", false},
    };
    for (const auto& s : statuses) EXPECT_EQ(IsResumeStatus(s.first), s.second) << LogText(s.first);
    EXPECT_EQ(RunConfigPath(kConfigFolder, L"1021"), kRunConfigFile);
    EXPECT_EQ(RunConfigPath(kConfigFolder, L"..\\..\\x"), L"");
    EXPECT_EQ(RunConfigPath(L"", L"1021"), L"");
}

class RunConfigTest : public MgrTest {
protected:
    void SetUp() override {
        MgrTest::SetUp();
        machine.folders.insert(kConfigFolder);
    }
    std::unique_ptr<PymMgr> WithFile(const std::string& bytes) {
        machine.PutFile(kRunConfigFile, bytes);
        return Loaded(ProductXml(Base(), "valid"));
    }
};

TEST_F(RunConfigTest, NoFileNoResume) {
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    EXPECT_FALSE(mgr->IsResume());
    EXPECT_EQ(mgr->GetRunConfig().Status, L"0");
    EXPECT_EQ(mgr->GetAgreeExtInstall(), L"1");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] ReadRunConfig"));
}

TEST_F(RunConfigTest, ResumeAndTheValuesThatPassTheirChecks) {
    machine.folders.insert(L"D:\\Apps\\");
    const auto mgr = WithFile(
        "<?xml version=\"1.0\"?><config><Status>1</Status><JoinExp>1</JoinExp><SelectLang>Deutsch</SelectLang>"
        "<InstallPath>D:\\Apps\\</InstallPath><AgreeExtInstall></AgreeExtInstall>"
        "<TmpPackagePath>D:\\Brantivo\\Download\\salvadex_setup_x64.exe.~P2S</TmpPackagePath></config>");
    EXPECT_TRUE(mgr->IsResume());
    EXPECT_EQ(mgr->GetSelectLang(), L"Deutsch");
    EXPECT_EQ(mgr->GetInstallPath(), L"D:\\Apps\\");
    EXPECT_EQ(mgr->GetAgreeExtInstall(), L"");
    EXPECT_EQ(mgr->GetRunConfig().TmpPackagePath, L"D:\\Brantivo\\Download\\salvadex_setup_x64.exe.~P2S");
}

TEST_F(RunConfigTest, HostileFiles) {
    machine.folders.insert(L"D:\\Apps\\");
    machine.unwritable.insert(L"D:\\Locked\\");
    machine.folders.insert(L"D:\\Locked\\");
    struct Case {
        const char* what;
        std::string file;
        bool resume;
        std::wstring lang, path;
        const char* logLine;
    };
    const std::string big(kRunConfigMaxBytes, ' ');
    const Case cases[] = {
        {"not XML", "<config><Status>1</Status>", false, L"", L"", ""},
        {"no config root", "<settings><Status>1</Status></settings>", false, L"", L"", ""},
        {"too large", "<config><Status>1</Status></config>" + big, false, L"", L"", ""},
        {"huge status", "<config><Status>4294967297</Status></config>", false, L"", L"", ""},
        {"language not offered", "<config><Status>1</Status><SelectLang>Klingon</SelectLang></config>", true, L"", L"",
         "refused SelectLang=[Klingon]: not an offered language."},
        {"relative folder", "<config><InstallPath>Apps\\</InstallPath></config>", false, L"", L"",
         "refused InstallPath=[Apps\\]"},
        {"folder with dots", "<config><InstallPath>D:\\Apps\\..\\..\\Windows\\</InstallPath></config>", false, L"", L"",
         "refused InstallPath=[D:\\Apps\\..\\..\\Windows\\]"},
        {"folder with a quote", "<config><InstallPath>D:\\Apps\" /DIR=\"C:\\</InstallPath></config>", false, L"", L"",
         "is no folder path"},
        {"folder with a line break", "<config><InstallPath>D:\\Apps\n\\</InstallPath></config>", false, L"", L"",
         "is no folder path"},
        {"folder not writable", "<config><InstallPath>D:\\Locked\\</InstallPath></config>", false, L"", L"",
         "is not writable"},
        {"good values", "<config><SelectLang>Deutsch</SelectLang><InstallPath>D:\\Apps\\</InstallPath></config>", false,
         L"Deutsch", L"D:\\Apps\\", ""},
    };
    for (const Case& c : cases) {
        const auto mgr = WithFile(c.file);
        EXPECT_EQ(mgr->IsResume(), c.resume) << c.what;
        EXPECT_EQ(mgr->GetSelectLang(), c.lang) << c.what;
        EXPECT_EQ(mgr->GetInstallPath(), c.path) << c.what;
        EXPECT_TRUE(Contains(log.Text(), c.logLine)) << c.what;
    }
}

TEST_F(RunConfigTest, SystemFolderRefusedOnlyWhenTheConfigurationForbidsIt) {
    machine.folders.insert(L"C:\\Program Files\\Brantivo\\");
    const std::string file = "<config><InstallPath>C:\\Program Files\\Brantivo\\</InstallPath></config>";
    machine.PutFile(kRunConfigFile, file);
    EXPECT_EQ(Loaded(ProductXml(Base(), "valid"))->GetInstallPath(), L"C:\\Program Files\\Brantivo\\");
    machine.PutFile(kRunConfigFile, file);
    const auto mgr = Loaded(ProductXml(Base(), "valid", "<IsAllowInstallAdminPath>0</IsAllowInstallAdminPath>"));
    EXPECT_EQ(mgr->GetInstallPath(), L"");
    EXPECT_TRUE(Contains(log.Text(), "is a system folder."));
}

TEST_F(RunConfigTest, WriteAndDelete) {
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    mgr->SetSelectLang(L"Deutsch");
    mgr->SetJoinExp(L"1");
    mgr->WriteRunConfig();
    EXPECT_EQ(machine.FileBytes(kRunConfigFile), RunConfigDocument(mgr->GetRunConfig()));
    mgr->ReadRunConfig();
    EXPECT_EQ(mgr->GetSelectLang(), L"Deutsch");

    machine.PutFile(kRunConfigFile, "<config><Status>1</Status></config>");
    mgr->ReadRunConfig();
    EXPECT_TRUE(mgr->IsResume());
    mgr->DeleteRunConfig();
    EXPECT_FALSE(mgr->IsResume());
    EXPECT_FALSE(machine.HasFile(kRunConfigFile));
    mgr->DeleteRunConfig();  // a missing file is no error
}

TEST_F(RunConfigTest, ForkedCopyNeitherWritesNorDeletesButEndsTheResume) {
    machine.PutFile(kRunConfigFile, "<config><Status>1</Status></config>");
    const auto mgr = MakeMgr();
    mgr->SetFork(true);
    ASSERT_TRUE(mgr->LoadLocalXmlFrom(ProductXml(Base(), "valid")));
    mgr->ReadRunConfig();
    EXPECT_TRUE(mgr->IsResume());
    mgr->SetSelectLang(L"Deutsch");
    mgr->WriteRunConfig();
    EXPECT_EQ(machine.FileBytes(kRunConfigFile), "<config><Status>1</Status></config>");
    mgr->DeleteRunConfig();
    EXPECT_FALSE(mgr->IsResume());
    EXPECT_TRUE(machine.HasFile(kRunConfigFile));
}

// A machine whose file replacement takes a while and counts how many run at
// once.
class SlowWriter : public FakePlatform {
public:
    bool WriteFileReplacing(const std::wstring& path, const std::string& bytes) override {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool ok = FakePlatform::WriteFileReplacing(path, bytes);
        --inside;
        return ok;
    }
    std::atomic<int> inside{0}, most{0};
};

TEST_F(RunConfigTest, ConcurrentWritersOneAtATimeAndTheNewestRecordLast) {
    SlowWriter slow;
    mgr_test::StandardMachine(slow);
    slow.folders.insert(kConfigFolder);
    PymMgr mgr(slow, nullptr, &sensors, &stats);
    ASSERT_TRUE(mgr.LoadLocalXmlFrom(ProductXml(Base(), "valid")));
    const wchar_t* languages[] = {L"English", L"Deutsch", L"Italiano", L"Español", L"Svenska", L"Dutch"};
    std::vector<std::thread> writers;
    for (const wchar_t* lang : languages) {
        writers.emplace_back([&mgr, lang] {
            for (int i = 0; i < 20; ++i) {
                mgr.StoreSelectLang(lang);
                mgr.WriteRunConfig();
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(slow.most.load(), 1);
    EXPECT_EQ(slow.FileBytes(kRunConfigFile), RunConfigDocument(mgr.GetRunConfig()));
}

}  // namespace
