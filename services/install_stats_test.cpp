#include "services/install_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "foundation/settings.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/standin_fixture.h"

namespace {

using nlohmann::ordered_json;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

const char kTrackPath[] = "/rest/v2/downloader/track";

std::wstring ValidEvent(const std::wstring& key, const std::wstring& event, const std::wstring& time,
                        const std::wstring& data) {
    return L"{\"key\":\"" + key + L"\",\"event\":\"" + event + L"\",\"time\":\"" + time + L"\",\"data\":\"" + data +
           L"\"}";
}

TEST(InstallStatsValues, NumbersBecomeUnsignedText) {
    InstallStats stats;
    stats.SetInt("a", -1);
    stats.SetInt("b", 42);
    stats.SetTime("c", (int64_t{1} << 32) + 5);  // only the low 32 bits count
    stats.SetTime("d", -2);
    stats.SetString("e", L"text \"quoted\"");
    EXPECT_EQ(stats.GetString("a"), "4294967295");
    EXPECT_EQ(stats.GetString("b"), "42");
    EXPECT_EQ(stats.GetString("c"), "5");
    EXPECT_EQ(stats.GetString("d"), "4294967294");
    EXPECT_EQ(stats.GetString("e"), "text \"quoted\"");
    EXPECT_EQ(stats.GetString("missing"), "");
    stats.SetInstallLogPath(L"C:\\log.txt");
    EXPECT_EQ(stats.GetInstallLogPath(), L"C:\\log.txt");
}

TEST(InstallStatsEvents, WellFormedTextsBecomeEntries) {
    std::wstring entry;
    ASSERT_TRUE(InstallStats::ParseEventText(ValidEvent(L"7", L"e1", L"9", L"x"), &entry));
    EXPECT_EQ(entry, L"{\"7\":\"e1,9,x\"}");
    // Exactly at the length limit.
    std::wstring at = ValidEvent(L"1", L"e", L"2", L"");
    at = ValidEvent(L"1", L"e", L"2", std::wstring(InstallStats::kMaxEventChars - at.size(), L'd'));
    ASSERT_EQ(at.size(), InstallStats::kMaxEventChars);
    EXPECT_TRUE(InstallStats::ParseEventText(at, &entry));
}

TEST(InstallStatsEvents, HostileTextsAreDropped) {
    const std::wstring over = ValidEvent(L"1", L"e", L"2", std::wstring(InstallStats::kMaxEventChars, L'd'));
    const std::wstring cases[] = {
        L"",
        L"{}",
        over,
        L"{\"id\":\"1\",\"time\":\"2\",\"data\":\"3\"}",                  // no event marker
        L"{\"id\":\"1\",\"event\":\"e\",\"data\":\"3\"}",                 // no time marker
        L"{\"id\":\"1\",\"event\":\"e\",\"time\":\"3\"}",                 // no data marker
        L",\"event\"\",\"time\":\"\",\"data\":\"",                        // markers at the very start
        L"{\"a\":,\"event\"\",\"time\":\"\",\"data\":\"",                 // event marker before position 7
        L"{\"id\":\"1\",\"data\":\"3\",\"time\":\"2\",\"event\":\"e\"}",  // markers in reverse order
        L"{\"id\":\"1\",\"time\":\"2\",\"event\":\"e\",\"data\":\"3\"}",  // time before event
        L"{\"id\":\"1\",\"event\":\"x\",\"data\":\"3\",\"time\":\"2\"}",  // data before time
        L"{\"id\":\"1\",\"event\":\"x\",\"time\":\",\"data\":\"",         // time and data markers overlap
        std::wstring(L"{\"id\":\"1\"\0,\"event\"", 18),                   // zero in the text, markers missing
        std::wstring(300, L'\0'),
    };
    InstallStats stats;
    for (const std::wstring& text : cases) {
        std::wstring entry = L"untouched";
        EXPECT_FALSE(InstallStats::ParseEventText(text, &entry)) << WideToUtf8(text);
        EXPECT_EQ(entry, L"untouched");
        stats.AddEvent(text);
    }
    // A zero inside a well-formed text is kept as part of the entry, never read past.
    std::wstring entry;
    EXPECT_TRUE(InstallStats::ParseEventText(ValidEvent(L"1", L"e", L"2", std::wstring(L"a\0b", 3)), &entry));
    EXPECT_EQ(entry, std::wstring(L"{\"1\":\"e,2,a\0b\"}", 15));
}

TEST(InstallStatsLists, JoinStopsAfterTheEntryThatPassesTheLimit) {
    const std::wstring big(3000, L'r');
    EXPECT_EQ(InstallStats::JoinList({big}), std::string(3000, 'r'));
    EXPECT_EQ(InstallStats::JoinList({big, L"next"}), std::string(3000, 'r'));
    const std::wstring half(1000, L'h');
    // 1000 + 1 + 1000 = 2001: the second entry passes the limit and stays; the third is left out.
    EXPECT_EQ(InstallStats::JoinList({half, half, L"x"}), WideToAcp(half + L"," + half));
    EXPECT_EQ(InstallStats::JoinList({L"a", L"b"}), "a,b");
    EXPECT_EQ(InstallStats::JoinList({}), "");
    EXPECT_EQ(InstallStats::JoinMapKeys({}), "-");
    EXPECT_EQ(InstallStats::JoinMapKeys({{L"b", 1}, {L"a", 3}}), "a,b");
}

TEST(InstallStatsCodes, StateCodesTable) {
    struct Case {
        int status, code;
        bool crashed;
        const char* down;
    } down[] = {{0, 0, false, "1017"},    {1, 0, false, "1015"}, {1, 0, true, "1016"},  {2, 7, false, "1007"},
                {2, 123, false, "10123"}, {3, 9, false, "1000"}, {4, 0, false, "1099"}, {-1, 0, false, "1099"}};
    for (const Case& c : down) {
        EXPECT_EQ(InstallStats::DownStateCode(c.status, c.code, c.crashed), c.down) << c.status << " " << c.code;
    }
    const struct {
        int status, code;
        const char* install;
    } install[] = {{3, 4, "2000"}, {2, 5, "2002"}, {2, 1, "2001"}, {2, 0, "2003"}, {1, 0, "2004"}, {0, 0, "2005"}};
    for (const auto& c : install) EXPECT_EQ(InstallStats::InstallStateCode(c.status, c.code), c.install);

    const std::pair<long, const char*> zones[] = {{300, "4294967291"}, {0, "0"},     {-60, "1"},  {-330, "6"},
                                                  {330, "4294967290"}, {-570, "10"}, {-345, "6"}, {-29, "0"},
                                                  {30, "4294967295"}};
    for (const auto& z : zones) EXPECT_EQ(InstallStats::TimezoneText(z.first), z.second) << z.first;
}

TEST(InstallStatsCodes, BindTaskForms) {
    std::map<int, BindTaskStat> tasks;
    tasks[12].forced = true;
    tasks[12].downStart = 100;
    tasks[12].downEnd = 200;
    tasks[12].installCode = -1;
    tasks[3].downCode = 7;
    tasks[3].installStart = 5;
    tasks[3].installEnd = 6;
    const char* expected[] = {"3,0;12,1", "3:0,0;12:100,200", "3,7;12,0", "3:5,6;12:0,0", "3,0;12,-1"};
    for (int form = 0; form < 5; ++form) {
        EXPECT_EQ(InstallStats::BindTaskList(tasks, form, false), expected[form]) << form;
        EXPECT_EQ(InstallStats::BindTaskList({}, form, false), form == 2 || form == 4 ? "-" : "") << form;
        EXPECT_EQ(InstallStats::BindTaskList(tasks, form, true), form == 2 || form == 4 ? "-" : "") << form;
    }
}

TEST(InstallStatsCodes, HostsEncodingAndEscaping) {
    const std::pair<std::wstring, std::wstring> hosts[] = {{L"", L""},
                                                           {L"platform.example", L"https://platform.example/"},
                                                           {L"localhost:8443/api/", L"https://localhost:8443/api/"},
                                                           {L"http://127.0.0.1:80", L"http://127.0.0.1:80/"},
                                                           {L"https://h/", L"https://h/"}};
    for (const auto& h : hosts) EXPECT_EQ(InstallStats::NormalizePlatformHost(h.first), h.second);

    EXPECT_EQ(InstallStats::PercentEncode("{ab-12}G &x=1#"), "%7Bab-12%7DG%20%26x%3D1%23");
    EXPECT_EQ(InstallStats::PercentEncode("A.z_~9"), "A.z_~9");

    std::string out;
    InstallStats::AppendJsonString(out, std::string("q\"b\\n\n\r\t\x01\x7f\xff\xe9", 12));
    EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\r\\t\\u0001\\u007f\xff\xe9\"");  // bytes above 0x7f stay as they are
    std::string zero;
    InstallStats::AppendJsonString(zero, std::string("a\0b", 3));
    EXPECT_EQ(zero, "\"a\\u0000b\"");
}

// ---------------------------------------------------------------- sending

class InstallStatsSend : public standin::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        settings::Set(InstallStats::kPlatformHostSetting, "");
        facts.moduleVersion = L"1.2.3.4";
        facts.moduleFileName = L"pym_a1b2.exe";
        facts.osVersion = "10.0.19041";
        facts.wow64 = true;
        facts.ieVersion = L"11.0";
        facts.standardBiasMinutes = 300;
        facts.systemLcid = 1033;
        facts.screenWidth = 1920;
        facts.screenHeight = 1080;
        facts.tempDir = dir.Path();
        Prepare(stats);
    }
    void TearDown() override {
        settings::Set(InstallStats::kPlatformHostSetting, "");
        StandInTest::TearDown();
    }

    void Prepare(InstallStats& target) {
        const TrackFacts copy = facts;
        target.SetFactsSourceForTest([copy] { return copy; });
    }

    // The local copies in the scratch folder, by name.
    std::map<std::wstring, std::string> Copies() {
        std::vector<sys::FolderEntry> entries;
        std::map<std::wstring, std::string> copies;
        sys::ListFolder(dir.Path(), &entries);
        for (const auto& e : entries) {
            if (!e.isFolder && e.name.rfind(L"PYM_", 0) == 0) copies[e.name] = ReadFileBytes(dir.Path() + e.name);
        }
        return copies;
    }

    std::vector<standin::SeenRequest> Tracks() {
        std::vector<standin::SeenRequest> out;
        for (const auto& r : server.Requests()) {
            if (r.path == kTrackPath) out.push_back(r);
        }
        return out;
    }

    // The one local copy, parsed in member order.
    ordered_json OnlyCopy() {
        const auto copies = Copies();
        EXPECT_EQ(copies.size(), 1u);
        if (copies.empty()) return ordered_json();
        return ordered_json::parse(copies.begin()->second, nullptr, false);
    }

    void Ready(InstallStats& target, const std::wstring& sign = L"{sign-1 G}") {
        target.EnableSend();
        target.SetString("client_sign", sign);
    }

    ScratchDir dir;
    TrackFacts facts;
    InstallStats stats;
};

TEST_F(InstallStatsSend, NothingIsSentUntilEnabledAndSigned) {
    settings::Set(InstallStats::kPlatformHostSetting, server.Url("http", "/"));
    stats.SetString("product_id", L"5");
    stats.SendTrack();  // send not enabled
    stats.EnableSend();
    stats.SendTrack();  // no client identity
    stats.SetString("client_sign", L"");
    stats.SendTrack();  // an empty one
    EXPECT_TRUE(Copies().empty());
    EXPECT_TRUE(Tracks().empty());

    InstallStats perProduct;
    Prepare(perProduct);
    Ready(perProduct);
    perProduct.SetPerProductMode();
    perProduct.SendTrack();  // per-product mode without dependent items
    EXPECT_TRUE(Copies().empty());
    EXPECT_TRUE(Tracks().empty());
}

TEST_F(InstallStatsSend, RecordMembersInOrder) {
    Ready(stats);
    stats.SetString("product_id", L"77");
    stats.SetString("downstatus", L"2");
    stats.SetString("downcode", L"7");
    stats.SetString("installstatus", L"2");
    stats.SetString("installcode", L"1");
    stats.SetInt("closetype", 4);
    stats.SetString("zz_text", L"a\"b\\c\nd");
    stats.SetTrackId(L"track-9");
    stats.AddRemark(L"retry", L"1", false);
    stats.AddRemark(L"retry", L"1", false);  // equal: one entry
    stats.AddRemark(L"retry", L"2", true);   // same key, other value: a second one
    stats.AddEvent(ValidEvent(L"7", L"e1", L"9", L"x"));
    stats.AddEvent(L"no markers at all");
    stats.CountCdnUrl(L"https://cdn.example/b");
    stats.CountCdnUrl(L"https://cdn.example/a");
    stats.CountCdnUrl(L"https://cdn.example/a");
    const int64_t before = static_cast<int64_t>(time(nullptr));
    stats.SendTrack();

    const ordered_json record = OnlyCopy();
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> keys;
    for (const auto& item : record.items()) {
        EXPECT_TRUE(item.value().is_string()) << item.key();
        keys.push_back(item.key());
    }
    const std::vector<std::string> expected = {
        "product_id",   "pymver",          "pymversion",    "pymnamepid",      "client_sign", "closetype",  "downcode",
        "downstatus",   "installcode",     "installstatus", "zz_text",         "winver",      "winbits",    "iever",
        "pymstart",     "pymend",          "downstate",     "installstate",    "cdniplist",   "cdnurllist", "bindtasks",
        "binddownfail", "bindinstallfail", "binddowntime",  "bindinstalltime", "crash",       "crashcode",  "crashattr",
        "crashoffset",  "crashfilename",   "crashsection",  "timezone",        "syslcid",     "srceensize", "pymclose",
        "remark1",      "remark2",         "remark3",       "pymtrackid"};
    EXPECT_EQ(keys, expected);  // "product_id" from the values is not repeated

    const std::pair<const char*, const char*> fixed[] = {{"product_id", "77"},
                                                         {"pymver", "204"},
                                                         {"pymversion", "1.2.3.4"},
                                                         {"pymnamepid", "12"},
                                                         {"client_sign", "{sign-1 G}"},
                                                         {"closetype", "4"},
                                                         {"zz_text", "a\"b\\c\nd"},
                                                         {"winver", "10.0.19041"},
                                                         {"winbits", "64"},
                                                         {"iever", "11.0"},
                                                         {"downstate", "1007"},
                                                         {"installstate", "2001"},
                                                         {"cdniplist", "-"},
                                                         {"cdnurllist", "https://cdn.example/a,https://cdn.example/b"},
                                                         {"bindtasks", ""},
                                                         {"binddownfail", "-"},
                                                         {"bindinstallfail", "-"},
                                                         {"binddowntime", ""},
                                                         {"bindinstalltime", ""},
                                                         {"crash", "0"},
                                                         {"crashcode", "0"},
                                                         {"crashattr", "0x00000000"},
                                                         {"crashoffset", "0"},
                                                         {"crashfilename", "-"},
                                                         {"crashsection", "-"},
                                                         {"timezone", "4294967291"},
                                                         {"syslcid", "1033"},
                                                         {"srceensize", "1920*1080"},
                                                         {"remark1", "{\"retry\":1},{\"retry\":\"2\"}"},
                                                         {"remark2", "{\"7\":\"e1,9,x\"}"},
                                                         {"remark3", ""},
                                                         {"pymtrackid", "track-9"}};
    for (const auto& f : fixed) EXPECT_EQ(record.value(f.first, std::string("?")), f.second) << f.first;
    const int64_t start = std::atoll(record.value("pymstart", "").c_str());
    const int64_t end = std::atoll(record.value("pymend", "").c_str());
    const int64_t close = std::atoll(record.value("pymclose", "").c_str());
    EXPECT_EQ(start, stats.StartTime());
    EXPECT_LE(start, end);
    EXPECT_GE(end, before);
    EXPECT_LE(end, close);
    EXPECT_LE(close, before + 60);
    // With no platform host nothing is posted, and the copy is the record alone.
    EXPECT_TRUE(Tracks().empty());
    const auto copies = Copies();
    ASSERT_EQ(copies.size(), 1u);
    const std::wstring name = copies.begin()->first;
    EXPECT_EQ(name.size(), std::wstring(L"PYM_77_T20260101000000.json").size());
    EXPECT_EQ(name.substr(0, 8), L"PYM_77_T");
    EXPECT_EQ(name.substr(name.size() - 5), L".json");
    EXPECT_EQ(copies.begin()->second.front(), '{');
}

TEST_F(InstallStatsSend, MissingStateValuesAreCreatedEmpty) {
    Ready(stats);
    stats.SendTrack();
    const ordered_json record = OnlyCopy();
    for (const char* key : {"product_id", "downstatus", "downcode", "installstatus", "installcode"}) {
        EXPECT_EQ(record.value(key, std::string("?")), "") << key;
    }
    EXPECT_EQ(record.value("downstate", ""), "1017");
    EXPECT_EQ(record.value("installstate", ""), "2005");
    EXPECT_EQ(stats.GetString("downstatus"), "");
}

TEST_F(InstallStatsSend, EventsAreCappedAtAHundred) {
    Ready(stats);
    stats.SetString("product_id", L"1");
    for (int i = 0; i < 101; ++i) stats.AddEvent(ValidEvent(std::to_wstring(i), L"e", L"t", L"d"));
    stats.SendTrack();
    const std::string events = OnlyCopy().value("remark2", "");
    EXPECT_NE(events.find("{\"99\":\"e,t,d\"}"), std::string::npos);
    EXPECT_EQ(events.find("{\"100\":"), std::string::npos);
}

TEST_F(InstallStatsSend, PostGoesToTheSettingWithHttpsByDefault) {
    // "localhost:PORT" without scheme: the https listener.
    const std::string https = server.Url("https", "/");
    settings::Set(InstallStats::kPlatformHostSetting, https.substr(std::string("https://").size()));
    Ready(stats, L"{ab12 G}&x=1");
    stats.SetString("product_id", L"42");
    stats.SendTrack();
    auto seen = Tracks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].tls);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    EXPECT_EQ(seen[0].query, "client_sign=%7Bab12%20G%7D%26x%3D1");
    EXPECT_EQ(seen[0].HeaderValue("Content-Type"), "application/json");
    const auto copies = Copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(seen[0].body, copies.begin()->second);

    // Plain http only when the setting says so; an explicit host wins over the setting.
    server.Reset();
    InstallStats plain;
    Prepare(plain);
    Ready(plain);
    plain.SetString("product_id", L"43");
    plain.SetPlatformHost(Wide(server.Url("http", "")));
    plain.SendTrack();
    seen = Tracks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].tls);
    EXPECT_EQ(seen[0].query, "client_sign=%7Bsign-1%20G%7D");
    EXPECT_EQ(Copies().size(), 2u);
}

// Runs `work` on its own thread and waits up to `ms` for it: a hang ends
// the test program instead of blocking it.
void FinishesWithin(int ms, std::function<void()> work, const char* what) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread([work, promise = std::move(done)]() mutable {
        work();
        promise.set_value();
    }).detach();
    if (finished.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish";
        fflush(stdout);
        std::_Exit(1);
    }
}

TEST_F(InstallStatsSend, PerProductModeSendsOneRecordPerItem) {
    settings::Set(InstallStats::kPlatformHostSetting, server.Url("http", "/"));
    Ready(stats);
    stats.SetPerProductMode();
    stats.SetString("product_id", L"900");
    stats.SetBindTaskMd5(31, L"md5-a");
    stats.SetBindTaskDownCode(31, 0);
    stats.SetBindTaskMd5(8, L"md5-b");
    stats.SetBindTaskDownCode(8, 7);
    stats.SetBindTaskInstallCode(8, 1);
    stats.SetBindTaskForced(8, true);
    FinishesWithin(
        20000, [this] { stats.SendTrack(); }, "a per-product send");

    const auto seen = Tracks();
    ASSERT_EQ(seen.size(), 2u);
    const auto copies = Copies();
    ASSERT_EQ(copies.size(), 2u);
    const struct {
        const char *id, *md5, *down, *install;
    } expected[] = {{"8", "md5-b", "1007", "2001"}, {"31", "md5-a", "1000", "2000"}};
    for (size_t i = 0; i < 2; ++i) {
        const ordered_json record = ordered_json::parse(seen[i].body, nullptr, false);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.value("product_id", ""), expected[i].id);
        EXPECT_EQ(record.value("pymnamepid", ""), expected[i].id);
        EXPECT_EQ(record.value("startupproduct", ""), expected[i].id);
        EXPECT_EQ(record.value("serverxmlmd5", ""), expected[i].md5);
        EXPECT_EQ(record.value("downstate", ""), expected[i].down);
        EXPECT_EQ(record.value("installstate", ""), expected[i].install);
        EXPECT_EQ(record.value("bindtasks", "?"), "");
        EXPECT_EQ(record.value("binddownfail", "?"), "-");
        const std::wstring prefix = L"PYM_" + Wide(expected[i].id) + L"_T";
        bool found = false;
        for (const auto& c : copies) found = found || (c.first.rfind(prefix, 0) == 0 && c.second == seen[i].body);
        EXPECT_TRUE(found) << expected[i].id;
    }
    // The overrides stay in the values, and the value lock is free again.
    EXPECT_EQ(stats.GetString("product_id"), "31");
}

TEST_F(InstallStatsSend, CrashSendDoesNotWaitForHeldLocks) {
    Ready(stats);
    stats.SetString("product_id", L"66");
    stats.AddRemark(L"retry", L"1", false);
    stats.SetCrash(0xC0000005u, 0x401234, 0x234, L"pym.exe", L".text");

    // The list lock held by the crashing thread itself: skipped at once.
    {
        std::lock_guard<StatsLock> held(stats.LockForTest(InstallStats::kListLock));
        const auto start = std::chrono::steady_clock::now();
        stats.SendTrack();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(InstallStats::kCrashLockWaitMs));
    }
    ordered_json record = OnlyCopy();
    EXPECT_EQ(record.value("crash", ""), "1");
    EXPECT_EQ(record.value("crashcode", ""), "3221225477");
    EXPECT_EQ(record.value("crashattr", ""), "0x00401234");
    EXPECT_EQ(record.value("crashoffset", ""), "564");
    EXPECT_EQ(record.value("crashfilename", ""), "pym.exe");
    EXPECT_EQ(record.value("crashsection", ""), ".text");
    EXPECT_EQ(record.value("remark1", "?"), "");  // the remarks could not be read

    // The value lock held by another thread: the send gives up after its limit.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    std::thread holder([&] {
        std::lock_guard<StatsLock> held(stats.LockForTest(InstallStats::kValueLock));
        std::unique_lock<std::mutex> guard(m);
        locked = true;
        cv.notify_all();
        cv.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard(m);
        cv.wait(guard, [&] { return locked; });
    }
    const auto start = std::chrono::steady_clock::now();
    FinishesWithin(
        InstallStats::kCrashLockWaitMs * 10, [this] { stats.SendTrack(); }, "a crash send");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(InstallStats::kCrashLockWaitMs - 100));
    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
        cv.notify_all();
    }
    holder.join();
    EXPECT_EQ(Copies().size(), 1u);  // no second copy
}

TEST_F(InstallStatsSend, AfterACrashNoCallWaitsForAHeldLock) {
    Ready(stats);
    stats.SetCrash(0xC0000005u, 0x401234, 0x234, L"pym.exe", L".text");
    struct Case {
        InstallStats::LockId lock;
        std::function<void()> call;
    };
    const Case cases[] = {
        {InstallStats::kValueLock, [this] { stats.SetInt("downcode", 7); }},
        {InstallStats::kValueLock, [this] { stats.SetString("prodcutver", L"1.2"); }},
        {InstallStats::kValueLock, [this] { stats.SetTime("downend", 9); }},
        {InstallStats::kValueLock, [this] { EXPECT_EQ(stats.GetString("product_id"), ""); }},
        {InstallStats::kValueLock, [this] { EXPECT_EQ(stats.GetInstallLogPath(), L""); }},
        {InstallStats::kListLock, [this] { stats.AddRemark(L"install_err_1", L"5", false); }},
        {InstallStats::kListLock, [this] { stats.SetBindTaskDownTimes(2201, 1, 2); }},
        {InstallStats::kCdnLock, [this] { stats.CountCdnUrl(L"https://dl/x.exe"); }},
    };
    for (const Case& c : cases) {
        // Held by the crashing thread itself: refused at once.
        {
            std::lock_guard<StatsLock> held(stats.LockForTest(c.lock));
            const auto start = std::chrono::steady_clock::now();
            c.call();
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(InstallStats::kCrashLockWaitMs));
        }
        // Held by another thread for good: given up after the limit.
        std::promise<void> locked, release;
        std::thread holder([&] {
            std::lock_guard<StatsLock> held(stats.LockForTest(c.lock));
            locked.set_value();
            release.get_future().wait();
        });
        locked.get_future().wait();
        FinishesWithin(InstallStats::kCrashLockWaitMs * 10, c.call, "a call while another thread holds the lock");
        release.set_value();
        holder.join();
    }
    // What could not be written was dropped.
    EXPECT_EQ(stats.GetString("downcode"), "");
    EXPECT_EQ(stats.GetString("prodcutver"), "");
}

// The crash filter makes many calls (the task values, then the send): a lock
// another thread keeps is waited for once, then only tried, so together they
// wait about one limit rather than one a call; once free it is used again.
TEST_F(InstallStatsSend, AfterACrashAKeptLockIsWaitedForOnce) {
    Ready(stats);
    stats.SetCrash(0xC0000005u, 0x401234, 0x234, L"pym.exe", L".text");
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard<StatsLock> held(stats.LockForTest(InstallStats::kValueLock));
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    constexpr int kCalls = 20;
    FinishesWithin(
        InstallStats::kCrashLockWaitMs * 5,
        [this] {
            for (int i = 0; i < kCalls; ++i) stats.SetInt("downcode", i);
            stats.SendTrack();
        },
        "twenty writes and a send while another thread keeps the value lock");
    EXPECT_TRUE(stats.LockForTest(InstallStats::kValueLock).GivenUp());
    EXPECT_FALSE(stats.LockForTest(InstallStats::kListLock).GivenUp());
    release.set_value();
    holder.join();
    EXPECT_EQ(stats.GetString("downcode"), "");  // nothing written while it was kept
    stats.SetInt("downcode", 7);
    EXPECT_EQ(stats.GetString("downcode"), "7");
    EXPECT_TRUE(Copies().empty());  // the send gave up without the value lock
}

TEST_F(InstallStatsSend, ConcurrentWritersWhileRecordsAreBuilt) {
    Ready(stats);
    stats.SetString("product_id", L"5");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; !stop && i < 400; ++i) {
                stats.SetInt("k" + std::to_string(t), i);
                stats.SetTime("time", i);
                stats.CountCdnIp(L"10.0.0." + std::to_wstring(i % 5));
                stats.CountCdnUrl(L"https://cdn/" + std::to_wstring(t));
                stats.AddRemark(L"r" + std::to_wstring(t), std::to_wstring(i % 3), true);
                stats.AddEvent(ValidEvent(std::to_wstring(t), L"e", std::to_wstring(i), L"d"));
                stats.SetBindTaskDownTimes(t, i, i + 1);
                stats.SetBindTaskForced(t, i % 2 == 0);
                stats.SetTrackId(L"id" + std::to_wstring(i));
                (void)stats.GetString("k0");
            }
        });
    }
    // Sends in the same second make one local copy per name; each must be whole.
    for (int i = 0; i < 5; ++i) stats.SendTrack();
    stop = true;
    for (auto& w : writers) w.join();
    stats.SendTrack();
    const auto copies = Copies();
    ASSERT_FALSE(copies.empty());
    for (const auto& c : copies) {
        const ordered_json record = ordered_json::parse(c.second, nullptr, false);
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.value("product_id", ""), "5");
    }
}

}  // namespace
