#include "services/sensors_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "foundation/digest.h"
#include "foundation/settings.h"
#include "foundation/test_support.h"
#include "services/analytics_test_support.h"
#include "tools/standin/standin_fixture.h"

namespace {

using analytics_test::BatchPayload;
using analytics_test::Gunzip;
using analytics_test::PercentDecodeStrict;
using nlohmann::json;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A batch body back to its records; an empty array when it is malformed.
json DecodeBody(const std::string& body) {
    std::string payload, base64;
    if (!BatchPayload(body, &payload)) {
        ADD_FAILURE() << "body shape: " << body.substr(0, 40);
        return json::array();
    }
    EXPECT_TRUE(PercentDecodeStrict(payload, &base64));
    const std::string gz = Base64Decode(base64);
    EXPECT_GE(gz.size(), 10u);
    if (gz.size() >= 10) {
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
        EXPECT_EQ(static_cast<unsigned char>(gz[2]), 8);  // deflate
        EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2);  // extra flags: best compression
    }
    const json records = json::parse(Gunzip(gz), nullptr, false);
    EXPECT_TRUE(records.is_array());
    return records.is_array() ? records : json::array();
}

// ---------------------------------------------------------------- pieces

TEST(AnalyticsPieces, NamesAndTexts) {
    const std::pair<std::string, bool> names[] = {
        {"pop_click", true},
        {"$lib", true},
        {"_x9", true},
        {"A", true},
        {"", false},
        {"9abc", false},
        {"a-b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
    };
    for (const auto& c : names) EXPECT_EQ(AnalyticsClient::IsValidName(c.first), c.second) << c.first;

    const std::pair<std::string, bool> texts[] = {
        {"", true},
        {"plain", true},
        {"\xe4\xb8\xad", true},
        {"\xff", false},
        {"\xc0\xaf", false},      // overlong
        {"\xed\xa0\x80", false},  // surrogate
        {"\xe4\xb8", false},      // cut short
        {std::string(8192, 'x'), true},
        {std::string(8193, 'x'), false},
    };
    for (const auto& c : texts) EXPECT_EQ(AnalyticsClient::IsAcceptedText(c.first), c.second) << c.first.size();
}

TEST(AnalyticsPieces, EncodingTables) {
    const std::pair<std::string, std::string> base64[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : base64) EXPECT_EQ(AnalyticsClient::Base64Encode(c.first), c.second);

    const std::pair<std::string, std::string> percent[] = {
        {"aZ09-._~", "aZ09-._~"}, {"a+b/c=", "a%2Bb%2Fc%3D"}, {" ", "%20"}, {"\xff", "%FF"}, {"%", "%25"},
    };
    for (const auto& c : percent) EXPECT_EQ(AnalyticsClient::PercentEncode(c.first), c.second);

    const std::string text(5000, 'a');
    std::string gz;
    ASSERT_TRUE(AnalyticsClient::GzipCompress(text, &gz));
    EXPECT_LT(gz.size(), 100u);
    EXPECT_EQ(Gunzip(gz), text);

    const json decoded = DecodeBody(AnalyticsClient::BatchBody({"{\"a\":1}", "{\"b\":\"+/=\"}"}));
    EXPECT_EQ(decoded.dump(), "[{\"a\":1},{\"b\":\"+/=\"}]");
}

TEST(AnalyticsPieces, SystemFactsAndNumbers) {
    const std::pair<int, int> bits[] = {{9, 64}, {6, 64}, {0, 32}, {12, 32} /* ARM64 */, {5, 32}};
    for (const auto& c : bits) EXPECT_EQ(SensorsMgr::OsBit(c.first), c.second) << c.first;
    const std::pair<long, int> zones[] = {{300, -5}, {-330, 5}, {0, 0}, {-60, 1}, {210, -3}, {-345, 5}};
    for (const auto& c : zones) EXPECT_EQ(SensorsMgr::OsZone(c.first), c.second) << c.first;
    const std::pair<std::string, std::string> langs[] = {{"en-US", "en"}, {"zh-Hans-CN", "zh"}, {"de", "de"}, {"", ""}};
    for (const auto& c : langs) EXPECT_EQ(SensorsMgr::LanguageOf(c.first), c.second);
    const std::pair<std::string, int> pids[] = {{"10819", 10819}, {"42abc", 42}, {"abc", 0}, {"", 0}, {"-7", -7}};
    for (const auto& c : pids) EXPECT_EQ(SensorsMgr::LeadingNumber(c.first), c.second) << c.first;
    EXPECT_EQ(SensorsMgr::OsVersionText(10, 0), "10.0");
}

TEST(AnalyticsPieces, ServerUrlsFromSettings) {
    settings::Set("analytics.server1", "https://one.test:8106");
    settings::Set("analytics.server2", "https://two.test:8106");
    settings::Set("analytics.project", "demo&x");
    EXPECT_EQ(SensorsMgr::ServerUrlsFromSettings(),
              (std::vector<std::string>{"https://one.test:8106/sa?project=demo%26x",
                                        "https://two.test:8106/sa?project=demo%26x"}));
    settings::Set("analytics.server1", "");
    EXPECT_EQ(SensorsMgr::ServerUrlsFromSettings(),
              std::vector<std::string>{"https://two.test:8106/sa?project=demo%26x"});
    settings::Set("analytics.server2", "");
    settings::Set("analytics.project", "");
    EXPECT_TRUE(SensorsMgr::ServerUrlsFromSettings().empty());
}

// ---------------------------------------------------------------- client

class AnalyticsClientTest : public testing::Test {
protected:
    ScratchDir dir{L"pymsa"};
    std::wstring staging = dir.Path() + L"pym_sensors";
};

TEST_F(AnalyticsClientTest, RecordFormatAndEscaping) {
    AnalyticsClient client;
    EXPECT_FALSE(client.Init(staging, {}, ""));
    EXPECT_FALSE(client.Init(staging, {}, std::string(256, 'x')));
    EXPECT_FALSE(client.Track("e", {}));  // not inited
    const std::string id = "{\"a\\b\n\x01}";
    ASSERT_TRUE(client.Init(staging, {}, id));
    EXPECT_TRUE(client.RegisterSuperProperty("zz", AnalyticsValue::Text("super")));
    EXPECT_TRUE(client.RegisterSuperProperty("page", AnalyticsValue::Text("overridden")));
    EXPECT_FALSE(client.RegisterSuperProperty("bad name", AnalyticsValue::Int(1)));

    const int64_t before = UnixMs();
    EXPECT_TRUE(client.Track("pop_view", {{"page", AnalyticsValue::Text("x\"</script>\t")},
                                          {"big", AnalyticsValue::Int64(int64_t(1) << 40)},
                                          {"neg", AnalyticsValue::Int(-3)},
                                          {"broken", AnalyticsValue::Text("\xff\xfe")}}));
    EXPECT_FALSE(client.Track("bad-event", {}));
    EXPECT_FALSE(client.Track("ok", {{"9bad", AnalyticsValue::Int(1)}}));
    const std::vector<std::string> records = client.PendingRecords();
    ASSERT_EQ(records.size(), 1u);
    const json record = json::parse(records[0], nullptr, false);
    ASSERT_TRUE(record.is_object());
    const int64_t time = record.value("time", int64_t(0));
    EXPECT_GE(time, before);
    EXPECT_LE(time, UnixMs());
    EXPECT_EQ(records[0],
              "{\"distinct_id\":\"{\\\"a\\\\b\\n\\u0001}\",\"event\":\"pop_view\","
              "\"lib\":{\"$lib\":\"pym\",\"$lib_method\":\"code\",\"$lib_version\":\"0.8\"},"
              "\"properties\":{\"$lib\":\"pym\",\"$lib_version\":\"0.8\",\"big\":1099511627776,\"neg\":-3,"
              "\"page\":\"x\\\"</script>\\t\",\"zz\":\"super\"},\"time\":" +
                  std::to_string(time) + ",\"type\":\"track\"}");
}

TEST_F(AnalyticsClientTest, QueueKeepsTheNewestHundred) {
    AnalyticsClient client;
    ASSERT_TRUE(client.Init(staging, {}, "id"));
    for (int i = 0; i <= 100; ++i) client.Track("e" + std::to_string(i), {});
    EXPECT_FALSE(client.Flush());  // no server takes it; the batch goes back
    const std::vector<std::string> records = client.PendingRecords();
    ASSERT_EQ(records.size(), 100u);
    EXPECT_EQ(json::parse(records.front()).value("event", ""), "e1");
    EXPECT_EQ(json::parse(records.back()).value("event", ""), "e100");
}

TEST_F(AnalyticsClientTest, StagingFileLoadedOnceAndWrittenAtShutdown) {
    const std::string good1 = "{\"event\":\"old1\"}", good2 = "{\"event\":\"old2\"}";
    ASSERT_TRUE(WriteFileBytes(staging, good1 + "\nnot a record\n{no end\nno start}\n" + good2 + "\n"));
    {
        AnalyticsClient client;
        ASSERT_TRUE(client.Init(staging, {}, "id"));
        for (int i = 0; i < 99; ++i) client.Track("e" + std::to_string(i), {});
        EXPECT_FALSE(client.Flush());
        // Room for one staged record: the last line is kept, in front.
        const std::vector<std::string> records = client.PendingRecords();
        ASSERT_EQ(records.size(), 100u);
        EXPECT_EQ(records.front(), good2);
        EXPECT_EQ(ReadFileBytes(staging), "");
        client.Shutdown();
        const std::vector<std::string> lines = Lines(ReadFileBytes(staging));
        EXPECT_EQ(lines, records);
        EXPECT_EQ(client.Pending(), 0u);
    }
    {
        // Shutdown without any flush reads the file first.
        AnalyticsClient client;
        ASSERT_TRUE(client.Init(staging, {}, "id"));
        client.Track("fresh", {});
        client.Shutdown();
        const std::vector<std::string> lines = Lines(ReadFileBytes(staging));
        ASSERT_EQ(lines.size(), 100u);  // 99 of the staged ones made room for the new record
        EXPECT_EQ(json::parse(lines.back()).value("event", ""), "fresh");
        EXPECT_EQ(json::parse(lines.front()).value("event", ""), "e0");
    }
}

// The staging file is any program's to write: only its last 4 MiB are read,
// and only lines that are JSON objects are records.
TEST_F(AnalyticsClientTest, StagingFileIsReadCappedAndOnlyItsRecordsTaken) {
    const std::string good = "{\"event\":\"kept\"}";
    const std::string filler(AnalyticsClient::kStagingReadLimit, 'x');
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> records;
    } cases[] = {
        {"lines shaped like records but not JSON objects",
         "{not json}\n{\"a\":}\n{\"a\":1}{\"b\":2}\n[{\"a\":1}]\n{\"event\":\"e\"} x}\n" + good + "\n",
         {good}},
        {"a record cut by the cap is left out", "{\"event\":\"" + filler + "\"}\n" + good + "\n", {good}},
        {"what lies before the last 4 MiB is not read", good + "\n" + filler + "\n", {}},
        {"a record that begins where the last 4 MiB begin is read",
         "{\"event\":\"cut\"}\n" + good + "\n" + std::string(AnalyticsClient::kStagingReadLimit - good.size() - 1, 'y'),
         {good}},
        {"one line longer than the cap", "{\"event\":\"" + filler + "\"}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(staging, c.file));
        AnalyticsClient client;
        ASSERT_TRUE(client.Init(staging, {}, "id"));
        // No server: the staged records stay queued (none staged: nothing to send).
        EXPECT_EQ(client.Flush(), c.records.empty());
        EXPECT_EQ(client.PendingRecords(), c.records);
        EXPECT_EQ(ReadFileBytes(staging), "");
    }
}

// The normal run and its forked copy share the staging file; both have read
// it at their first flush and both stage records at exit.
TEST_F(AnalyticsClientTest, ConcurrentStagingWritersLoseNothing) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(WriteFileBytes(staging, "{\"event\":\"staged\"}\n"));
        AnalyticsClient first, second;
        ASSERT_TRUE(first.Init(staging, {}, "first"));
        ASSERT_TRUE(second.Init(staging, {}, "second"));
        first.Track("a", {});
        second.Track("b", {});
        EXPECT_FALSE(first.Flush());
        EXPECT_FALSE(second.Flush());
        for (int i = 0; i < 40; ++i) {
            first.Track("a", {});
            second.Track("b", {});
        }
        std::thread one([&] { first.Shutdown(); });
        std::thread two([&] { second.Shutdown(); });
        one.join();
        two.join();
        std::map<std::string, int> counts;
        for (const std::string& line : Lines(ReadFileBytes(staging))) {
            const json record = json::parse(line, nullptr, false);
            counts[record.is_object() ? record.value("event", "?") : "?"]++;
        }
        EXPECT_EQ(counts, (std::map<std::string, int>{{"a", 41}, {"b", 41}, {"staged", 1}})) << round;
    }
}

// ---------------------------------------------------------------- on the wire

class AnalyticsWire : public standin::StandInTest {
protected:
    std::string Url(const std::string& listener, const std::string& knobs = "") {
        return server.Url(listener, "/sa?project=demo" + knobs);
    }
    std::vector<json> Batches() {
        std::vector<json> batches;
        for (const auto& request : server.Requests()) {
            if (request.path == "/sa") batches.push_back(DecodeBody(request.body));
        }
        return batches;
    }
    ScratchDir dir{L"pymsa"};
    std::wstring staging = dir.Path() + L"pym_sensors";
};

TEST_F(AnalyticsWire, BatchesOfThirtyOldestFirst) {
    AnalyticsClient client;
    ASSERT_TRUE(client.Init(staging, {Url("https")}, "id"));
    for (int i = 0; i < 35; ++i) client.Track("e" + std::to_string(i), {});
    EXPECT_TRUE(client.Flush());
    EXPECT_EQ(client.Pending(), 5u);
    EXPECT_TRUE(client.Flush());
    EXPECT_EQ(client.Pending(), 0u);
    EXPECT_TRUE(client.Flush());  // nothing left: no request
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/sa?project=demo");
        EXPECT_TRUE(request.tls);
        EXPECT_EQ(request.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.HeaderValue("User-Agent"), "PymAnalytics/0.8");
    }
    const std::vector<json> batches = Batches();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[0].size(), 30u);
    ASSERT_EQ(batches[1].size(), 5u);
    EXPECT_EQ(batches[0][0].value("event", ""), "e0");
    EXPECT_EQ(batches[0][29].value("event", ""), "e29");
    EXPECT_EQ(batches[1][4].value("event", ""), "e34");
    EXPECT_EQ(batches[0][0].value("distinct_id", ""), "id");
}

TEST_F(AnalyticsWire, ServersTriedInOrderUntilOneAnswers200) {
    struct Case {
        std::string first, second;
        bool success;
        size_t requests;
    };
    const Case cases[] = {
        {"", "", true, 1},
        {"&status=500", "", true, 2},
        {"&status=201", "", true, 2},  // only 200 counts
        {"&status=404", "&status=503", false, 2},
    };
    for (const Case& c : cases) {
        server.Reset();
        AnalyticsClient client;
        ASSERT_TRUE(client.Init(staging, {Url("http", c.first), Url("http2", c.second)}, "id"));
        client.Track("e", {});
        EXPECT_EQ(client.Flush(), c.success) << c.first;
        EXPECT_EQ(client.Pending(), c.success ? 0u : 1u);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests) << c.first;
        EXPECT_EQ(requests[0].localAddress, "127.0.0.1");
        if (c.requests > 1) {
            EXPECT_EQ(requests[1].localAddress, "127.0.0.2");
        }
        for (const auto& request : requests) EXPECT_EQ(request.body, requests[0].body);  // the same batch
    }
}

// ---------------------------------------------------------------- wrapper

TEST_F(AnalyticsWire, EventsTrackedBeforeInitGoOutAfterIt) {
    SensorsMgr mgr(staging);
    mgr.TrackEvent("pop_view", "page", "Privacy_Policy");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(mgr.SenderStarted());
    EXPECT_TRUE(server.Requests().empty());
    const int64_t before = UnixMs();
    ASSERT_TRUE(mgr.Init({Url("http")}, "client-1", "tid-7"));
    mgr.Shutdown();
    const std::vector<json> batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    const json& record = batches[0][0];
    EXPECT_EQ(record.value("event", ""), "pop_view");
    EXPECT_GE(record.value("time", int64_t(0)), before);  // the time of sending
    const json props = record.value("properties", json::object());
    EXPECT_EQ(props.value("page", ""), "Privacy_Policy");
    EXPECT_EQ(props.value("tid", ""), "tid-7");
    EXPECT_EQ(props.value("ostype", ""), "windows");
    EXPECT_TRUE(props.value("osbit", json()).is_number_integer());
    EXPECT_TRUE(props.value("oszone", json()).is_number_integer());
    EXPECT_TRUE(props.contains("os_version") && props.contains("oslang"));
    EXPECT_EQ(ReadFileBytes(staging), "");
}

TEST_F(AnalyticsWire, RefusedInitSendsAndStagesNothing) {
    for (const std::string& id : {std::string(), std::string(256, 'i')}) {
        SensorsMgr mgr(staging);
        EXPECT_FALSE(mgr.Init({Url("http")}, id, "tid"));
        mgr.TrackEvent("downloader_startup", "", "");
        mgr.RegisterSuperProperty("scene_code", "x");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(mgr.StopSender(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        mgr.Shutdown();
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(ReadFileBytes(staging), "");
}

TEST_F(AnalyticsWire, StopSenderWithoutEventsReturnsAtOnceAndLaterEventsAreDropped) {
    SensorsMgr mgr(staging);
    ASSERT_TRUE(mgr.Init({Url("http")}, "id", "tid"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mgr.StopSender(5000));
    mgr.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(mgr.SenderStarted());
    mgr.TrackEvent("sent_log_pop", "", "");  // exit-time code still reporting
    mgr.TrackStartProduct(3);
    mgr.Shutdown();
    EXPECT_FALSE(mgr.SenderStarted());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(ReadFileBytes(staging), "");
}

TEST_F(AnalyticsWire, EveryEventWithItsProperties) {
    SensorsMgr mgr(staging);
    ASSERT_TRUE(mgr.Init({Url("http")}, "id", "tid"));
    mgr.RegisterSuperProperty("downloader_ver", "1.2.3");
    mgr.RegisterProductProperties("10819abc", "2.0", "web", "Brand", "en");
    mgr.TrackPopClick("Privacy_Policy", "agree_to_install");
    mgr.TrackDownloaderConfig("n", "x.exe", int64_t(5) << 32, "u", "m", "u64", "m64", 7);
    mgr.TrackDns("d.test", "127.0.0.1");
    mgr.TrackCover("3", "close");
    DownloadStat stat;
    stat.type = "product";
    stat.state = "begin";
    stat.times = 2;
    stat.resumedown = 1;
    stat.buffer = 9;
    mgr.TrackDownload(stat);
    mgr.TrackInstall("depend", "finish", 1, 2, 3, 4);
    mgr.TrackCrash("0x1", "0x2", "f.dll", ".text", 5);
    mgr.TrackStartProduct(6);
    mgr.TrackRedeemFailed("free_membership_benefits", 8);
    mgr.TrackEvent("downloader_click", "button", "tray_exit");
    mgr.TrackEvent("language_changed", "", "ignored");
    mgr.Shutdown();

    std::map<std::string, json> byEvent;
    for (const json& batch : Batches()) {
        for (const json& record : batch) byEvent[record.value("event", "")] = record.value("properties", json());
    }
    const char* const superNames[] = {"$lib",   "$lib_version",   "tid", "ostype", "os_version", "osbit",  "oslang",
                                      "oszone", "downloader_ver", "pid", "pver",   "psource",    "pbrand", "plang"};
    // Own properties: 's' text, 'i' integer.
    const std::vector<std::pair<std::string, std::map<std::string, char>>> expected = {
        {"pop_click", {{"page", 's'}, {"button", 's'}}},
        {"downloader_config",
         {{"name", 's'},
          {"exe_name", 's'},
          {"pkg_size", 'i'},
          {"pkg_url", 's'},
          {"pkg_md5", 's'},
          {"x64_pkg_url", 's'},
          {"x64_pkg_md5", 's'},
          {"error_code", 'i'}}},
        {"downloader_dns", {{"domain", 's'}, {"ip", 's'}}},
        {"downloader_cover", {{"cover_version", 's'}, {"button", 's'}}},
        {"downloader_download",
         {{"type", 's'},
          {"state", 's'},
          {"domain", 's'},
          {"resumedown", 'i'},
          {"times", 'i'},
          {"speed", 'i'},
          {"duration", 'i'},
          {"error_code", 'i'},
          {"thread", 'i'},
          {"buffer", 'i'}}},
        {"downloader_install",
         {{"type", 's'}, {"state", 's'}, {"times", 'i'}, {"speed", 'i'}, {"duration", 'i'}, {"error_code", 'i'}}},
        {"downloader_crash",
         {{"crashaddr", 's'},
          {"crashoffset", 's'},
          {"crashfilename", 's'},
          {"crashsection", 's'},
          {"error_code", 'i'}}},
        {"start_product", {{"error_code", 'i'}}},
        {"redeem_failed", {{"page", 's'}, {"error", 'i'}}},
        {"downloader_click", {{"button", 's'}}},
        {"language_changed", {}},
    };
    ASSERT_EQ(byEvent.size(), expected.size());
    for (const auto& entry : expected) {
        const json& props = byEvent[entry.first];
        ASSERT_TRUE(props.is_object()) << entry.first;
        EXPECT_EQ(props.size(), entry.second.size() + std::size(superNames)) << entry.first;
        for (const auto& prop : entry.second) {
            ASSERT_TRUE(props.contains(prop.first)) << entry.first << "." << prop.first;
            EXPECT_EQ(props[prop.first].is_string(), prop.second == 's') << entry.first << "." << prop.first;
            EXPECT_EQ(props[prop.first].is_number_integer(), prop.second == 'i') << entry.first << "." << prop.first;
        }
    }
    EXPECT_EQ(byEvent["pop_click"].value("pid", 0), 10819);
    EXPECT_EQ(byEvent["downloader_config"].value("pkg_size", int64_t(0)), int64_t(5) << 32);
    EXPECT_EQ(byEvent["downloader_download"].value("resumedown", 0), 1);
    EXPECT_EQ(byEvent["downloader_download"].value("buffer", 0), 9);
    EXPECT_EQ(byEvent["downloader_install"].value("error_code", 0), 4);
    EXPECT_EQ(byEvent["downloader_click"].value("button", ""), "tray_exit");
}

// A server that stalls cannot hold the exit beyond its budget, and what was
// not sent reaches the staging file.
TEST_F(AnalyticsWire, StallingServerCannotHoldTheExit) {
    SensorsMgr mgr(staging);
    ASSERT_TRUE(mgr.Init({Url("http", "&delay_ms=20000"), Url("http2", "&delay_ms=20000")}, "id", "tid"));
    for (int i = 0; i < 10; ++i) mgr.TrackEvent("e" + std::to_string(i), "", "");
    for (int waited = 0; waited < 5000 && server.Requests().empty(); waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(server.Requests().empty());  // the first batch is stuck at the server
    const auto start = std::chrono::steady_clock::now();
    mgr.Shutdown(3000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(took, std::chrono::milliseconds(3300));
    std::set<std::string> staged;
    for (const std::string& line : Lines(ReadFileBytes(staging))) {
        staged.insert(json::parse(line, nullptr, false).value("event", ""));
    }
    std::set<std::string> all;
    for (int i = 0; i < 10; ++i) all.insert("e" + std::to_string(i));
    EXPECT_EQ(staged, all);
}

TEST_F(AnalyticsWire, ConcurrentTrackingFromManyThreads) {
    SensorsMgr mgr(staging);
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> threads;
    // Half of them start before Init, racing for the first event.
    for (int t = 0; t < kThreads / 2; ++t) {
        threads.emplace_back([&mgr, t] {
            for (int i = 0; i < kEach; ++i) mgr.TrackEvent("pop_view", "page", std::to_string(t * 1000 + i));
        });
    }
    ASSERT_TRUE(mgr.Init({Url("http")}, "id", "tid"));
    for (int t = kThreads / 2; t < kThreads; ++t) {
        threads.emplace_back([&mgr, t] {
            for (int i = 0; i < kEach; ++i) {
                mgr.TrackEvent("pop_view", "page", std::to_string(t * 1000 + i));
                if (i % 10 == 0) mgr.RegisterSuperProperty("scene_code", std::to_string(i));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    mgr.Shutdown(5000);
    std::set<std::string> seen;
    for (const json& batch : Batches()) {
        for (const json& record : batch) seen.insert(record.value("properties", json()).value("page", ""));
    }
    for (const std::string& line : Lines(ReadFileBytes(staging))) {
        seen.insert(json::parse(line, nullptr, false).value("properties", json()).value("page", ""));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
