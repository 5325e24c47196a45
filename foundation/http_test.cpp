#include "foundation/http.h"
#include "foundation/sys.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/standin_fixture.h"

namespace {

using standin::SeenRequest;
using standin::StandIn;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// The form upload and the CA bundle take a file's path in UTF-8, as the
// system names it.
std::string NarrowPath(const std::wstring& path) {
#ifdef _WIN32
    return WideToUtf8(path);
#else
    std::wstring posix = path;
    std::replace(posix.begin(), posix.end(), L'\\', L'/');
    return WideToUtf8(posix);
#endif
}

std::string Encode(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Http : public standin::StandInTest {
protected:
    std::string Get(const std::string& listener, const std::string& target, int* code, bool headers = false) {
        return CurlRequest(kHttpGet, Wide(server.Url(listener, target)), {}, false, headers, "", *code);
    }
};

TEST(HttpText, RemoveAllSubstrTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"line1\r\nline2\r\n", "line1line2"},
        {"a\nb\rc", "a\nb\rc"},  // a lone LF or CR stays
        {"\r\r\n\n", "\r\n"},    // a pair that forms where two pieces meet stays
        {"\r\n\r\n\r\n", ""},
        {"", ""},
        {std::string("a\0\r\nb", 5), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        EXPECT_EQ(RemoveAllSubstr(text, "\r\n"), c.second);
        EXPECT_EQ(text, c.second);  // the argument holds the result too
    }
    std::string blanks = " 1 2  3 ";
    EXPECT_EQ(RemoveAllSubstr(blanks, " "), "123");
    EXPECT_EQ(PrependString("ab", "cd"), "abcd");
}

TEST_F(Http, ReplyBodyLosesOnlyCrLfPairs) {
    const std::pair<std::string, std::string> cases[] = {
        {"line1\r\nline2\r\n", "line1line2"},
        {"a\nb\rc", "a\nb\rc"},
        {"\r\r\n\n", "\r\n"},
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // zero bytes pass whole
    };
    for (const auto& c : cases) {
        int code = -1;
        EXPECT_EQ(Get("http", "/reply?body=" + Encode(c.first), &code), c.second);
        EXPECT_EQ(code, 0);
    }
}

TEST_F(Http, ErrorStatusIsASuccessWithThePage) {
    for (int status : {404, 500}) {
        int code = -1;
        EXPECT_EQ(Get("http", "/reply?status=" + std::to_string(status) + "&body=" + Encode("gone\r\n"), &code),
                  "gone");
        EXPECT_EQ(code, 0);
    }
}

TEST_F(Http, HeadReturnsOnlyTheHeaderBlock) {
    int code = -1;
    const std::string url = server.Url("http", "/reply?body=hello");
    const std::string text = CurlRequest(kHttpHead, Wide(url), {}, false, true, "", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nContent-Length: 5\r\n"), std::string::npos) << text;
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    EXPECT_EQ(text.find("hello"), std::string::npos);
    EXPECT_EQ(CurlRequest(kHttpHead, Wide(url), {}, false, false, "", code), "");
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().method, "HEAD");
}

TEST_F(Http, RedirectGivesOneHeaderBlockPerResponse) {
    int code = -1;
    const std::string text = Get("http", "/redirect?to=" + Encode("/reply?body=done"), &code, true);
    EXPECT_EQ(code, 0);
    const size_t second = text.find("\r\n\r\nHTTP/1.1 200 OK\r\n");
    EXPECT_EQ(text.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 8), "\r\n\r\ndone");
}

TEST_F(Http, PostSendsHeadersInOrderAndBodyWhole) {
    int code = -1;
    const std::string body("{\"a\":1}\0\r\n\xff", 11);
    const std::string reply = CurlRequest(kHttpPost, Wide(server.Url("http", "/reply?body=ok")),
                                          {"Content-Type: application/json", "X-Second: 2", "Authorization: Bearer t"},
                                          false, false, body, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply, "ok");
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(seen[0].body, body);
    std::vector<std::string> own;
    for (const auto& h : seen[0].headers) {
        if (h.first == "Content-Type" || h.first == "X-Second" || h.first == "Authorization") own.push_back(h.first);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"Content-Type", "X-Second", "Authorization"}));
    EXPECT_EQ(seen[0].HeaderValue("User-Agent"), "");  // no user agent is sent

    CurlRequest(kHttpGet, Wide(server.Url("http", "/reply")), {}, true, false, "", code);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests().back().version, "HTTP/1.0");
}

TEST_F(Http, MultipartUploadOfOneFile) {
    ScratchDir dir;
    const std::string bytes("log line 1\r\n\0binary\xff", 19);
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"qvPYM.log", bytes));
    const std::string path = NarrowPath(dir.Path() + L"qvPYM.log");
    int code = -1;
    const std::string reply = CurlFormRequest(server.Url("http", "/upload"), {"X-Token: abc"}, path, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply, "uploaded");
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    EXPECT_EQ(seen[0].HeaderValue("X-Token"), "abc");
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].name, "file");
    EXPECT_EQ(seen[0].parts[0].filename, "qvPYM.log");
    EXPECT_EQ(seen[0].parts[0].data, bytes);

    code = 0;
    CurlFormRequest(server.Url("http", "/upload"), {}, path + ".missing", code);
    EXPECT_NE(code, 0);
}

// The program's own log is uploaded while other threads go on logging: the
// part carries the file as it was when the upload began.
TEST_F(Http, AFileThatGrowsDuringItsUploadIsSentAsItWas) {
    ScratchDir dir;
    const std::wstring file = dir.Path() + L"qvPYM.log";
    std::string bytes;
    for (int i = 0; bytes.size() < (8u << 20); ++i)
        bytes += "[2026-01-01 0:00:00] 1 - [INFO] line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(file, bytes));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            FILE* f = sys::OpenFile(file, "ab");
            if (f == nullptr) continue;
            fputs("[2026-01-01 0:00:01] 2 - [INFO] more\r\n", f);
            fclose(f);
        }
    });
    int code = -1;
    const std::string reply = CurlFormRequest(server.Url("http", "/upload"), {}, NarrowPath(file), code);
    stop = true;
    writer.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply, "uploaded");
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].filename, "qvPYM.log");
    EXPECT_EQ(seen[0].parts[0].data.compare(0, bytes.size(), bytes), 0);
}

// A temporary folder of a user named Jürgen: the upload and the CA bundle
// are read from a path that is not ASCII.
TEST_F(Http, FilesAtPathsThatAreNotAscii) {
    ScratchDir dir(L"J\u00fcrgen \u4e2d");
    const std::string bytes("a log of J\xc3\xbcrgen\r\n", 19);
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"qvPYM.log", bytes));
    int code = -1;
    EXPECT_EQ(CurlFormRequest(server.Url("http", "/upload"), {}, NarrowPath(dir.Path() + L"qvPYM.log"), code),
              "uploaded");
    EXPECT_EQ(code, 0);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].data, bytes);

    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"ca.pem", ReadFileBytes(Utf8ToWide(server.CaBundle()))));
    SetHttpCaBundle(NarrowPath(dir.Path() + L"ca.pem"));
    EXPECT_EQ(Get("https", "/reply?body=secure", &code), "secure");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Get("https_unknown", "/reply?body=secure", &code), "");  // the bundle is what is trusted
    EXPECT_EQ(code, 60);
}

TEST_F(Http, TimeOutAfterFiveSecondsKeepsWhatArrived) {
    int code = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = Get("http", "/reply?body=partial-and-more&stall_after=7&stall_ms=9000", &code);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 28);
    EXPECT_EQ(reply, "partial");
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(8500));
}

TEST_F(Http, FormUploadTimesOutAfterTenSeconds) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.txt", "x"));
    const std::string path = NarrowPath(dir.Path() + L"f.txt");
    // The upload route answers at once; this one waits longer than the limit.
    int code = -1;
    const auto start = std::chrono::steady_clock::now();
    CurlFormRequest(server.Url("http", "/reply?delay_ms=14000"), {}, path, code);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, 28);
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LT(took, std::chrono::milliseconds(13500));
}

TEST_F(Http, TransferFailuresGiveTheirCodes) {
    int code = -1;
    EXPECT_EQ(Get("http", "/reply?body=abcdef&drop_after=3", &code), "abc");
    EXPECT_EQ(code, 18);  // CURLE_PARTIAL_FILE
    CurlRequest(kHttpGet, L"http://127.0.0.1:1/", {}, false, false, "", code);
    EXPECT_EQ(code, 7);  // CURLE_COULDNT_CONNECT
    CurlRequest(kHttpGet, Wide("http://[::1]:" + std::to_string(server.Port("http")) + "/reply"), {}, false, false, "",
                code);
    EXPECT_NE(code, 0);  // IPv4 only
}

TEST_F(Http, HttpsVerifiesAuthorityAndHostName) {
    int code = -1;
    EXPECT_EQ(Get("https", "/reply?body=secure", &code), "secure");
    EXPECT_EQ(code, 0);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().tls);
    EXPECT_EQ(Get("https_unknown", "/reply?body=secure", &code), "");
    EXPECT_EQ(code, 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(Get("https_wrongname", "/reply?body=secure", &code), "");
    EXPECT_EQ(code, 60);
}

TEST_F(Http, OnlyHttpAndHttpsWithALimitAndNoWayBackFromHttps) {
    int code = -1;
    Get("http", "/redirect?n=10", &code);
    EXPECT_EQ(code, 0);
    Get("http", "/redirect?n=11", &code);
    EXPECT_EQ(code, 47);  // CURLE_TOO_MANY_REDIRECTS

    CurlRequest(kHttpGet, L"ftp://127.0.0.1:1/", {}, false, false, "", code);
    EXPECT_EQ(code, 1);  // CURLE_UNSUPPORTED_PROTOCOL
    Get("http", "/redirect?to=" + Encode("file:///etc/hostname"), &code);
    EXPECT_EQ(code, 1);

    // https -> http is refused before anything is sent to the http server.
    server.Reset();
    const std::string plain = server.Url("http", "/reply?body=leak");
    Get("https", "/redirect?to=" + Encode(plain), &code);
    EXPECT_EQ(code, 42);  // CURLE_ABORTED_BY_CALLBACK: the hop check
    for (const SeenRequest& r : server.Requests()) EXPECT_TRUE(r.tls) << r.target;

    // Also further down a chain that began on http.
    server.Reset();
    const std::string viaHttps = server.Url("https", "/redirect?to=" + Encode(plain));
    Get("http", "/redirect?to=" + Encode(viaHttps), &code);
    EXPECT_EQ(code, 42);
    for (const SeenRequest& r : server.Requests()) EXPECT_NE(r.target, "/reply?body=leak");

    // http -> https is fine.
    EXPECT_EQ(Get("http", "/redirect?to=" + Encode(server.Url("https", "/reply?body=up")), &code), "up");
    EXPECT_EQ(code, 0);
}

TEST_F(Http, SystemStoreDoesNotTrustTheTestAuthority) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine's Schannel accepts unknown authorities without a bundle; Windows checks its store";
#else
    SetHttpCaBundle("");
    int code = -1;
    Get("https", "/reply?body=x", &code);
    EXPECT_EQ(code, 60);
#endif
}

TEST_F(Http, ConcurrentRequestsFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<std::string> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int code = -1;
                const std::string body = "t" + std::to_string(t) + "i" + std::to_string(i);
#ifdef _WIN32
                // Wine's Schannel now and then fails one of many TLS handshakes
                // made at once (seen in a clean run); the requests'
                // own thread safety is what this holds, TLS included natively.
                const std::string listener = "http";
#else
                const std::string listener = i % 2 ? "https" : "http";
#endif
                if (Get(listener, "/reply?body=" + body, &code) != body || code != 0) {
                    failures[t] += listener + ":" + std::to_string(code) + " ";
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<std::string>(8));
    EXPECT_EQ(server.Requests().size(), 80u);
}

}  // namespace
