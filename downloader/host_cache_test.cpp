#include "downloader/host_cache.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/http.h"
#include "tools/standin/standin_fixture.h"

namespace {

using namespace ns_ZEB;
using standin::SeenRequest;
using standin::StandIn;

uint32_t Address(const std::string& dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(ParseDottedAddress(dotted, &a)) << dotted;
    return a;
}

// A host cache over a scripted resolver and prober: no traffic at all.
struct ScriptedCache {
    HostCache cache;
    std::vector<std::string> systemAnswer, httpDnsAnswer;
    std::map<std::string, int64_t> sizes;  // per dotted address; missing: no size
    std::vector<std::string> probed;
    int httpDnsCalls = 0;

    ScriptedCache() {
        cache.SetResolvers(
            [this](const std::string&, std::vector<uint32_t>* out) {
                for (const auto& a : systemAnswer) out->push_back(Address(a));
            },
            [this](const std::string&, std::vector<uint32_t>* out) {
                httpDnsCalls++;
                for (const auto& a : httpDnsAnswer) out->push_back(Address(a));
            });
        cache.SetProber([this](const std::wstring&, const std::string& ip, const std::atomic<bool>*) {
            probed.push_back(ip);
            const auto it = sizes.find(ip);
            return it == sizes.end() ? int64_t(0) : it->second;
        });
    }
    std::vector<std::string> Ips(const std::string& host = "dl.test") {
        std::vector<std::string> ips;
        cache.GetHostIps(host, &ips);
        return ips;
    }
};

const std::wstring kUrl = L"https://dl.test/pkg/setup.exe";

TEST(HostCache, MajoritySizeWinsAndDisagreeingAddressesGo) {
    struct Case {
        const char* name;
        std::map<std::string, int64_t> sizes;
        int64_t size;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"two agree", {{"127.0.0.1", 100}, {"127.0.0.2", 100}, {"127.0.0.3", 200}}, 100, {"127.0.0.1", "127.0.0.2"}},
        {"a tie goes to the smaller size", {{"127.0.0.1", 200}, {"127.0.0.2", 100}}, 100, {"127.0.0.2"}},
        {"silent addresses go", {{"127.0.0.2", 300}}, 300, {"127.0.0.2"}},
        {"nobody answers: all stay", {}, 0, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
    };
    for (const Case& c : cases) {
        ScriptedCache s;
        s.systemAnswer = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        s.sizes = c.sizes;
        EXPECT_TRUE(s.cache.InitHost(kUrl)) << c.name;
        EXPECT_EQ(s.cache.GetHostFileSize(kUrl), c.size) << c.name;
        EXPECT_EQ(s.Ips(), c.kept) << c.name;
    }
}

TEST(HostCache, AddressesArePublishedOnlyOnceFiltered) {
    ScriptedCache s;
    s.systemAnswer = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    s.sizes = {{"127.0.0.1", 100}, {"127.0.0.2", 100}, {"127.0.0.3", 999}};
    std::vector<bool> seenDuringProbe;
    s.cache.SetProber([&](const std::wstring& url, const std::string& ip, const std::atomic<bool>*) {
        seenDuringProbe.push_back(s.cache.HasHost(url));  // another job asking meanwhile
        return s.sizes[ip];
    });
    ASSERT_TRUE(s.cache.InitHost(kUrl));
    EXPECT_EQ(seenDuringProbe, std::vector<bool>(3, false));
    EXPECT_EQ(s.Ips(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

TEST(HostCache, ProbingStopsAtTenAgreeingAddresses) {
    ScriptedCache s;
    for (int i = 1; i <= 12; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i);
        s.systemAnswer.push_back(ip);
        s.sizes[ip] = 4096;
    }
    EXPECT_TRUE(s.cache.InitHost(kUrl));
    EXPECT_EQ(s.probed.size(), 10u);
    EXPECT_EQ(s.Ips().size(), 10u);  // the two never probed are dropped too
    EXPECT_EQ(s.cache.GetHostFileSize(kUrl), 4096);
    EXPECT_EQ(s.cache.GetHostFileSize(L"https://dl.test/other.exe"), 0);

    // A host is probed once; later URLs of the host reuse its addresses.
    EXPECT_TRUE(s.cache.InitHost(L"https://dl.test/other.exe"));
    EXPECT_EQ(s.probed.size(), 10u);
}

TEST(HostCache, HttpDnsOnlyWhenTheSystemKnowsNothing) {
    ScriptedCache known;
    known.systemAnswer = {"127.0.0.5"};
    known.httpDnsAnswer = {"127.0.0.9"};
    EXPECT_TRUE(known.cache.InitHost(kUrl));
    EXPECT_EQ(known.httpDnsCalls, 0);
    EXPECT_EQ(known.Ips(), std::vector<std::string>{"127.0.0.5"});

    ScriptedCache unknown;
    unknown.httpDnsAnswer = {"127.0.0.9", "127.0.0.9"};
    EXPECT_TRUE(unknown.cache.InitHost(kUrl));
    EXPECT_EQ(unknown.httpDnsCalls, 1);
    EXPECT_EQ(unknown.Ips(), std::vector<std::string>{"127.0.0.9"});

    ScriptedCache nobody;
    EXPECT_FALSE(nobody.cache.InitHost(kUrl));
    EXPECT_FALSE(nobody.cache.HasHost(kUrl));
    EXPECT_FALSE(nobody.cache.InitHost(L""));
    EXPECT_FALSE(nobody.cache.InitHost(L"not a url"));
}

TEST(HostCache, AddressOrderHostTextAndClear) {
    ScriptedCache s;
    // The last octet weighs most: 127.0.1.1 sorts before 127.0.0.2.
    s.systemAnswer = {"127.0.0.2", "127.0.1.1"};
    const std::wstring url = L"http://dl.test:8080/f.exe";
    ASSERT_TRUE(s.cache.InitHost(url));
    EXPECT_EQ(s.Ips(), (std::vector<std::string>{"127.0.1.1", "127.0.0.2"}));
    std::string host, list = "x";
    EXPECT_TRUE(s.cache.GetHostIpText(url, &host, &list));
    EXPECT_EQ(host, "dl.test");  // without the port
    EXPECT_EQ(list, "x127.0.1.1,127.0.0.2");
    s.sizes["127.0.0.2"] = 1;
    s.cache.Clear();
    EXPECT_FALSE(s.cache.HasHost(url));
    EXPECT_TRUE(s.Ips().empty());
}

TEST(HostCache, DottedAddressesAndContentLengthLines) {
    const char* bad[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.-4", "a.b.c.d", "1..2.3", "1.2.3.4 "};
    uint32_t a = 7;
    for (const char* text : bad) EXPECT_FALSE(ParseDottedAddress(text, &a)) << text;
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(DottedAddress(Address("127.10.200.255")), "127.10.200.255");

    const std::pair<std::string, int64_t> lines[] = {
        {"Content-Length: 12 345\r\n", 12345},
        {"content-length:5", 5},
        {"CONTENT-LENGTH: 6442450944\r\n", 6442450944},
        {"Content-Type: 5\r\n", -1},
        {"Content-Length: abc\r\n", -1},
        {"Content-Length:\r\n", -1},
        {"Content-Length: 1234567890123456789\r\n", -1},
    };
    for (const auto& line : lines) {
        int64_t length = -1;
        EXPECT_EQ(ParseContentLength(line.first, &length), line.second >= 0) << line.first;
        EXPECT_EQ(length, line.second) << line.first;
    }
}

TEST(HostCache, SystemResolverKnowsLocalhost) {
    HostCache cache;
    EXPECT_TRUE(cache.QueryHost(L"localhost"));
    std::vector<std::string> ips;
    EXPECT_TRUE(cache.GetHostIps("localhost", &ips));
    EXPECT_NE(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
}

using SizeProbe = standin::StandInTest;

TEST_F(SizeProbe, PinnedProbesReachTheChosenAddress) {
    // One port on 127.0.0.1 to 127.0.0.4; the name stays in the URL.
    const std::string url = "http://localhost:" + std::to_string(server.Port("http")) + "/reply?body=12345";
    EXPECT_EQ(GetRemoteFileSizeAt(Wide(url), "127.0.0.3"), 5);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[0].localAddress, "127.0.0.3");
    EXPECT_EQ(seen[0].HeaderValue("Cache-Control"), "no-cache");

    // HTTPS through a pin still checks the certificate against the name.
    const std::string secure = server.Url("https", "/reply?body=abc");
    EXPECT_EQ(GetRemoteFileSizeAt(Wide(secure), "127.0.0.2"), 3);
    EXPECT_EQ(server.Requests().back().localAddress, "127.0.0.2");
    const std::string wrongName = server.Url("https_wrongname", "/reply?body=abc");
    EXPECT_EQ(GetRemoteFileSizeAt(Wide(wrongName), "127.0.0.1"), 0);
}

TEST_F(SizeProbe, OnlyTheFinalTwoHundredResponseCounts) {
    EXPECT_EQ(GetRemoteFileSize(Wide(server.Url("http", "/reply?status=404&body=not-found")), L""), 0);
    EXPECT_EQ(GetRemoteFileSize(Wide(server.Url("http", "/reply?status=503&body=busy")), L""), 0);
    EXPECT_EQ(GetRemoteFileSize(Wide(server.Url("http", "/redirect?to=%2Freply%3Fbody%3D123456")), L""), 6);
}

TEST_F(SizeProbe, GetFallbackReadsNoBody) {
    // HEAD names no length; the GET learns it from the headers and stops.
    const std::string url = server.Url("http", "/reply?size=3000000000&no_head_length=1");
    EXPECT_EQ(GetRemoteFileSize(Wide(url), L""), 3000000000LL);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
}

TEST_F(SizeProbe, EveryTryFollowsAnUpgradeToHttpsAnew) {
    // http -> https is allowed on each try; the refusal of https -> http must
    // not carry over from one try to the next.
    const std::string target = server.Url("https", "/reply?size=3000&no_head_length=1");
    std::string encoded;
    for (unsigned char c : target) {
        char hex[4];
        snprintf(hex, sizeof(hex), "%%%02X", c);
        encoded += isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    const std::string url = server.Url("http", "/redirect?to=" + encoded);
    EXPECT_EQ(GetRemoteFileSize(Wide(url), L""), 3000);  // its second try, a GET
    EXPECT_EQ(GetFileSizeFromServer(url, ""), 3000);     // its seventh try, a GET
    size_t gets = 0;
    for (const SeenRequest& r : server.Requests()) gets += r.method == "GET" && r.tls;
    EXPECT_EQ(gets, 2u);
}

TEST_F(SizeProbe, JobProbeTriesHeadThenGet) {
    const std::string url =
        "http://localhost:" + std::to_string(server.Port("http")) + "/reply?size=5000000000&no_head_length=1";
    EXPECT_EQ(GetFileSizeFromServer(url, "127.0.0.4"), 5000000000LL);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 7u);  // six HEAD tries, then a GET
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(seen[i].method, "HEAD");
    EXPECT_EQ(seen[6].method, "GET");
    for (const SeenRequest& r : seen) EXPECT_EQ(r.localAddress, "127.0.0.4");
    EXPECT_EQ(GetFileSizeFromServer(server.Url("http", "/reply?status=404&body=x"), ""), 0);
}

}  // namespace
