// The product start, the browser pages with their query, and the fork
// install's command line and its one start per run.
#include "installer/product_start.h"

#include <gtest/gtest.h>

#include <regex>

#include "installer/fork_install.h"
#include "installer/testing/install_test_support.h"

namespace {

using mgr_test::Contains;
using mgr_test::InstallTest;
using mgr_test::ProductXml;
using mgr_test::ValidPackageOf;

TEST(PageRules, HostsQueriesAndArguments) {
    EXPECT_EQ(ExtractUrlHost("https://dl.example.com:8443/a/b?c=d"), "dl.example.com:8443");
    EXPECT_EQ(ExtractUrlHost("http://h"), "h");
    EXPECT_EQ(ExtractUrlHost("no scheme/x"), "no scheme/x");

    EXPECT_EQ(WithPageQuery(L"https://h/p", L"q=1"), L"https://h/p?q=1");
    EXPECT_EQ(WithPageQuery(L"https://h/p?a=b", L"q=1"), L"https://h/p?a=b&q=1");

    PageQueryValues v;
    v.clientSign = L"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}";
    v.productId = L"1021";
    v.installTime = 4294967295u;
    v.productVersion = L"4.3.2.1";
    v.pymVersion = L"3.1.4.27";
    v.sceneCode = L"sdx_home";
    EXPECT_EQ(PageQuery(v),
              L"client_sign={3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}&m_nProductID=1021"
              L"&installtime=4294967295&product_version=4.3.2.1&pym_version=3.1.4.27&scene_code=sdx_home");
    // A value cannot end the browser's argument or start another.
    v.sceneCode = L"a b\"c\x01\u00e9";
    EXPECT_TRUE(Contains(WideToUtf8(PageQuery(v)), "&scene_code=a%20b%22c%01%C3%A9"));

    struct Case {
        std::wstring url;
        bool page;
    };
    const Case cases[] = {
        {L"https://h/p?a=b&c={d}", true},
        {L"http://h", true},
        {L"https://", false},
        {L"ftp://h/p", false},
        {L"https://h/a b", false},
        {L"https://h/a\"--x", false},
        {L"https://h/a\n", false},
        {L"HTTPS://h/p", false},
        {L"https://h/\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPageUrl(c.url), c.page) << WideToUtf8(c.url);
    EXPECT_EQ(QuotedArgument(L"C:\\Program Files\\x.exe"), L"\"C:\\Program Files\\x.exe\"");
}

TEST(ForkLine, ValuesWithBlanksOrNothingAreQuoted) {
    EXPECT_EQ(ForkCommandLine(L"C:\\Users\\ana\\Downloads\\Pym.exe", L"ENG", L"", 1312),
              L"\"C:\\Users\\ana\\Downloads\\Pym.exe\" OnlyForkInstallDependent=1 HostLang=ENG HostVersion=\"\" "
              L"HostHwnd=1312");
    EXPECT_EQ(ForkCommandLine(L"C:\\P\\Pym.exe", L"Bahasa Indonesia", L"4.3.2.1", -5),
              L"\"C:\\P\\Pym.exe\" OnlyForkInstallDependent=1 HostLang=\"Bahasa Indonesia\" HostVersion=4.3.2.1 "
              L"HostHwnd=-5");
    EXPECT_EQ(ForkCommandLine(L"C:\\P\\Pym.exe", L"a\"b", L"1", 0),
              L"\"C:\\P\\Pym.exe\" OnlyForkInstallDependent=1 HostLang=\"\" HostVersion=1 HostHwnd=0");
}

class PagesTest : public InstallTest {
protected:
    // Everything downloaded and installed.
    std::unique_ptr<PymMgr> Installed(const std::string& extra = "", const std::string& scenario = "valid",
                                      const std::string& lead = "") {
        std::unique_ptr<PymMgr> mgr = Prepared(ProductXml(Base(), scenario, extra, "", lead));
        AllArrive(*mgr);
        machine.fileVersions[mgr->GetSaveFolder() + L"salvadex_setup_x64.exe"] = L"4.3.2.1";
        StartAll(*mgr);
        EXPECT_TRUE(engine->WaitForEnds(mgr->GetTasks().size(), 10000));
        for (int kind : {kTaskDotNet, kTaskDependent, kTaskProduct}) EXPECT_TRUE(mgr->InstallTask(kind));
        return mgr;
    }
    std::vector<std::wstring> Opened() const {
        std::vector<std::wstring> out;
        for (const ShellStart& s : machine.ShellStarts()) out.push_back(s.verb + L"|" + s.file + L"|" + s.parameters);
        return out;
    }
};

TEST_F(PagesTest, ProductStartThroughTheShell) {
    {
        const auto mgr = Installed();
        Task product;
        ASSERT_TRUE(mgr->GetTask(1021, &product));
        EXPECT_TRUE(mgr->StartProduct());
        const ShellStart start = machine.ShellStarts().back();
        // Without a start argument: the shell's own process opens the path,
        // given as one argument.
        EXPECT_EQ(start.verb, L"");
        EXPECT_EQ(start.file, L"C:\\Windows\\explorer.exe");  // by its full path
        EXPECT_EQ(start.parameters, L"\"" + product.wstrInstalledExe + L"\"");
        EXPECT_EQ(start.folder, product.wstrInstallFolder);
        EXPECT_TRUE(start.activate);
        EXPECT_EQ(stats.GetString("prodstartcode"), "42");
        EXPECT_NE(stats.GetString("prodstarttime"), "");
        EXPECT_TRUE(Contains(log.Text(), "[INFO] startup ret=[42]:\r\n product=[C:\\Windows\\explorer.exe]"));
        mgr->RemoveAllTasks();
    }
    {
        // Without the Windows folder nothing is started by a bare name.
        const auto mgr = Installed();
        machine.windowsFolder.clear();
        const size_t before = machine.ShellStarts().size();
        EXPECT_FALSE(mgr->StartProduct());
        EXPECT_EQ(machine.ShellStarts().size(), before);
        EXPECT_EQ(stats.GetString("prodstartcode"), "0");
        machine.windowsFolder = L"C:\\Windows";
        mgr->RemoveAllTasks();
    }
    {
        const auto mgr = Installed("<ProductArg>--from pym</ProductArg>");
        machine.shellResult = 2;  // the file was not found
        EXPECT_FALSE(mgr->StartProduct());
        Task product;
        ASSERT_TRUE(mgr->GetTask(1021, &product));
        const ShellStart start = machine.ShellStarts().back();
        EXPECT_EQ(start.file, product.wstrInstalledExe);
        EXPECT_EQ(start.parameters, L"--from pym");
        EXPECT_EQ(stats.GetString("prodstartcode"), "2");
        mgr->RemoveAllTasks();
    }
    {
        // No startup task: nothing is started, nothing recorded.
        const auto mgr = Installed("", "valid", "<StartupProduct>5555</StartupProduct>");
        const size_t before = machine.ShellStarts().size();
        stats.SetString("prodstartcode", L"");
        EXPECT_FALSE(mgr->StartProduct());
        EXPECT_TRUE(mgr->OpenPackagePage());
        EXPECT_EQ(machine.ShellStarts().size(), before);
        EXPECT_EQ(stats.GetString("prodstartcode"), "");
        mgr->RemoveAllTasks();
    }
}

TEST_F(PagesTest, JumpAndInstallPagesEachAsOneArgument) {
    machine.preferredBrowser = L"C:\\Browsers\\chrome.exe";
    const std::string base = Base();
    struct Case {
        const char* what;
        std::string jumps;                // the product's Url_Jump
        std::vector<std::string> opened;  // page URLs before their query
        std::vector<std::string> warnings;
    };
    // The server of "nojump" names no jump pages: the product's list counts.
    const Case cases[] = {
        {"one good, one empty, one ftp",
         base + "/a;;ftp://h/c",
         {base + "/a?"},
         {"[WARN] jump url=[ftp://h/c] is invalid."}},
        {"a query of its own", base + "/a?x=1", {base + "/a?x=1&"}, {}},
        {"no jump page", "", {}, {}},
        {"a blank and a quote",
         base + "/a b;" + base + "/c\"--new-window",
         {},
         {"[WARN] jump url=[" + base + "/a b] is invalid.",
          "[WARN] jump url=[" + base + "/c\"--new-window] is invalid."}},
    };
    for (const Case& c : cases) {
        const std::string extra = c.jumps.empty() ? "" : "<Url_Jump>" + c.jumps + "</Url_Jump>";
        const auto mgr = Installed(extra, "nojump");
        const size_t before = machine.ShellStarts().size();
        EXPECT_TRUE(mgr->OpenJumpAndInstallPages()) << c.what;
        const std::vector<ShellStart> all = machine.ShellStarts();
        const std::vector<ShellStart> starts(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(starts.size(), c.opened.size() + 1) << c.what;
        std::vector<std::string> expected = c.opened;
        expected.push_back(base + "/pages/thanks.html?");
        for (size_t i = 0; i < starts.size(); ++i) {
            const ShellStart& s = starts[i];
            EXPECT_EQ(s.file, L"C:\\Browsers\\chrome.exe");
            EXPECT_FALSE(s.activate);
            const std::string argument = WideToUtf8(s.parameters);
            // One quoted argument: the page, its query, and nothing after.
            const std::regex shape("\"" +
                                   std::regex_replace(expected[i], std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                                   "client_sign=\\{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G\\}&m_nProductID=1021"
                                   "&installtime=[0-9]+&product_version=4\\.3\\.2\\.1&pym_version=3\\.1\\.4\\.27"
                                   "&scene_code=sdx_home\"");
            EXPECT_TRUE(std::regex_match(argument, shape)) << c.what << ": " << argument;
        }
        for (const std::string& w : c.warnings) EXPECT_TRUE(Contains(log.Text(), w)) << c.what << ": " << w;
        EXPECT_EQ(stats.GetString("installpageopencode"), "42");
        mgr->RemoveAllTasks();
    }

    // Without a preferred browser the shell opens the page by its
    // association; a refused install page opens nothing.
    machine.preferredBrowser.clear();
    {
        const auto mgr = Installed("", "nojump");
        EXPECT_TRUE(mgr->OpenJumpAndInstallPages());
        const ShellStart last = machine.ShellStarts().back();
        EXPECT_EQ(last.verb, L"Open");
        EXPECT_TRUE(Contains(WideToUtf8(last.file), base + "/pages/thanks.html?client_sign="));
        EXPECT_EQ(last.parameters, L"");
        mgr->RemoveAllTasks();
    }
    {
        // The local install page only (the server's is not taken).
        const std::string lead = "<Installurl><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Install>" + base +
                                 "/pages/thanks\".html</Url_Install></Installurl>";
        const auto mgr = Installed("", "nojump", lead);
        const size_t before = machine.ShellStarts().size();
        EXPECT_FALSE(mgr->OpenJumpAndInstallPages());
        EXPECT_EQ(machine.ShellStarts().size(), before);
        mgr->RemoveAllTasks();
    }
}

TEST_F(PagesTest, PackageAndInstallErrorPages) {
    const std::string base = Base();
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + base +
                             "/pkg_down/salvadex_local_x64.exe?from=pkg_down</Url_Down><Md5>" +
                             mgr_test::PackageMd5("salvadex_local_x64.exe") + "</Md5></Downurl_x64>";
    const auto mgr = Prepared(ProductXml(base, "valid", "", "", lead));
    EXPECT_TRUE(mgr->OpenPackagePage());
    EXPECT_EQ(machine.ShellStarts().back().file, Utf8ToWide(base + "/retry/salvadex_local_x64.exe?from=retry"));
    EXPECT_EQ(stats.GetString("browserdown"), "1");
    // The server's error page wins over the product's.
    EXPECT_TRUE(mgr->OpenInstallErrorPage());
    EXPECT_EQ(machine.ShellStarts().back().file, Utf8ToWide(base + "/pages/install-error.html"));
    const auto local =
        Prepared(ProductXml(base, "noruntime", "<InstallErrorUrl>" + base + "/local-error.html</InstallErrorUrl>"));
    EXPECT_TRUE(local->OpenInstallErrorPage());
    EXPECT_EQ(machine.ShellStarts().back().file, Utf8ToWide(base + "/local-error.html"));
    const auto none = Prepared(ProductXml(base, "noruntime"));
    const size_t before = machine.ShellStarts().size();
    EXPECT_FALSE(none->OpenInstallErrorPage());
    EXPECT_EQ(machine.ShellStarts().size(), before);
}

TEST_F(PagesTest, SiblingProductStart) {
    const auto mgr = MakeMgr();
    machine.siblingExe = L"C:\\Program Files\\Brantivo\\Mosaic Hub\\MosaicHub.exe";
    mgr->StartSiblingProduct();
    const ShellStart start = machine.ShellStarts().back();
    EXPECT_EQ(start.file, machine.siblingExe);
    EXPECT_EQ(start.parameters, L"-startmodel:floatmode");
    EXPECT_EQ(stats.GetString("prodstartcode"), "42");
}

// ------------------------------------------------------------ the fork

TEST_F(InstallTest, OneForkPerRunOnceEveryTaskHasSettled) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    ASSERT_TRUE(mgr->HasPendingForkInstall());
    ASSERT_TRUE(mgr->HasForkInstallItem());
    mgr->StoreSelectLang(L"Bahasa Indonesia");
    AllArrive(*mgr);
    engine->Plan(2202, {ScriptedEngine::Fail(3)});  // optional: settled by failing
    engine->Plan(1021, {ScriptedEngine::Hang()});
    machine.fileVersions[mgr->GetSaveFolder() + L"salvadex_setup_x64.exe"] = L"4.3.2.1";
    StartAll(*mgr);
    ASSERT_TRUE(engine->WaitForEnds(3, 10000));
    EXPECT_TRUE(machine.HiddenStarts().empty());  // the product has not finished

    // The product arrives; the copy starts once, with the product's version.
    engine->Plan(1021, {ScriptedEngine::Arrive(ValidPackageOf(1021))});
    engine->RemoveTask(1021);  // the hanging download ends; its retry brings it
    mgr->RestartTask(1021);
    ASSERT_TRUE(engine->WaitForEnds(5, 10000));
    const std::vector<std::wstring> starts = machine.HiddenStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0],
              L"\"C:\\Users\\user\\Downloads\\Pym.exe\" OnlyForkInstallDependent=1 "
              L"HostLang=\"Bahasa Indonesia\" HostVersion=4.3.2.1 HostHwnd=1312");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] Fork install dependent: \r\n \"C:\\Users\\user\\Downloads\\Pym.exe\""));
    // Every later finish (sums equal again) starts nothing.
    mgr->OnTaskFinished(1021);
    EXPECT_FALSE(mgr->ForkInstallDependent());
    EXPECT_EQ(machine.HiddenStarts().size(), 1u);
}

TEST_F(InstallTest, NoForkWithoutAgreementInTheCopyOrForAnInstalledSibling) {
    struct Case {
        const char* what;
        bool fork, siblingInstalled, agree, startWorks;
        size_t starts;
        bool result;
    };
    const Case cases[] = {
        {"agreed", false, false, true, true, 1, true},
        {"not agreed", false, false, false, true, 0, false},
        {"the forked copy itself", true, false, true, true, 0, false},
        {"the sibling is installed", false, true, true, true, 0, false},
        {"the start fails", false, false, true, false, 1, false},
    };
    for (const Case& c : cases) {
        machine.siblingInstalled = c.siblingInstalled;
        machine.hiddenStartWorks = c.startWorks;
        const size_t before = machine.HiddenStarts().size();
        const auto mgr = Prepared(ProductXml(Base(), "valid"), c.fork);
        mgr->SetAgreeExtInstall(c.agree ? L"1" : L"");
        EXPECT_EQ(mgr->ForkInstallDependent(), c.result) << c.what;
        EXPECT_EQ(machine.HiddenStarts().size() - before, c.starts) << c.what;
    }
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] Fork install dependent, CreateProcess failed! err=[2]."));
}

TEST_F(InstallTest, ForkItemNeedsItsFlag) {
    const std::string item =
        "<item><ProductID>10819</ProductID><ProductName>Brantivo Mosaic Hub</ProductName>"
        "<ProductExe>MosaicHub.exe</ProductExe><Url_Down>" +
        Base() + "/pkg/valid/mosaichub_setup.exe</Url_Down><ForceInstall>true</ForceInstall>";
    EXPECT_TRUE(Loaded(ProductXml(Base(), "noruntime", "", item + "<ForkInstall>1</ForkInstall></item>"))
                    ->HasForkInstallItem());
    EXPECT_FALSE(Loaded(ProductXml(Base(), "noruntime", "", item + "<ForkInstall>0</ForkInstall></item>"))
                     ->HasForkInstallItem());
    EXPECT_FALSE(Loaded(ProductXml(Base(), "noruntime"))->HasForkInstallItem());
}

}  // namespace
