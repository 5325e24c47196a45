// The server's runtime configuration: its URL and encoding, the https rule,
// the reader's orders, the merge of the server's items, the track id, and
// the stand-in's scenarios, hostile ones included.
#include "installer/server_runtime.h"

#include <gtest/gtest.h>

#include <chrono>

#include "installer/testing/mgr_test_support.h"
#include "installer/value_rules.h"

namespace {

using mgr_test::Contains;
using mgr_test::MgrTest;
using mgr_test::ProductXml;

TEST(ServerRuntimeUrl, StaticFileBesideThePackageOrThePlatformQuery) {
    ProductConfig p;
    p.AppID = L"sdx";
    p.Channel = L"web";
    p.Downurl_Url_Down = L"https://dl.test/salvadex/salvadex_setup.exe";
    p.ServerHost = L"https://platform.test/";
    p.ProductID = L"1021";
    p.SceneCode = L"sdx_home";
    EXPECT_EQ(ServerRuntimeUrl(p, L"{a-bG}", L"3.1.4", true), L"https://dl.test/salvadex/xml/sdx_web.xml");
    p.AppID = L"../a&b";
    EXPECT_EQ(ServerRuntimeUrl(p, L"{a-bG}", L"3.1.4", true), L"https://dl.test/salvadex/xml/..%2Fa%26b_web.xml");
    p.Downurl_Url_Down = L"salvadex_setup.exe";
    EXPECT_EQ(ServerRuntimeUrl(p, L"{a-bG}", L"3.1.4", true), L"/xml/..%2Fa%26b_web.xml");
    EXPECT_FALSE(IsAllowedRuntimeUrl(L"/xml/..%2Fa%26b_web.xml"));

    p.AppID.clear();
    EXPECT_EQ(
        ServerRuntimeUrl(p, L"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}", L"3.1.4", true),
        L"https://platform.test/rest/v2/downloader/runtime/?client_sign=%7B3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G%7D"
        L"&product_id=1021&pym=3.1.4&scene_code=sdx_home&platform=win_x64");
    // An "&" in a value adds no parameter.
    p.ProductID = L"10&platform=win_x86";
    p.SceneCode = L"a b";
    EXPECT_EQ(ServerRuntimeUrl(p, L"s&x=1", L"3.1.4", false),
              L"https://platform.test/rest/v2/downloader/runtime/?client_sign=s%26x%3D1"
              L"&product_id=10%26platform%3Dwin_x86&pym=3.1.4&scene_code=a%20b&platform=win_x86");
}

TEST(ServerRuntimeUrl, HttpsOnlyUnlessATestAllowsPlainHttp) {
    EXPECT_TRUE(IsAllowedRuntimeUrl(L"https://platform.test/x"));
    EXPECT_FALSE(IsAllowedRuntimeUrl(L"http://platform.test/x"));
    EXPECT_FALSE(IsAllowedRuntimeUrl(L"ftp://platform.test/x"));
    settings::Set(kRuntimeAllowHttpSetting, "1");
    EXPECT_TRUE(IsAllowedRuntimeUrl(L"http://platform.test/x"));
    EXPECT_FALSE(IsAllowedRuntimeUrl(L"ftp://platform.test/x"));
    settings::Set(kRuntimeAllowHttpSetting, "");
}

TEST(ServerRuntimeReader, RuntimeAndBindOrders) {
    ServerRuntime r;
    r.name = L"kept";
    ServerRuntimeReply reply = ParseServerRuntime(
        "<qvrp><downloader><bind><item><ProductID>1</ProductID></item></bind><runtime><version>2</version>"
        "</runtime></downloader></qvrp>",
        &r);
    EXPECT_TRUE(reply.hasRuntime);
    EXPECT_TRUE(reply.items.empty());  // a bind before the runtime is not seen
    EXPECT_EQ(r.version, L"2");
    EXPECT_EQ(r.name, L"kept");  // absent children leave their field

    reply = ParseServerRuntime(
        "<qvrp><downloader><runtime/><x/><bind><item><ProductID>1</ProductID></item><item><ProductID>2</ProductID>"
        "<md5>m</md5><filesize>9</filesize></item></bind></downloader></qvrp>",
        &r);
    ASSERT_EQ(reply.items.size(), 2u);
    EXPECT_EQ(reply.items[1].md5, L"m");
    EXPECT_EQ(reply.items[1].filesize, L"9");
    EXPECT_EQ(reply.items[1].ForceInstall, L"true");

    reply = ParseServerRuntime(
        "<qvrp><downloader><x/><bind><item><ProductID>3</ProductID></item></bind></downloader></qvrp>", &r);
    EXPECT_FALSE(reply.hasRuntime);
    EXPECT_TRUE(reply.hasDocument);
    ASSERT_EQ(reply.items.size(), 1u);  // without a runtime the bind may stand anywhere
    for (const char* bad : {"", "<qvrp/>", "<downloader><runtime/></downloader>", "<html>", "not xml at all"}) {
        EXPECT_FALSE(ParseServerRuntime(bad, &r).hasDocument) << bad;
    }
}

TEST(ServerRuntimeReader, HistoryListOrder) {
    ServerRuntime r;
    r.md5 = L"m32";
    r.history_md5_32 = L"h32";
    r.history_md5_64 = L"h64";
    r.md5_64 = L"m64";
    EXPECT_EQ(r.HistoryMd5List(), L"m32,h32,h64,m64");
    r.history_md5_32.clear();
    EXPECT_EQ(r.HistoryMd5List(), L"m32,h64,m64");
}

TEST(TrackIdReply, SearchedAsText) {
    EXPECT_EQ(TrackIdFromReply("{\"code\":0,\"data\":\"trk-1021-5f2c\"}"), "trk-1021-5f2c");
    EXPECT_EQ(TrackIdFromReply("{\"code\": 0,\"data\":\"trk\"}"), "");
    EXPECT_EQ(TrackIdFromReply("{\"code\":0,\"data\":\"unclosed"), "");
    EXPECT_EQ(TrackIdFromReply("{\"code\":0,\"data\":7}"), "");
    EXPECT_EQ(TrackIdFromReply("{\"code\":400,\"data\":\"x\"}"), "");
    EXPECT_EQ(TrackIdFromReply(""), "");
}

class ServerRuntimeTest : public MgrTest {
protected:
    std::unique_ptr<PymMgr> Fetched(const std::string& scenario, bool* result, const std::string& extra = "",
                                    const std::string& items = "") {
        std::unique_ptr<PymMgr> mgr = Loaded(ProductXml(Base(), scenario, extra, items));
        server.Reset();
        *result = mgr->LoadServerXml();
        return mgr;
    }
    std::vector<std::wstring> ItemIds(const PymMgr& mgr) const {
        std::vector<std::wstring> ids;
        for (const DependentItem& item : mgr.GetProductConfig().Dependent) ids.push_back(item.ProductID);
        return ids;
    }
};

TEST_F(ServerRuntimeTest, QueryAndTrackIdAsTheStandInRecordsThem) {
    bool ok = false;
    const auto mgr = Fetched("valid", &ok);
    EXPECT_TRUE(ok);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/rt/valid/rest/v2/downloader/runtime/");
    EXPECT_EQ(requests[0].query,
              "client_sign=%7B3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G%7D&product_id=1021&pym=3.1.4&scene_code=sdx_home"
              "&platform=win_x64");
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[1].path, "/api/v1/prodweb/trk");
    EXPECT_EQ(requests[1].query, "pid=1021&os=Windows");
    EXPECT_EQ(mgr->GetTrackId(), L"trk-1021-5f2c");

    const ServerRuntime s = mgr->GetServerRuntime();
    EXPECT_EQ(s.version, L"3.2.1");
    EXPECT_EQ(s.banner_url.rfind(Utf8ToWide(Base()) + L"/pages/banner.html?lang=en&_t=", 0), 0u);
    EXPECT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2201", L"2202", L"10819"}));
    EXPECT_EQ(stats.GetString("xmlprodcutver"), "3.2.1");
    // The 32-bit digest, its history, then the 64-bit digest (its history is empty).
    EXPECT_EQ(stats.GetString("serverxmlmd5"), mgr_test::PackageMd5("salvadex_setup.exe") +
                                                   ",0123456789abcdef0123456789abcdef," +
                                                   mgr_test::PackageMd5("salvadex_setup_x64.exe"));
    EXPECT_EQ(mgr->GetProductName(), L"Salvadex");
}

TEST_F(ServerRuntimeTest, StaticFileVariantAndThePlainHttpRule) {
    bool ok = false;
    Fetched("valid", &ok, "<AppID>sdx</AppID>");
    EXPECT_TRUE(ok);
    EXPECT_EQ(server.Requests()[0].path, "/pkg/valid/xml/sdx_web.xml");
    EXPECT_EQ(server.Requests()[0].query, "");

    // A platform service over plain http is not asked at all.
    const std::string plain =
        ProductXml(Base(), "valid", "", "", "<ServerHost>" + server.Url("http", "/rt/valid/") + "</ServerHost>");
    const auto mgr = Loaded(plain);
    server.Reset();
    EXPECT_FALSE(mgr->LoadServerXml());
    EXPECT_TRUE(RequestsTo("/rt/").empty());
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] LoadServerXml, refused url: not an https URL."));
    settings::Set(kRuntimeAllowHttpSetting, "1");
    EXPECT_TRUE(mgr->LoadServerXml());
    EXPECT_EQ(RequestsTo("/rt/").size(), 1u);
}

TEST_F(ServerRuntimeTest, ServerItemsReplaceLocalOnesByNumberAndGoLast) {
    const std::string local =
        "<item><ProductID>02201</ProductID><ProductName>Old Snapshot</ProductName><Url_Down>https://h/old.exe"
        "</Url_Down></item><item><ProductID>2301</ProductID><ProductName>Brantivo Guard</ProductName>"
        "<Url_Down>https://h/guard.exe</Url_Down></item>";
    bool ok = false;
    const auto mgr = Fetched("valid", &ok, "", local);
    EXPECT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2301", L"2201", L"2202", L"10819"}));
    EXPECT_EQ(mgr->GetProductConfig().Dependent[1].ProductName, L"Brantivo Snapshot");
}

TEST_F(ServerRuntimeTest, Scenarios) {
    struct Case {
        const char* scenario;
        bool ok;
        std::vector<std::wstring> items;
        std::wstring version;
    };
    const Case cases[] = {
        {"valid", true, {L"2201", L"2202", L"10819"}, L"3.2.1"},
        {"noruntime", false, {L"2201"}, L""},
        {"bindfirst", true, {}, L"3.2.1"},
        {"malformed", false, {}, L""},
        {"empty", false, {}, L""},
        {"html", false, {}, L""},
        {"down", false, {}, L""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const auto mgr = Fetched(c.scenario, &ok);
        EXPECT_EQ(ok, c.ok) << c.scenario;
        EXPECT_EQ(ItemIds(*mgr), c.items) << c.scenario;
        EXPECT_EQ(mgr->GetServerRuntime().version, c.version) << c.scenario;
        // No banner without a runtime: no "?_t=" on an empty URL.
        if (!c.ok) {
            EXPECT_EQ(mgr->GetServerRuntime().banner_url, L"") << c.scenario;
        }
        // The track id is asked in every case.
        EXPECT_EQ(RequestsTo("/prodweb/trk").size(), 1u) << c.scenario;
    }
    // A server that cannot be reached: the request fails, nothing changes.
    const auto mgr = Loaded(ProductXml(Base(), "valid", "", "", "<ServerHost>https://localhost:1/</ServerHost>"));
    EXPECT_FALSE(mgr->LoadServerXml());
    EXPECT_EQ(mgr->GetServerRuntime().version, L"");
}

TEST_F(ServerRuntimeTest, HostileServerValues) {
    bool ok = false;
    {
        const auto mgr = Fetched("badurls", &ok);
        const ServerRuntime s = mgr->GetServerRuntime();
        EXPECT_EQ(s.download_url, L"");
        EXPECT_EQ(s.download_url_x64, L"");
        EXPECT_EQ(s.banner_url, L"");  // no "?_t=" on a refused or empty banner
        EXPECT_EQ(s.install_url, L"");
        EXPECT_EQ(s.oiap_url, L"");
        ASSERT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2202"}));
        EXPECT_EQ(mgr->GetProductConfig().Dependent[0].Url_Down,
                  Utf8ToWide(Base()) + L"/pkg/badurls/cleaner_setup.exe?a=1&b=2");  // "&" is a URL's own
        EXPECT_TRUE(Contains(log.Text(), "refused item pid=[2201]: no usable package URL."));
        EXPECT_TRUE(Contains(log.Text(), "refused URL=[javascript:alert(1)]"));
    }
    {
        const auto mgr = Fetched("badnames", &ok);
        EXPECT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2206"}));
        EXPECT_EQ(webapi_test::Count(log.Text(), "names must stay in their folder."), 5u);
    }
    {
        const auto mgr = Fetched("badnumbers", &ok);
        EXPECT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2201"}));
        EXPECT_EQ(LeadingNumber64(mgr->GetServerRuntime().filesize), 0);
        for (const char* id : {"99999999999", "-5", "12abc", "0"}) {
            EXPECT_TRUE(Contains(log.Text(), std::string("refused item pid=[") + id + "]: not a product id.")) << id;
        }
    }
    {
        const auto mgr = Fetched("badmd5", &ok);
        const ServerRuntime s = mgr->GetServerRuntime();
        EXPECT_EQ(s.md5, L"");
        EXPECT_EQ(s.history_md5_32, L"");
        EXPECT_EQ(s.md5_64, L"");
        ASSERT_EQ(mgr->GetProductConfig().Dependent.size(), 2u);
        EXPECT_EQ(mgr->GetProductConfig().Dependent[1].md5, L"");
        EXPECT_EQ(mgr->GetProductConfig().Dependent[1].history_md5_32,
                  Utf8ToWide(mgr_test::PackageMd5("cleaner_setup.exe")));
        EXPECT_TRUE(Contains(log.Text(), "refused md5_64=[zzzz]"));
    }
    {
        const auto mgr = Fetched("dupids", &ok);
        // A repeat of an earlier item's number is refused: the first stays.
        EXPECT_EQ(ItemIds(*mgr), std::vector<std::wstring>({L"2201"}));
        EXPECT_EQ(mgr->GetProductConfig().Dependent[0].ProductName, L"Brantivo Snapshot");
        EXPECT_TRUE(Contains(log.Text(), "refused bind.item pid=[002201]: the id of an earlier item."));
        EXPECT_TRUE(Contains(log.Text(), "refused bind.item pid=[01021]: the id of another task."));
        EXPECT_TRUE(Contains(log.Text(), "refused bind.item pid=[9876]: the id of another task."));
    }
    {
        const auto mgr = Fetched("badargs", &ok);
        const auto& items = mgr->GetProductConfig().Dependent;
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].ProductInstallArg, L"");
        EXPECT_EQ(items[1].ProductInstallArg, L"");
        EXPECT_EQ(items[2].ProductInstallArg, L"PLAIN-TOKEN_42");
        EXPECT_EQ(items[2].ProductArg, L"");
        EXPECT_EQ(mgr->GetServerRuntime().custom_install_path, L"");
    }
}

TEST_F(ServerRuntimeTest, TrackIdVariants) {
    const auto mgr = Loaded(ProductXml(Base(), "valid"));
    EXPECT_EQ(mgr->GetTrackId(), L"trk-1021-5f2c");
    settings::Set(kProdWebHostSetting, server.Url("https", "/blank"));
    EXPECT_EQ(mgr->GetTrackId(), L"");
    settings::Set(kProdWebHostSetting, server.Url("https", "/open"));
    EXPECT_EQ(mgr->GetTrackId(), L"");
    settings::Set(kProdWebHostSetting, "");
    server.Reset();
    EXPECT_EQ(mgr->GetTrackId(), L"");
    EXPECT_TRUE(server.Requests().empty());  // no host, no request
}

TEST_F(ServerRuntimeTest, ThirtyTwoBitWindowsRule) {
    bool ok = false;
    auto mgr = Fetched("valid", &ok, "<NotSupportWin32>1</NotSupportWin32>");
    EXPECT_FALSE(mgr->IsNotSupportX86());  // the server's "0" wins
    EXPECT_TRUE(Contains(log.Text(), "[INFO] IsNotSupportX86 use server judge"));
    mgr = Loaded(ProductXml(Base(), "valid", "<NotSupportWin32>1</NotSupportWin32>"));
    EXPECT_TRUE(mgr->IsNotSupportX86());
    EXPECT_TRUE(Contains(log.Text(), "[INFO] IsNotSupportX86 use local judge"));
}

TEST_F(ServerRuntimeTest, PrepareTriesTwicePausingAfterEachFailure) {
    struct Case {
        const char* scenario;
        size_t requests;
        int pauses;
    };
    for (const Case& c : {Case{"valid", 1, 0}, Case{"flaky", 2, 1}, Case{"down", 2, 2}}) {
        const auto mgr = Loaded(ProductXml(Base(), c.scenario));
        server.Reset();
        const auto start = std::chrono::steady_clock::now();
        mgr->PrepareDown();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(RequestsTo("/rest/v2/downloader/runtime/").size(), c.requests) << c.scenario;
        EXPECT_GE(elapsed, std::chrono::milliseconds(PymMgr::kServerRetryPauseMs * c.pauses)) << c.scenario;
        EXPECT_EQ(mgr->GetServerRuntime().version, c.pauses < 2 ? L"3.2.1" : L"") << c.scenario;
    }
}

}  // namespace
