#include "services/product_api.h"

#include <gtest/gtest.h>

#include "services/webapi_test_account.h"

#include <atomic>
#include <thread>

#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/test_support.h"
#include "tools/standin/standin_fixture.h"

namespace {

using standin::SeenRequest;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

using webapi_test::kKey;
using webapi_test::kSecret;
using webapi_test::kTokenBody;
const char kUnreachable[] = "https://localhost:1";

using testing_support::LogCapture;
using webapi_test::Count;
using webapi_test::OwnHeaders;

// The first path segment: the stand-in's mode, which tells the hosts apart.
std::string ModeOf(const SeenRequest& r) { return r.path.substr(0, r.path.find('/', 1)); }

class ProductApiTest : public webapi_test::WebApiTest {
protected:
    void SetUp() override { webapi_test::WebApiTest::SetUp(); }
    void Hosts(const std::string& mainHost, const std::string& altHost) {
        settings::Set(kProductApiHostKey, mainHost);
        settings::Set(kProductApiAltHostKey, altHost);
    }
    // The base URL of a mode of the stand-in's web API.
    std::string Mode(const std::string& mode, const std::string& listener = "https") const {
        return server.Url(listener, "/" + mode);
    }
};

TEST(ProductApiReply, CodeTable) {
    const std::pair<std::string, int> cases[] = {
        {"", -1},
        {"{\"code\":0,\"data\":{}}", 0},
        {" {\"code\":0} ", 0},
        {"{\"code\":401,\"msg\":\"x\"}", 401},
        {"{\"code\":-7}", -7},
        {"{\"code\":\"0\"}", -1},  // text is no code
        {"{\"code\":true}", -1},
        {"{\"code\":null}", -1},
        {"{\"msg\":\"ok\"}", -1},
        {"{\"code\":0.9}", 0},  // a fraction is cut
        {"{\"code\":-3.7}", -3},
        {"{\"code\":366001.5}", 366001},
        {"{\"code\":2147483647}", 2147483647},
        {"{\"code\":-2147483648}", -2147483647 - 1},
        {"{\"code\":4294967296}", -1},  // would be 0 cut to 32 bits
        {"{\"code\":-2147483649}", -1},
        {"{\"code\":18446744073709551616}", -1},
        {"{\"code\":1e300}", -1},
        {"[{\"code\":0}]", -1},
        {"0", -1},
        {"{\"code\":0} trailing", -1},
        {"<html><body>Bad Gateway</body></html>", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductApi::ReplyCode(c.first), c.second) << c.first;
}

TEST(ProductApiText, TokenFromReplyTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"code\":0,\"data\":{\"access_token\":\"abc\"}}", "abc"},
        {"{\"code\":0}", ""},
        {"{\"code\":0,\"data\":null}", ""},
        {"{\"code\":0,\"data\":\"abc\"}", ""},
        {"{\"code\":0,\"data\":{\"access_token\":7}}", ""},
        {"{\"code\":1,\"data\":{\"access_token\":\"abc\"}}", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductApi::TokenFromReply(c.first), c.second) << c.first;
}

TEST(ProductApiText, HeaderSetsInOrder) {
    settings::Set(kProductApiAppKeyKey, kKey);
    std::vector<std::string> headers;
    ProductApi::AddTokenHeaders(headers, "{sn}", "14424", "1.2.3");
    EXPECT_EQ(headers, (std::vector<std::string>{"X-Client-Type: 1", "Content-Type: application/json",
                                                 std::string("X-App-Key: ") + kKey, "X-Client-Sn: {sn}",
                                                 "X-Prod-Id: 14424", "X-Prod-Ver: 1.2.3"}));
    headers.clear();
    ProductApi::AddBearer(headers, "tok");
    ProductApi::AddMultipartType(headers);
    ProductApi::AddUploadAppHeaders(headers, "{sn}", "14424", "1.2.3");
    EXPECT_EQ(headers, (std::vector<std::string>{"Authorization: Bearer tok", "Content-Type: multipart/form-data",
                                                 std::string("X-App-Key: ") + kKey, "X-Client-Type: 1", "X-Lang: en-us",
                                                 "X-Client-Sn: {sn}", "X-Prod-Id: 14424", "X-Prod-Ver: 1.2.3"}));
    headers.clear();
    ProductApi::AddJsonType(headers);
    ProductApi::AddAppHeaders(headers, "{sn}", "key", -5, "en-us", "4.0.5.0");
    EXPECT_EQ(headers,
              (std::vector<std::string>{"Content-Type: application/json", "X-Client-Sn: {sn}", "X-Client-Type: 1",
                                        "X-App-Key: key", "X-Prod-Id: -5", "X-Lang: en-us", "X-Prod-Ver: 4.0.5.0"}));
    settings::Set(kProductApiAppKeyKey, "");
}

TEST(ProductApiText, OutsideValuesAreEscaped) {
    // No value can end its header line.
    const std::pair<std::string, std::string> lines[] = {
        {"{sn}", "X-Client-Sn: {sn}"},
        {"{sn}\r\nX-Injected: 1", "X-Client-Sn: {sn}X-Injected: 1"},
        {std::string("a\0b\nc\rd", 7), "X-Client-Sn: abcd"},
        {"", "X-Client-Sn: "},
    };
    for (const auto& c : lines) EXPECT_EQ(ProductApi::HeaderLine("X-Client-Sn", c.first), c.second);

    const std::pair<std::string, std::string> queries[] = {
        {"3.2.1", "3.2.1"},       {"A-z_0.9~", "A-z_0.9~"},      {"1 2&v=3#x", "1%202%26v%3D3%23x"},
        {"/?%+", "%2F%3F%25%2B"}, {"\xC3\xA9\xFF", "%C3%A9%FF"}, {"", ""},
    };
    for (const auto& c : queries) EXPECT_EQ(ProductApi::EscapeQueryValue(c.first), c.second);

    // The secret goes into JSON escaped; a byte that is no UTF-8 does not throw.
    const std::pair<std::string, std::string> secrets[] = {
        {kSecret, kTokenBody},
        {"a\"b\\c\n", "{\"grant_type\":\"client_credentials\",\"app_secret\":\"a\\\"b\\\\c\\n\"}"},
        {"x\xFFy", "{\"grant_type\":\"client_credentials\",\"app_secret\":\"x\xEF\xBF\xBDy\"}"},
    };
    for (const auto& c : secrets) {
        settings::Set(kProductApiAppSecretKey, c.first);
        EXPECT_EQ(ProductApi::TokenRequestBody(), c.second);
    }
    settings::Set(kProductApiAppSecretKey, "");
}

TEST_F(ProductApiTest, FallbackOnlyWhenTheMainReplyFails) {
    struct Case {
        const char* main;
        const char* alt;
        bool altAsked;
        std::string reply;
    };
    const std::string token1 =
        "{\"code\":0,\"msg\":\"ok\",\"data\":{\"access_token\":\"pym-token-1\",\"token_type\":\"Bearer\","
        "\"expires_in\":7200}}";
    const Case cases[] = {
        {"api", "refuse", false, token1},
        {"refuse", "api", true, token1},
        {"empty", "api", true, token1},
        {"html", "api", true, token1},
        {"textcode", "api", true, token1},
        {"code5", "refuse", true, "{\"code\":401,\"msg\":\"unauthorized\"}"},  // returned although it failed
        {"refuse", "empty", true, ""},
    };
    std::vector<std::string> headers;
    ProductApi::AddTokenHeaders(headers, "{sn}", "14424", "1.2.3");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.main) + " -> " + c.alt);
        server.Reset();
        Hosts(Mode(c.main), Mode(c.alt));
        EXPECT_EQ(ProductApi::PostWithHostFallback(kProductApiTokenPath, headers, kTokenBody), c.reply);
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), c.altAsked ? 2u : 1u);
        EXPECT_EQ(seen[0].path, std::string("/") + c.main + kProductApiTokenPath);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].version, "HTTP/1.0");
        EXPECT_EQ(seen[0].body, kTokenBody);
        EXPECT_EQ(OwnHeaders(seen[0]), headers);
        if (c.altAsked) {
            EXPECT_EQ(seen[1].path, std::string("/") + c.alt + kProductApiTokenPath);
            EXPECT_EQ(seen[1].headers, seen[0].headers);
            EXPECT_EQ(seen[1].body, seen[0].body);
            EXPECT_EQ(seen[1].version, "HTTP/1.0");
        }
    }
}

TEST_F(ProductApiTest, FallbackLogsTheSwitchOnlyWhenAskedAndRemembersNothing) {
    Hosts(kUnreachable, Mode("api"));
    std::vector<std::string> headers;
    ProductApi::AddTokenHeaders(headers, "{sn}", "14424", "1.2.3");
    for (ProductApi::SwitchLog switchLog : {ProductApi::kSilentSwitch, ProductApi::kLogSwitch}) {
        LogCapture log;
        server.Reset();
        // Twice: the second call goes to the main host first again.
        for (int i = 0; i < 2; ++i) {
            const std::string reply =
                ProductApi::PostWithHostFallback(kProductApiTokenPath, headers, kTokenBody, switchLog);
            EXPECT_EQ(ProductApi::ReplyCode(reply), 0) << reply;
        }
        EXPECT_EQ(server.Requests().size(), 2u);  // the main host never answers
        EXPECT_EQ(Count(log.Text(), "[WARN] switch host domain.\r\n"), switchLog == ProductApi::kLogSwitch ? 2u : 0u);
    }
}

TEST_F(ProductApiTest, UploadFallsBackToTheSecondHost) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"up.log", "line\r\n"));
    std::string path;
    for (wchar_t c : dir.Path() + L"up.log") {
#ifdef _WIN32
        path += static_cast<char>(c);
#else
        path += c == L'\\' ? '/' : static_cast<char>(c);
#endif
    }
    // The stand-in's /upload answers "uploaded", which is no success.
    Hosts(server.Url("https", ""), server.Url("http2", ""));
    LogCapture log;
    std::vector<std::string> headers;
    ProductApi::AddBearer(headers, "tok");
    ProductApi::AddMultipartType(headers);
    EXPECT_EQ(ProductApi::UploadWithHostFallback("/upload", headers, path), "uploaded");
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].tls);
    EXPECT_EQ(seen[1].localAddress, "127.0.0.2");
    for (const SeenRequest& r : seen) {
        EXPECT_EQ(r.HeaderValue("Authorization"), "Bearer tok");
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].name, "file");
        EXPECT_EQ(r.parts[0].data, "line\r\n");
    }
    EXPECT_EQ(Count(log.Text(), "[WARN] switch host domain.\r\n"), 1u);
}

TEST_F(ProductApiTest, AccessTokenTable) {
    struct Case {
        const char* main;
        const char* alt;
        const char* token;
        const char* errorLine;  // null: no error line
    };
    const Case cases[] = {
        {"api", "refuse", "pym-token-1", nullptr},
        {"refuse", "api", "pym-token-1", nullptr},
        {"nodata", "api", "", nullptr},  // success without data: no token, no error
        {"nulldata", "api", "", nullptr},
        {"code5", "code5", "", "[ERROR] get token failed! result=[{\"code\":5,\"msg\":\"token service busy\"}].\r\n"},
        {"empty", "empty", "", "[ERROR] get token failed! result=[].\r\n"},
        {"textcode", "html", "",
         "[ERROR] get token failed! result=[<html><head><title>502 Bad Gateway</title></head><body>Bad "
         "Gateway</body></html>].\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.main) + " -> " + c.alt);
        server.Reset();
        Hosts(Mode(c.main), Mode(c.alt));
        LogCapture log;
        EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), c.token);
        const std::string text = log.Text();
        if (c.errorLine != nullptr) {
            EXPECT_EQ(Count(text, c.errorLine), 1u) << text;
        } else {
            EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("switch host"), std::string::npos);  // the token request switches silently
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].body, kTokenBody);
        EXPECT_EQ(OwnHeaders(seen[0]), (std::vector<std::string>{"X-Client-Type: 1", "Content-Type: application/json",
                                                                 std::string("X-App-Key: ") + kKey, "X-Client-Sn: {sn}",
                                                                 "X-Prod-Id: 14424", "X-Prod-Ver: 1.2.3"}));
    }
}

TEST_F(ProductApiTest, TokenNeedsTheConfiguredKeyAndSecret) {
    Hosts(Mode("api"), "");
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "pym-token-1");
    settings::Set(kProductApiAppSecretKey, "WrongSecret0123456789abcdefghijklm");
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "");
    settings::Set(kProductApiAppSecretKey, kSecret);
    settings::Set(kProductApiAppKeyKey, "0000000000000000000000000.nope");
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "");
    EXPECT_EQ(server.Requests().size(), 3u);  // an empty alternate host is not asked
}

TEST_F(ProductApiTest, KeySecretAndTokenNeverReachTheLog) {
    LogCapture log;
    // A token through the fallback, a refused one, and one with an injected
    // client identity.
    Hosts(Mode("refuse"), Mode("api"));
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "pym-token-1");
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}\r\nX-Injected: 1", "1.2.3"), "pym-token-2");
    Hosts(Mode("code5"), kUnreachable);
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "");
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ERROR] get token failed!"), std::string::npos) << text;  // the log is written
    for (const std::string& secret : {std::string(kKey), std::string(kSecret), std::string("pym-token-")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].HeaderValue("X-Client-Sn"), "{sn}X-Injected: 1");
    EXPECT_EQ(seen[3].HeaderValue("X-Injected"), "");
}

TEST_F(ProductApiTest, ProductSeriesPostWithTheToken) {
    Hosts(Mode("api"), Mode("refuse"));
    const std::string body = "{\"product_id\":14424, \"client_sign\":\"{sn}\"}";
    const std::pair<std::string, int> cases[] = {
        {ProductApi::GetAccessToken("14424", "{sn}", "1.1.1"), 0}, {"", 401},  // no token: refused by both hosts
    };
    for (const auto& c : cases) {
        // The record keeps the token request: a reset would void the token.
        const size_t before = server.Requests().size();
        std::vector<std::string> headers;
        ProductApi::AddJsonType(headers);
        ProductApi::AddBearer(headers, c.first);
        EXPECT_EQ(ProductApi::ReplyCode(ProductApi::PostWithHostFallback(kProductApiProductSeriesPath, headers, body)),
                  c.second);
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size() - before, c.second == 0 ? 1u : 2u);
        EXPECT_EQ(seen[before].path, std::string("/api") + kProductApiProductSeriesPath);
        EXPECT_EQ(seen[before].body, body);
        // The stand-in records values without trailing blanks (an empty bearer).
        std::vector<std::string> expected = headers;
        for (std::string& line : expected) line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(OwnHeaders(seen[before]), expected);
    }
}

TEST_F(ProductApiTest, NoHostConfiguredSendsNothing) {
    Hosts("", "");
    EXPECT_EQ(ProductApi::PostWithHostFallback(kProductApiTokenPath, {}, kTokenBody), "");
    EXPECT_EQ(ProductApi::GetAccessToken("14424", "{sn}", "1.2.3"), "");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ProductApiTest, ConcurrentTokenRequests) {
    // Plain http: Wine's Schannel now and then fails one of many simultaneous
    // handshakes.
    Hosts(Mode("refuse", "http"), Mode("api", "http"));
    constexpr int kThreads = 4;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&good] {
            const std::string token = ProductApi::GetAccessToken("14424", "{sn}", "1.2.3");
            if (token.rfind("pym-token-", 0) == 0) ++good;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads);
    size_t main = 0, alt = 0;
    for (const SeenRequest& r : server.Requests()) (ModeOf(r) == "/refuse" ? main : alt)++;
    EXPECT_EQ(main, static_cast<size_t>(kThreads));
    EXPECT_EQ(alt, static_cast<size_t>(kThreads));
}

}  // namespace
