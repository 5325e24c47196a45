// The product configuration: the reader's defaults and orders, LoadLocalXml's
// effects (config folder, statistics, channel record, clipboard, product
// series), and hostile documents.
#include "installer/product_config.h"

#include <gtest/gtest.h>

#include "installer/testing/mgr_test_support.h"
#include "installer/value_rules.h"

namespace {

using mgr_test::Contains;
using mgr_test::MgrTest;
using mgr_test::ProductXml;

ProductConfig Parse(const std::string& xml, bool wow64 = true) {
    ProductConfig config;
    EXPECT_EQ(ParseProductConfig(xml, wow64, L"https://platform.test/", L"https://www.test/license.html", &config),
              ProductConfigResult::kOk);
    return config;
}

TEST(ProductConfigReader, EmptyProductTakesEveryDefault) {
    const ProductConfig c = Parse("<Product/>");
    EXPECT_EQ(c.FoldBottom, L"1");
    EXPECT_EQ(c.ServerHost, L"https://platform.test/");
    EXPECT_EQ(c.Url_License, L"https://www.test/license.html");
    EXPECT_EQ(c.ProductID, L"");
    EXPECT_TRUE(c.Dependent.empty());
    EXPECT_EQ(RunConfigPath(L"C:\\Brantivo\\Download\\", c.ProductID), L"C:\\Brantivo\\Download\\PYM_DOWNTASK_.xml");
}

TEST(ProductConfigReader, FirstOfTwoAnyOrderCdataAndServerHost) {
    const ProductConfig c = Parse(
        "<Product><ProductName><![CDATA[Salva&dex]]></ProductName><ProductID>7</ProductID><ProductName>Second"
        "</ProductName><ServerHost>https://p.test/base</ServerHost><Url_License></Url_License>"
        "<FoldBottom>0</FoldBottom><ProductBrand>A &amp; B</ProductBrand></Product>");
    EXPECT_EQ(c.ProductName, L"Salva&dex");
    EXPECT_EQ(c.ProductID, L"7");
    EXPECT_EQ(c.ProductBrand, L"A & B");
    EXPECT_EQ(c.ServerHost, L"https://p.test/base/");
    EXPECT_EQ(c.Url_License, L"https://www.test/license.html");  // present but empty
    EXPECT_EQ(c.FoldBottom, L"0");
    EXPECT_EQ(Parse("<Product><ServerHost></ServerHost></Product>").ServerHost, L"");
}

TEST(ProductConfigReader, ItemsGroupsAndBitness) {
    const std::string xml =
        "<Product><Dependent>"
        "<item><ProductID>3</ProductID><Url_Down>https://h/3.exe</Url_Down></item>"
        "<item><ProductID>4</ProductID></item>"
        "<item><Url_Down>https://h/x.exe</Url_Down></item>"
        "<item><ProductID>5</ProductID><Url_Downx64>https://h/5_64.exe</Url_Downx64><ForceInstall>false"
        "</ForceInstall><ForkInstall>1</ForkInstall></item>"
        "</Dependent><Downurl_x64><Url_Down>https://h/p64.exe</Url_Down><OnlyUseLocalUrl>1</OnlyUseLocalUrl>"
        "</Downurl_x64><Clipboard><Access>1</Access><Keyword>K</Keyword></Clipboard>"
        "<Downurl><Url_Down>https://h/p.exe</Url_Down></Downurl></Product>";
    const ProductConfig c = Parse(xml, false);
    ASSERT_EQ(c.Dependent.size(), 2u);  // one without a URL, one without an id: dropped
    EXPECT_EQ(c.Dependent[0].ProductID, L"3");
    EXPECT_EQ(c.Dependent[0].ForceInstall, L"true");
    EXPECT_EQ(c.Dependent[1].ProductID, L"5");  // only a 64-bit package: listed on 32-bit Windows too
    EXPECT_EQ(c.Dependent[1].ForceInstall, L"false");
    EXPECT_EQ(c.Dependent[1].ForkInstall, L"1");
    EXPECT_EQ(c.Downurl_Url_Down, L"https://h/p.exe");
    EXPECT_EQ(c.Downurl_x64_Url_Down, L"");  // not read on 32-bit Windows
    EXPECT_EQ(c.Clipboard_Access, L"1");
    EXPECT_EQ(c.Clipboard_Keyword, L"K");
    const ProductConfig c64 = Parse(xml, true);
    EXPECT_EQ(c64.Downurl_x64_Url_Down, L"https://h/p64.exe");
    EXPECT_EQ(c64.Downurl_x64_OnlyUseLocalUrl, L"1");
}

TEST(ProductConfigReader, DocumentsThatAreNoProduct) {
    ProductConfig c;
    EXPECT_EQ(ParseProductConfig("<Product><a></Product>", true, L"", L"", &c), ProductConfigResult::kNotXml);
    EXPECT_EQ(ParseProductConfig("", true, L"", L"", &c), ProductConfigResult::kNotXml);
    EXPECT_EQ(ParseProductConfig("<Products/>", true, L"", L"", &c), ProductConfigResult::kNoProduct);
}

TEST(ProductSeries, BodyIsJsonWithTheOneBlank) {
    EXPECT_EQ(ProductSeriesBody(L"1021", L"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}"),
              "{\"product_id\":1021, \"client_sign\":\"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}\"}");
    EXPECT_EQ(ProductSeriesBody(L"0012", L"s"), "{\"product_id\":12, \"client_sign\":\"s\"}");
    EXPECT_EQ(ProductSeriesBody(L"7", L"a\"b\\c\n"), "{\"product_id\":7, \"client_sign\":\"a\\\"b\\\\c\\n\"}");
    for (const wchar_t* id : {L"", L"12a", L"1,\"x\":2", L"-1", L"99999999999"}) {
        EXPECT_EQ(ProductSeriesBody(id, L"s"), "") << LogText(id);
    }
}

TEST_F(MgrTest, LoadLocalXmlSetsTheConfigFolderStatisticsAndPostsTheSeries) {
    machine.folders.insert(L"D:\\Brantivo\\Download\\");  // an earlier run's folder
    machine.defaultChannel = L"partner";
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    EXPECT_EQ(mgr->GetSaveFolder(), L"D:\\Brantivo\\Download\\");
    EXPECT_EQ(mgr->GetRunConfigPath(), L"D:\\Brantivo\\Download\\PYM_DOWNTASK_1021.xml");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] config folder=[D:\\Brantivo\\Download\\]."));
    EXPECT_EQ(stats.GetString("product_id"), "1021");
    EXPECT_EQ(stats.GetString("client_sign"), WideToAcp(mgr_test::kClientSign));
    EXPECT_EQ(stats.GetString("channel"), "web");
    EXPECT_EQ(stats.GetString("defchannel"), "partner");
    EXPECT_EQ(stats.GetString("scene_code"), "sdx_home");
    EXPECT_EQ(machine.ChannelRecords(), std::vector<std::wstring>({L"1021||web"}));
    EXPECT_EQ(mgr->GetProgramFilesDir(), L"C:\\Program Files\\");  // 64-bit Windows, nothing installed yet

    const auto series = RequestsTo("/v1/product/series");
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].body, "{\"product_id\":1021, \"client_sign\":\"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}\"}");
    EXPECT_EQ(series[0].HeaderValue("Content-Type"), "application/json");
    EXPECT_EQ(series[0].HeaderValue("Authorization").rfind("Bearer pym-token-", 0), 0u);
    EXPECT_TRUE(Contains(log.Text(), "[INFO] post info ok."));
}

TEST_F(MgrTest, SeriesOfAClientSignWithQuotesStaysJson) {
    machine.clientSign = L"{x\"}, \"product_id\":1}";
    Loaded(ProductXml(Base(), "valid"));
    const auto series = RequestsTo("/v1/product/series");
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].body, "{\"product_id\":1021, \"client_sign\":\"{x\\\"}, \\\"product_id\\\":1}\"}");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] post info ok."));  // the stand-in read one integer id
}

TEST_F(MgrTest, SeriesRepliesThatAreNoSuccessOnlyLog) {
    for (const char* mode : {"/html", "/empty", "/refuse", "/textcode"}) {
        settings::Set(kProductApiHostKey, server.Url("https", mode));
        settings::Set(kProductApiAltHostKey, server.Url("https", mode));
        const auto mgr = MakeMgr();
        EXPECT_TRUE(mgr->LoadLocalXmlFrom(ProductXml(Base(), "valid"))) << mode;
        EXPECT_TRUE(Contains(log.Text(), "[ERROR] post info failed! result=[")) << mode;
    }
}

TEST_F(MgrTest, EmptyProductLoadsButPostsNoSeries) {
    settings::Set(InstallStats::kPlatformHostSetting, "https://platform.test/");
    const auto mgr = Loaded("<Product/>");
    EXPECT_EQ(mgr->GetProductConfig().ServerHost, L"https://platform.test/");
    EXPECT_TRUE(RequestsTo("/v1/product/series").empty());
    EXPECT_TRUE(Contains(log.Text(), "[WARN] post info skipped, product id=[] is no number."));
}

TEST_F(MgrTest, ResourceMissingOrEmpty) {
    {
        const auto mgr = MakeMgr();
        EXPECT_FALSE(mgr->LoadLocalXml());
        EXPECT_TRUE(Contains(log.Text(), "[ERROR] LoadLocalXml, find failed!"));
    }
    machine.resources[L"XML/106"] = "";
    {
        const auto mgr = MakeMgr();
        EXPECT_FALSE(mgr->LoadLocalXml());
        EXPECT_TRUE(Contains(log.Text(), "[ERROR] LoadLocalXml, size error!"));
    }
    machine.resources[L"XML/106"] = ProductXml(Base(), "valid");
    const auto mgr = MakeMgr();
    EXPECT_TRUE(mgr->LoadLocalXml());
    EXPECT_EQ(mgr->GetProductConfig().ProductName, L"Salvadex");
}

TEST_F(MgrTest, ClipboardEntersOnlyAsKeywordAndOneToken) {
    struct Case {
        const char* access;
        const char* keyword;
        std::string clipboard;
        std::wstring taken;
    };
    const Case cases[] = {
        {"1", "SDXKEY-", "SDXKEY-9f3b2c", L"SDXKEY-9f3b2c"},
        {"1", "SDXKEY-", "SDXKEY-9f3b2c\r\n", L"SDXKEY-9f3b2c"},
        {"1", "SDXKEY-", "SDXKEY-", L"SDXKEY-"},
        {"1", "SDXKEY-", "xyzSDXKEY-9f", L""},
        {"1", "SDXKEY-", "sdxkey-9f", L""},
        {"true", "SDXKEY-", "SDXKEY-9f", L""},
        {"1", "SDXKEY-", "SDXKEY-9f /DIR=C:\\evil", L""},
        {"1", "SDXKEY-", "SDXKEY-9f\"x", L""},
        {"1", "SDXKEY-", "SDXKEY-9f\x01", L""},
        {"1", "SDXKEY-", "SDXKEY-\xE9t\xE9", L""},
        {"1", "SDXKEY-", "SDXKEY-" + std::string(PymMgr::kClipboardTokenMax, 'a'),
         L"SDXKEY-" + std::wstring(PymMgr::kClipboardTokenMax, L'a')},
        {"1", "SDXKEY-", "SDXKEY-" + std::string(PymMgr::kClipboardTokenMax + 1, 'a'), L""},
        {"1", "SDXKEY-", "SDXKEY-" + std::string(100000, 'a'), L""},
        {"1", "SDX KEY", "SDX KEY9f", L""},
        // A keyword that may begin a switch of the line itself is refused;
        // one that names a switch of its own is kept.
        {"1", "/", "/DIR=C:/evil", L""},
        {"1", "/D", "/DIR=C:/evil", L""},
        {"1", "/dir=", "/dir=C:/evil", L""},
        {"1", "/LANG=", "/LANG=9f3b2c", L""},
        {"1", "/installpath:", "/installpath:C:/evil", L""},
        {"1", "/ACTCODE=", "/ACTCODE=9f3b2c", L"/ACTCODE=9f3b2c"},
        {"1", "/ACT", "/ACTCODE=9f3b2c", L"/ACTCODE=9f3b2c"},
        {"1", "", "anything", L""},
    };
    for (const Case& c : cases) {
        machine.clipboard = c.clipboard;
        const std::string extra =
            std::string("<Clipboard><Access>") + c.access + "</Access><Keyword>" + c.keyword + "</Keyword></Clipboard>";
        const auto mgr = Loaded(ProductXml(Base(), "valid", extra));
        mgr->SetMainWindow(0x1A2B);
        mgr->BuildProductAndDepentTask();
        mgr->BuildInstallPara(L"ENG");
        const Task product = mgr->GetTasks().front();
        const std::wstring line = product.wstrInstallPara;
        const std::wstring tail = line.substr(line.find(L"/PID=1021 /SCENE_CODE=sdx_home") + 30);
        EXPECT_EQ(tail, c.taken.empty() ? L"" : L" " + c.taken) << c.clipboard.substr(0, 40);
    }
    EXPECT_FALSE(Contains(log.Text(), "9f3b2c"));  // the clipboard's text never reaches the log
}

// Documents that must not load, or load with the hostile value refused.
TEST_F(MgrTest, HostileProductConfigurations) {
    struct Case {
        const char* what;
        std::string extra;  // replaces or adds elements (the first occurrence wins)
        bool loads;
        const char* logLine;
    };
    const Case refused[] = {
        {"name with a separator", "<ProductName>..\\..\\Windows</ProductName>", false, "refused product names"},
        {"exe with a drive", "<ProductExe>C:evil.exe</ProductExe>", false, "refused product names"},
        {"brand with a slash", "<ProductBrand>Bran/tivo</ProductBrand>", false, "refused product names"},
        {"id with a path", "<ProductID>12\\..\\x</ProductID>", false, "refused ProductID=[12\\..\\x]"},
        {"id with letters", "<ProductID>12a</ProductID>", false, "refused ProductID=[12a]"},
    };
    for (const Case& c : refused) {
        const std::string xml = ProductXml(Base(), "valid", "", "", c.extra);
        const auto mgr = MakeMgr();
        EXPECT_EQ(mgr->LoadLocalXmlFrom(xml), c.loads) << c.what;
        EXPECT_TRUE(Contains(log.Text(), c.logLine)) << c.what;
        EXPECT_TRUE(Contains(log.Text(), "[ERROR] LoadLocalXml, refused product configuration.")) << c.what;
    }
    EXPECT_TRUE(RequestsTo("/v1/product/series").empty());

    const std::string hostile = ProductXml(
        Base(), "valid", "", "",
        "<ServerHost>ftp://platform.test/</ServerHost><Url_License>javascript:alert(1)</Url_License>"
        "<ProductInstallArg>TOKEN /DIR=C:\\evil</ProductInstallArg><SceneCode>a\"b</SceneCode>"
        "<CustomInstallPath>C:\\..\\Windows\\</CustomInstallPath><ProductArg>--x \"y\"</ProductArg>"
        "<Dotneturl>https://h/ndp.exe /q</Dotneturl><Installurl><Url_Install>https://h/a\tb</Url_Install></Installurl>"
        "<Downurl><Url_Down>file:///C:/x.exe</Url_Down><Md5>,zz,</Md5></Downurl>");
    settings::Set(kLicenseUrlSetting, "https://www.brantivo.test/license.html");
    const auto mgr = MakeMgr();
    ASSERT_TRUE(mgr->LoadLocalXmlFrom(hostile));
    const ProductConfig& c = mgr->GetProductConfig();
    EXPECT_EQ(c.ServerHost, L"");
    EXPECT_EQ(c.Url_License, L"https://www.brantivo.test/license.html");
    EXPECT_EQ(c.ProductInstallArg, L"");
    EXPECT_EQ(c.SceneCode, L"");
    EXPECT_EQ(c.CustomInstallPath, L"");
    EXPECT_EQ(c.ProductArg, L"");
    EXPECT_EQ(c.Installurl_Url_Install, L"");
    EXPECT_EQ(c.Downurl_Url_Down, L"");
    EXPECT_EQ(c.Downurl_Md5, L"");
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "refused URL=[ftp://platform.test/]: no usable http(s) URL."));
    EXPECT_TRUE(Contains(text, "refused URL=[https://h/a?b]"));  // the tab shown as "?"
    EXPECT_TRUE(Contains(text, "refused ProductInstallArg=[TOKEN /DIR=C:\\evil]: not one token."));
}

TEST_F(MgrTest, HostileLocalItemsAreDropped) {
    const std::string items =
        "<item><ProductID>2301</ProductID><ProductName>Brantivo Guard</ProductName><ProductExe>Guard.exe</ProductExe>"
        "<Url_Down>https://h/guard.exe</Url_Down></item>"
        "<item><ProductID>2302</ProductID><ProductName>..</ProductName><Url_Down>https://h/g.exe</Url_Down></item>"
        "<item><ProductID>2303</ProductID><ProductExe>a\\b.exe</ProductExe><Url_Down>https://h/g.exe</Url_Down></item>"
        "<item><ProductID>x23</ProductID><Url_Down>https://h/g.exe</Url_Down></item>"
        "<item><ProductID>2304</ProductID><Url_Down>https://h/g .exe</Url_Down></item>";
    const auto mgr = Loaded(ProductXml(Base(), "valid", "", items));
    ASSERT_EQ(mgr->GetProductConfig().Dependent.size(), 1u);
    EXPECT_EQ(mgr->GetProductConfig().Dependent[0].ProductID, L"2301");
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "refused item pid=[x23]: not a product id."));
    EXPECT_TRUE(Contains(text, "refused item pid=[2304]: no usable package URL."));
    EXPECT_EQ(webapi_test::Count(text, "[INFO] LoadLocalXml, dependent.item pid=["), 5u);
}

}  // namespace
