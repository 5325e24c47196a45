#include "services/redeem_offer.h"

#include <gtest/gtest.h>

#include "services/webapi_test_account.h"

#include <atomic>
#include <thread>

#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/test_support.h"
#include "services/product_api.h"
#include "tools/standin/standin_fixture.h"

namespace {

using standin::SeenRequest;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

using webapi_test::kKey;
using webapi_test::kSecret;
using webapi_test::kTokenBody;
const char kRecovery[] = "/api/v1/product/downloader/recovery";

using testing_support::LogCapture;
using webapi_test::OwnHeaders;

bool Holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Set A as the client sends it for product 1234 and identity {sn}.
std::vector<std::string> AppSet(const std::string& productVersion) {
    return {"X-Client-Sn: {sn}", "X-Client-Type: 1", std::string("X-App-Key: ") + kKey,
            "X-Prod-Id: 1234",   "X-Lang: en-us",    "X-Prod-Ver: " + productVersion};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RedeemTest : public webapi_test::WebApiTest {
protected:
    void SetUp() override {
        webapi_test::WebApiTest::SetUp();
        // The alternate host answers as well: any request to it would show.
        Hosts(server.Url("https", "/api"), server.Url("https", "/refuse"));
    }
    void Hosts(const std::string& mainHost, const std::string& altHost) {
        settings::Set(kProductApiHostKey, mainHost);
        settings::Set(kProductApiAltHostKey, altHost);
    }
    void ExpectTokenRequest(const SeenRequest& r, const std::string& productVersion) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/v3/user/client/token");
        EXPECT_EQ(r.version, "HTTP/1.0");
        EXPECT_EQ(r.body, kTokenBody);
        EXPECT_EQ(OwnHeaders(r), Concat({"Content-Type: application/json"}, AppSet(productVersion)));
    }
};

TEST_F(RedeemTest, QueryKeepsTheWholeOffer) {
    LogCapture log;
    RedeemApi api;
    EXPECT_EQ(api.GetRedeemType(), 0);
    ASSERT_TRUE(api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1"));
    EXPECT_EQ(api.GetRedeemType(), 2);
    EXPECT_EQ(api.GetRedeemId(), 4821);
    EXPECT_EQ(api.GetTipsTitle(), "A free \"Plus\" month");
    EXPECT_EQ(api.GetTipsContent(), "Leave your e-mail \xE2\x80\x94 we send the code");

    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    ExpectTokenRequest(seen[0], "2.0.1");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, std::string(kRecovery) + "?version=3.2.1");
    EXPECT_EQ(seen[1].version, "HTTP/1.0");
    EXPECT_EQ(OwnHeaders(seen[1]), Concat({"Authorization: Bearer pym-token-1"}, AppSet("2.0.1")));

    const std::string text = log.Text();
    EXPECT_TRUE(Holds(text, "[INFO] query redeem request = " + server.Url("https", kRecovery) + "?version=3.2.1\r\n"))
        << text;
    EXPECT_TRUE(Holds(text, "[INFO] query redeem response = {\"code\":0,\"data\":{\"id\":4821,")) << text;
    EXPECT_TRUE(Holds(text, "[INFO] x-lang=[en-us]\r\n")) << text;
    EXPECT_FALSE(Holds(text, "[ERROR]")) << text;
    for (const char* secret : {kKey, kSecret, "pym-token-"}) EXPECT_FALSE(Holds(text, secret)) << secret;
}

TEST_F(RedeemTest, QueryOutcomes) {
    struct Case {
        const char* mode;
        const char* version;
        bool result;
        int type;
        int64_t id;
        const char* errorLine;
    };
    const Case cases[] = {
        {"api", "3.2.2", true, 1, 9876543210123, nullptr},  // no tips: texts stay empty
        {"api", "9.9.9", false, 0, 0, "[ERROR] query retention strategy failed! err=[0].\r\n"},  // data null
        {"nulldata", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[0].\r\n"},
        {"nodata", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[0].\r\n"},
        {"refuse", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[401].\r\n"},
        {"empty", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[-1].\r\n"},
        {"html", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[-1].\r\n"},
        {"textcode", "3.2.1", false, 0, 0, "[ERROR] query retention strategy failed! err=[-1].\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.version);
        server.Reset();
        Hosts(server.Url("https", std::string("/") + c.mode), server.Url("https", "/refuse"));
        LogCapture log;
        RedeemApi api;
        EXPECT_EQ(api.QueryRedeem(1234, "2.0.1", "{sn}", c.version), c.result);
        EXPECT_EQ(api.GetRedeemType(), c.type);
        EXPECT_EQ(api.GetRedeemId(), c.id);
        EXPECT_EQ(api.GetTipsTitle(), "");
        EXPECT_EQ(api.GetTipsContent(), "");
        const std::string text = log.Text();
        if (c.errorLine != nullptr) {
            EXPECT_TRUE(Holds(text, c.errorLine)) << text;
        } else {
            EXPECT_FALSE(Holds(text, "[ERROR]")) << text;
        }
        // The token request and the query, both to the main host.
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), 2u);
        for (const SeenRequest& r : seen) EXPECT_EQ(r.path.rfind(std::string("/") + c.mode + "/", 0), 0u) << r.path;
    }
}

TEST_F(RedeemTest, VersionIsEscapedInTheQuery) {
    RedeemApi api;
    EXPECT_FALSE(api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1&version=3.2.2 #x"));
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].query, "version=3.2.1%26version%3D3.2.2%20%23x");
    EXPECT_EQ(api.GetRedeemType(), 0);  // not taken for the offer of version 3.2.2
}

TEST_F(RedeemTest, EmptyProductVersionGetsItsDefaultForGood) {
    RedeemApi api;
    ASSERT_TRUE(api.QueryRedeem(1234, "", "{sn}", "3.2.1"));
    EXPECT_EQ(api.GetProductVersion(), kRedeemDefaultProductVersion);
    EXPECT_EQ(api.ApplyRedeem("me@example.test"), 0);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const SeenRequest& r : seen) EXPECT_EQ(r.HeaderValue("X-Prod-Ver"), "4.0.5.0") << r.target;
}

TEST_F(RedeemTest, ApplyOutcomes) {
    struct Case {
        const char* email;
        const char* version;  // which offer is queried first
        const char* id;
        int code;
        const char* body;
        const char* logLine;
    };
    const Case cases[] = {
        {"me@example.test", "3.2.1", "4821", 0, "{\"email\":\"me@example.test\"}", "[INFO] apply auth success.\r\n"},
        {"taken@example.test", "3.2.1", "4821", kRedeemAlreadyClaimed, "{\"email\":\"taken@example.test\"}",
         "[ERROR] apply auth failed! err=[366001][offer already claimed].\r\n"},
        {"nobody", "3.2.1", "4821", 400, "{\"email\":\"nobody\"}",
         "[ERROR] apply auth failed! err=[400][bad email].\r\n"},
        {"a\"b\\c@example.test", "3.2.1", "4821", 0, "{\"email\":\"a\\\"b\\\\c@example.test\"}",
         "[INFO] apply auth success.\r\n"},
        // An id beyond 32 bits keeps all of its digits.
        {"me@example.test", "3.2.2", "9876543210123", 0, "{\"email\":\"me@example.test\"}",
         "[INFO] apply auth success.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        RedeemApi api;
        ASSERT_TRUE(api.QueryRedeem(1234, "2.0.1", "{sn}", c.version));
        server.Reset();
        LogCapture log;
        EXPECT_EQ(api.ApplyRedeem(c.email), c.code);
        EXPECT_TRUE(Holds(log.Text(), c.logLine)) << log.Text();
        // A fresh token for the apply request, then the request itself.
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), 2u);
        ExpectTokenRequest(seen[0], "2.0.1");
        EXPECT_EQ(seen[1].method, "POST");
        EXPECT_EQ(seen[1].path, std::string(kRecovery) + "/" + c.id + "/apply");
        EXPECT_EQ(seen[1].version, "HTTP/1.0");
        EXPECT_EQ(seen[1].body, c.body);
        EXPECT_EQ(OwnHeaders(seen[1]),
                  Concat({"Authorization: Bearer pym-token-1", "Content-Type: application/json"}, AppSet("2.0.1")));
    }
}

TEST_F(RedeemTest, WithoutATokenTheRequestStillGoesAndItsCodeIsReported) {
    Hosts(server.Url("https", "/refuse"), server.Url("https", "/api"));
    LogCapture log;
    RedeemApi api;
    EXPECT_EQ(api.GetAccessToken(), "");
    EXPECT_FALSE(api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1"));
    EXPECT_EQ(api.ApplyRedeem("me@example.test"), 401);
    EXPECT_TRUE(Holds(log.Text(), "[ERROR] apply auth failed! err=[401][unauthorized].\r\n")) << log.Text();
    EXPECT_FALSE(Holds(log.Text(), "get token failed")) << log.Text();  // the offer's token request logs nothing
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 5u);  // token; token, query; token, apply - never the alternate host
    for (const SeenRequest& r : seen) EXPECT_EQ(r.path.rfind("/refuse/", 0), 0u) << r.path;
    EXPECT_EQ(seen[2].HeaderValue("Authorization"), "Bearer");  // an empty bearer
    EXPECT_EQ(seen[4].path, "/refuse/v1/product/downloader/recovery/0/apply");
}

TEST_F(RedeemTest, UnreachableMainHostIsNotReplacedByTheAlternate) {
    Hosts("https://localhost:1", server.Url("https", "/api"));
    RedeemApi api;
    EXPECT_EQ(api.GetAccessToken(), "");
    EXPECT_FALSE(api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1"));
    EXPECT_EQ(api.ApplyRedeem("me@example.test"), -1);
    EXPECT_TRUE(server.Requests().empty());
}

// The owner makes the client before the settings are loaded: the key they
// hold when a request is made is the one sent.
TEST_F(RedeemTest, AppKeyIsTheOneSetWhenTheRequestIsMade) {
    settings::Set(kProductApiAppKeyKey, "");
    RedeemApi api;
    settings::Set(kProductApiAppKeyKey, kKey);
    ASSERT_TRUE(api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1"));
    EXPECT_EQ(api.GetRedeemType(), 2);  // the stand-in took the key
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenRequest& r : seen) EXPECT_EQ(r.HeaderValue("X-App-Key"), kKey) << r.target;
}

TEST_F(RedeemTest, SettersAndCopies) {
    RedeemApi api;
    api.SetEmail("me@example.test");
    api.SetApplyResult(kRedeemAlreadyClaimed);
    EXPECT_EQ(api.GetEmail(), "me@example.test");
    EXPECT_EQ(api.GetApplyResult(), kRedeemAlreadyClaimed);
    std::vector<std::string> headers{"First: 1"};
    api.AddCommonHeaders(headers);
    EXPECT_EQ(headers, (std::vector<std::string>{"First: 1", "X-Client-Sn: ", "X-Client-Type: 1",
                                                 std::string("X-App-Key: ") + kKey, "X-Prod-Id: 0", "X-Lang: en-us",
                                                 "X-Prod-Ver: 4.0.5.0"}));
}

TEST_F(RedeemTest, ConcurrentReaderSeesNoOfferOrTheWholeOffer) {
    Hosts(server.Url("http", "/api"), server.Url("http", "/refuse"));
    RedeemApi api;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (api.GetRedeemType() != 0 && (api.GetRedeemId() != 4821 || api.GetTipsTitle().empty())) ++torn;
        }
    });
    const bool got = api.QueryRedeem(1234, "2.0.1", "{sn}", "3.2.1");
    done = true;
    reader.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(api.GetRedeemType(), 2);
}

}  // namespace
