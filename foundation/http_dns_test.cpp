#include "foundation/http_dns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/digest.h"
#include "foundation/http.h"
#include "foundation/settings.h"
#include "tools/standin/standin_client.h"

namespace {

using standin::SeenRequest;
using standin::StandIn;
using Strings = std::vector<std::string>;

// The stand-in's fixed test account (tools/standin/routes_httpdns.cpp) and
// the Base64 forms the settings hold.
const char kUid[] = "1234567";
const char kAk[] = "pym-test-ak";
const char kKey[] = "pym-test-signing-key";
const char kUid64[] = "MTIzNDU2Nw==";
const char kAk64[] = "cHltLXRlc3QtYWs=";
const char kKey64[] = "cHltLXRlc3Qtc2lnbmluZy1rZXk=";

const char* const kSettingKeys[] = {"httpdns.primary", "httpdns.fallback", "httpdns.uid", "httpdns.ak", "httpdns.key"};

// Nothing listens on port 1.
const char kClosed[] = "https://127.0.0.1:1";

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string QueryValue(const std::string& query, const std::string& name) {
    const std::string prefix = name + "=";
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (query.compare(start, prefix.size(), prefix) == 0) {
            return query.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return std::string();
}

// The query the resolver must send for `name` at time stamp `ts`, with the
// signature computed here from the plain account values.
std::string ExpectedQuery(const std::string& name, const std::string& ts) {
    const std::string key = Sha256Hex(std::string(kUid) + kKey + ts + name + kAk);
    return "type=1&short=1&uid=" + std::string(kUid) + "&ak=" + kAk + "&name=" + name + "&ts=" + ts + "&key=" + key;
}

class HttpDns : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        server.Reset();
        SetHttpCaBundle(server.CaBundle());
        Configure(Service(), Service());
    }
    void TearDown() override {
        for (const char* key : kSettingKeys) settings::Set(key, "");
        SetHttpCaBundle("");
    }

    std::string Service() const { return server.Url("https", ""); }

    void Configure(const std::string& primary, const std::string& fallback) {
        settings::Set("httpdns.primary", primary);
        settings::Set("httpdns.fallback", fallback);
        settings::Set("httpdns.uid", kUid64);
        settings::Set("httpdns.ak", kAk64);
        settings::Set("httpdns.key", kKey64);
    }

    // Every recorded request must be a correct query for `name`, sent at a
    // time between `before` and `after`; all of them carry the same query.
    void ExpectSignedQueries(const std::string& name, int64_t before, int64_t after, size_t count) {
        const std::vector<SeenRequest> seen = server.Requests();
        ASSERT_EQ(seen.size(), count) << name;
        if (count == 0) return;
        const std::string ts = QueryValue(seen[0].query, "ts");
        ASSERT_FALSE(ts.empty()) << seen[0].query;
        EXPECT_TRUE(ts[0] != '0' && ts.find_first_not_of("0123456789") == std::string::npos) << ts;
        const int64_t stamp = std::stoll(ts);
        // The runtime's time() may trail the system clock by a tick, so at a
        // second's turn the stamp can read one second before `before`.
        EXPECT_GE(stamp, before - 1);
        EXPECT_LE(stamp, after);
        const std::string expected = ExpectedQuery(name, ts);
        for (const SeenRequest& r : seen) {
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.target, "/resolve?" + expected);
            EXPECT_EQ(r.query, expected);  // same ts and key on both attempts
            EXPECT_EQ(r.version, "HTTP/1.0");
            EXPECT_EQ(r.body, "");
            EXPECT_TRUE(r.tls);
        }
    }

    StandIn server;
};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(HttpDnsChecks, AccountValuesAreStoredAsBase64) {
    EXPECT_EQ(Base64Decode(kUid64), kUid);
    EXPECT_EQ(Base64Decode(kAk64), kAk);
    EXPECT_EQ(Base64Decode(kKey64), kKey);
}

TEST(HttpDnsChecks, HostNameRules) {
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"dl.example.test", true},
        {"Download-1.Example.TEST", true},
        {"xn--bcher-kva.example", true},
        {"1.2.3.4", true},
        {"a1-b2-c3", true},
        {label63 + ".test", true},
        {name253, true},
        {"", false},
        {std::string(64, 'a') + ".test", false},
        {name253 + "b", false},
        {"-a.test", false},
        {"a-.test", false},
        {"a.-b", false},
        {"a..test", false},
        {".a.test", false},
        {"a.test.", false},
        {".", false},
        {"a b.test", false},
        {" a.test", false},
        {"a.test ", false},
        {"a&b.test", false},
        {"a.test&uid=1", false},
        {"name=x", false},
        {"a/b", false},
        {"a%2e.test", false},
        {"a#b", false},
        {"a?b", false},
        {"a+b", false},
        {"a_b.test", false},
        {"a:80", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9.test", false},
        {"\xff.test", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidDnsHostName(c.first), c.second) << "[" << c.first << "]";
}

TEST(HttpDnsChecks, Ipv4Rules) {
    const std::string good[] = {"0.0.0.0", "1.2.3.4", "198.51.100.7", "255.255.255.255", "10.0.0.1"};
    const std::string bad[] = {
        "",          "1.2.3",      "1.2.3.4.5", "1.2.3.",   ".1.2.3",     "1..2.3",       "256.1.1.1",
        "1.2.3.256", "1.2.3.1000", "01.2.3.4",  "1.2.3.00", "x1.2.3.4",   "1.2.3.4x",     " 1.2.3.4",
        "1.2.3.4 ",  "+1.2.3.4",   "1.2.3.-4",  "::1",      "0x7f.0.0.1", "example.test", std::string("1.2.3.4\0", 8),
    };
    for (const std::string& text : good) EXPECT_TRUE(IsDottedQuadIpv4(text)) << "[" << text << "]";
    for (const std::string& text : bad) EXPECT_FALSE(IsDottedQuadIpv4(text)) << "[" << text << "]";
}

TEST_F(HttpDns, SignatureAndExactQueryText) {
    Strings addresses;
    const int64_t before = Now();
    EXPECT_TRUE(HttpDnsResolve("one.example.test", addresses));
    const int64_t after = Now();
    EXPECT_EQ(addresses, Strings{"198.51.100.7"});
    ExpectSignedQueries("one.example.test", before, after, 1);
    const std::string key = QueryValue(server.Requests().at(0).query, "key");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // Only the signature's inputs are sent, never the signing key.
    EXPECT_EQ(server.Requests().at(0).target.find(kKey), std::string::npos);
}

TEST_F(HttpDns, RepliesByTable) {
    struct Case {
        std::string name;
        Strings added;
        size_t requests;  // 2: the fallback was asked too
    };
    const Case cases[] = {
        {"two.example.test", {"198.51.100.7", "198.51.100.8"}, 1},
        {"blanks.example.test", {"198.51.100.7", "198.51.100.8", "198.51.100.9"}, 1},
        {"none.example.test", {}, 1},
        {"unknown.example.test", {}, 1},
        // Not arrays: cut by the same rule, but only addresses are taken.
        {"error.example.test", {}, 1},  // non-empty with code 0: no fallback
        {"html.example.test", {}, 1},
        {"garbled.example.test", {"192.0.2.1"}, 1},
        {"mixed.example.test", {"198.51.100.7", "10.0.0.1", "0.0.0.0", "255.255.255.255"}, 1},
        {"latin1.example.test", {}, 1},  // not UTF-8: nothing, not even the good entry
        // Empty bodies.
        {"empty.example.test", {}, 2},
        {"retry.example.test", {"198.51.100.9"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Reset();
        Strings addresses;
        const int64_t before = Now();
        EXPECT_EQ(HttpDnsResolve(c.name, addresses), !c.added.empty());
        const int64_t after = Now();
        EXPECT_EQ(addresses, c.added);
        ExpectSignedQueries(c.name, before, after, c.requests);
    }
}

TEST_F(HttpDns, PrimaryEmptyBodyAsksFallbackWithSameTsAndKey) {
    Strings addresses;
    const int64_t before = Now();
    EXPECT_TRUE(HttpDnsResolve("retry.example.test", addresses));
    const int64_t after = Now();
    EXPECT_EQ(addresses, Strings{"198.51.100.9"});
    ExpectSignedQueries("retry.example.test", before, after, 2);
    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(QueryValue(seen[0].query, "ts"), QueryValue(seen[1].query, "ts"));
    EXPECT_EQ(QueryValue(seen[0].query, "key"), QueryValue(seen[1].query, "key"));
}

TEST_F(HttpDns, PrimaryUnreachableAsksFallback) {
    Configure(kClosed, Service());
    Strings addresses;
    const int64_t before = Now();
    EXPECT_TRUE(HttpDnsResolve("two.example.test", addresses));
    const int64_t after = Now();
    EXPECT_EQ(addresses, (Strings{"198.51.100.7", "198.51.100.8"}));
    ExpectSignedQueries("two.example.test", before, after, 1);
}

TEST_F(HttpDns, PrimaryTimeOutAsksFallback) {
    Strings addresses;
    const auto start = std::chrono::steady_clock::now();
    const int64_t before = Now();
    EXPECT_TRUE(HttpDnsResolve("slow.example.test", addresses));
    const int64_t after = Now();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(addresses, Strings{"198.51.100.9"});
    ExpectSignedQueries("slow.example.test", before, after, 2);
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(8500));
}

TEST_F(HttpDns, BothFailingGivesFalse) {
    struct Case {
        std::string primary, fallback, name;
        size_t requests;
    };
    const Case cases[] = {
        {kClosed, kClosed, "one.example.test", 0},
        {Service(), kClosed, "empty.example.test", 1},
        {kClosed, Service(), "empty.example.test", 1},
        {Service(), Service(), "empty.example.test", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary + " " + c.fallback + " " + c.name);
        server.Reset();
        Configure(c.primary, c.fallback);
        Strings addresses;
        const int64_t before = Now();
        EXPECT_FALSE(HttpDnsResolve(c.name, addresses));
        const int64_t after = Now();
        EXPECT_TRUE(addresses.empty());
        ExpectSignedQueries(c.name, before, after, c.requests);
    }
}

TEST_F(HttpDns, ExistingEntriesStayAndCount) {
    Strings addresses{"10.9.9.9"};
    EXPECT_TRUE(HttpDnsResolve("two.example.test", addresses));
    EXPECT_EQ(addresses, (Strings{"10.9.9.9", "198.51.100.7", "198.51.100.8"}));
    EXPECT_TRUE(HttpDnsResolve("one.example.test", addresses));  // duplicates are appended as they come
    EXPECT_EQ(addresses, (Strings{"10.9.9.9", "198.51.100.7", "198.51.100.8", "198.51.100.7"}));

    const Strings kept = addresses;
    for (const char* name : {"none.example.test", "empty.example.test", "html.example.test", "a&b"}) {
        EXPECT_TRUE(HttpDnsResolve(name, addresses)) << name;
        EXPECT_EQ(addresses, kept) << name;
    }
    Configure(kClosed, kClosed);
    EXPECT_TRUE(HttpDnsResolve("one.example.test", addresses));
    EXPECT_EQ(addresses, kept);
}

TEST_F(HttpDns, RejectedHostNamesSendNoRequest) {
    const std::string names[] = {
        "",
        "a b.test",
        "one.example.test&name=two.example.test",
        "one.example.test&ts=1",
        "name=one.example.test",
        "one.example.test/x",
        "one.example.test%26",
        "one.example.test#x",
        "one.example.test?x",
        "one.example.test.",
        "-one.example.test",
        "one_example.test",
        "caf\xc3\xa9.test",
        std::string("one.example.test\0", 17),
        std::string(64, 'a') + ".test",
    };
    for (const std::string& name : names) {
        Strings addresses;
        EXPECT_FALSE(HttpDnsResolve(name, addresses)) << "[" << name << "]";
        EXPECT_TRUE(addresses.empty()) << "[" << name << "]";
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpDns, SettingsDecideWhetherAnythingIsAsked) {
    struct Case {
        const char* key;  // set to this value after a full configuration
        std::string value;
        size_t requests;
        bool found;
    };
    const Case cases[] = {
        {"httpdns.uid", "", 0, false},
        {"httpdns.ak", "", 0, false},
        {"httpdns.key", "", 0, false},
        {"httpdns.uid", "MTIzJjQ1Ng==", 0, false},             // "123&456" would change the query
        {"httpdns.ak", "YWs9eA==", 0, false},                  // "ak=x"
        {"httpdns.primary", "", 1, true},                      // the fallback alone
        {"httpdns.fallback", "", 1, true},                     // the primary alone
        {"httpdns.primary", server.Url("http", ""), 1, true},  // only https is asked
        {"httpdns.key", "d3Jvbmcta2V5", 1, false},             // "wrong-key": 403 with an error object, no fallback
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        server.Reset();
        Configure(Service(), Service());
        settings::Set(c.key, c.value);
        Strings addresses;
        EXPECT_EQ(HttpDnsResolve("one.example.test", addresses), c.found);
        EXPECT_EQ(addresses, c.found ? Strings{"198.51.100.7"} : Strings{});
        const std::vector<SeenRequest> seen = server.Requests();
        EXPECT_EQ(seen.size(), c.requests);
        for (const SeenRequest& r : seen) EXPECT_TRUE(r.tls);
    }

    server.Reset();
    for (const char* key : kSettingKeys) settings::Set(key, "");
    Strings addresses;
    EXPECT_FALSE(HttpDnsResolve("one.example.test", addresses));
    EXPECT_TRUE(addresses.empty());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpDns, StandInChecksQueryAndSignature) {
    const std::string ts = std::to_string(Now());
    const std::string good = ExpectedQuery("one.example.test", ts);
    const std::string key = QueryValue(good, "key");
    const std::string base = "type=1&short=1&uid=1234567&ak=pym-test-ak&name=one.example.test&ts=" + ts;
    const std::pair<std::string, std::string> cases[] = {
        {good, "[\"198.51.100.7\"]"},
        {base, "400"},  // no key
        {base + "&key=" + std::string(64, '0'), "403"},
        {"type=1&short=1&uid=1234567&ak=pym-test-ak&name=two.example.test&ts=" + ts + "&key=" + key, "403"},
        {"type=1&short=1&uid=1234567&ak=pym-test-ak&name=one.example.test&ts=1000&key=" +
             QueryValue(ExpectedQuery("one.example.test", "1000"), "key"),
         "403"},  // expired
        {"short=1&uid=1234567&ak=pym-test-ak&name=one.example.test&ts=" + ts + "&key=" + key, "400"},
        {"type=2&short=1&uid=1234567&ak=pym-test-ak&name=one.example.test&ts=" + ts + "&key=" + key, "400"},
        {"type=1&short=1&uid=7654321&ak=pym-test-ak&name=one.example.test&ts=" + ts + "&key=" + key, "403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        int code = -1;
        const std::string reply =
            CurlRequest(kHttpGet, Wide(server.Url("https", "/resolve?" + c.first)), {}, true, true, "", code);
        EXPECT_EQ(code, 0);
        const size_t bodyStart = reply.find("\r\n\r\n");
        ASSERT_NE(bodyStart, std::string::npos) << reply;
        const std::string body = reply.substr(bodyStart + 4);
        if (c.second.size() == 3) {
            EXPECT_EQ(reply.rfind("HTTP/1.1 " + c.second + " ", 0), 0u) << reply;
            EXPECT_EQ(body.rfind("{\"code\":\"", 0), 0u) << body;
        } else {
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
            EXPECT_EQ(body, c.second);
        }
    }
}

TEST_F(HttpDns, ConcurrentResolves) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                Strings addresses;
                if (!HttpDnsResolve("two.example.test", addresses) ||
                    addresses != Strings{"198.51.100.7", "198.51.100.8"}) {
                    failures[t]++;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(server.Requests().size(), 20u);
}

}  // namespace
