/*
 * Checks the script bridge from its text helpers up to a complete request. Most tests run tables
 * of inputs and expected results, with a recording opener where the opened address matters. The
 * last test replaces that opener with a real manager on a fake platform, so it sees the start
 * command that a request leads to.
 */
#include "app/script_bridge.h"

#include <gtest/gtest.h>

#include "foundation/test_support.h"
#include "installer/testing/platform_fake.h"
#include "installer/pym_mgr.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

#include <string>
#include <vector>

namespace {

using namespace script_bridge;

// Notes the addresses it is offered and answers as told at construction, so a test can see both
// what was passed on and how a refusal is handled.
class RecordingOpener : public IUrlOpener {
public:
    explicit RecordingOpener(bool accept = true) : m_accept(accept) {}
    bool Open(const std::wstring& url) override {
        // Recorded before the answer, so a refused address shows up in the list as well.
        opened.push_back(url);
        return m_accept;
    }
    std::vector<std::wstring> opened;

private:
    bool m_accept;
};

// A text given and the text a rule makes of it.
struct TextCase {
    const wchar_t* given;
    const wchar_t* expected;
};

// The two members a request must contain, without braces, so that cases can add a "url" member or
// leave it out.
const std::wstring kBoth = L"\"action\":\"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\"";

TEST(ScriptBridge, RepliesAreTheFixedTexts) {
    // Byte for byte as the pages read them, "sesssion_id" in the replies and
    // "session_id" in the call.
    EXPECT_EQ(std::wstring(kReplyOpened),
              L"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\","
              L"\"result\":\"ok\"}");
    EXPECT_EQ(std::wstring(kReplyNotOpened),
              L"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\","
              L"\"result\":\"open url err\"}");
    EXPECT_EQ(std::wstring(kReplyUnsupported),
              L"{\"status\":404,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\","
              L"\"result\":\"unsupported method\"}");
    EXPECT_EQ(std::wstring(kShowContentFunction), L"QVAppInvoke");
    EXPECT_EQ(std::wstring(kShowContentArgument),
              L"{\"action\":\"QV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\","
              L"\"version\":\"1.0\",\"params\":{}}");
}

// Pins down the limits of a plain text search, which is not a JSON parser: cases with a missing
// part expect an empty text, and a repeated key gives its first value.
TEST(ScriptBridge, JsonStringValue) {
    const TextCase cases[] = {
        {L"{\"url\":\"https://a.example/x\"}", L"https://a.example/x"},
        {L"{\"url\": \"https://a.example/x\"}", L""},                         // no blank allowed after the colon
        {L"{\"url\":\"https://a.example/\\\"x\"}", L"https://a.example/\\"},  // cut at an escaped quote
        {L"{\"url\":\"https://a.example/x", L""},                             // no closing quote
        {L"{\"myurl\":\"a\",\"url\":\"b\"}", L"b"},  // the key in quotes, not a tail of another
        {L"{\"url\":\"first\",\"url\":\"second\"}", L"first"},
        {L"{\"url\":\"\"}", L""},
        {L"", L""},
    };
    // The input is added to the failure message, since the line number is the same for the whole
    // table.
    for (const TextCase& c : cases) EXPECT_EQ(GetJsonStringValue(c.given, L"url"), c.expected) << c.given;
}

// Covers what can end a host: a port, a query, a fragment or a slash. In "?x=/y" the question mark
// comes first, so the later slash plays no part. In the backslash case the host is cut before the
// "@" test, which therefore sees just "evil.example".
TEST(ScriptBridge, HostOfAUrl) {
    const TextCase cases[] = {
        {L"https://Banner.Example.com/page", L"banner.example.com"},
        {L"http://banner.example.com:8080/x", L"banner.example.com"},
        {L"https://banner.example.com?x=/y", L"banner.example.com"},
        {L"https://banner.example.com#a", L"banner.example.com"},
        {L"HTTPS://banner.example.com", L"banner.example.com"},
        {L"https://banner.example.com@evil.example/", L""},  // user information: refused
        {L"https://evil.example\\@banner.example.com/", L"evil.example"},
        {L"https://[::1]:8080/x", L"[::1]"},
        {L"file:///C:/page.html", L""},
        {L"about:blank", L""},
        {L"https:///x", L""},
        {L"", L""},
    };
    for (const TextCase& c : cases) EXPECT_EQ(UrlHost(c.given), c.expected) << c.given;
}

// The host must match as a whole. The refused cases put the configured name in the path, in front
// of a longer domain, under a subdomain or in the user information, where a search for the name
// would have found it.
TEST(ScriptBridge, OnlyThePagesOfTheConfiguredHostsMayAsk) {
    const std::wstring banner = L"https://banner.example.com/b/index.html";
    const std::wstring license = L"https://www.example.com/eula.html";
    struct Case {
        const wchar_t* page;
        bool allowed;
    };
    const Case cases[] = {
        {L"https://banner.example.com/b/other.html?x=1", true},
        {L"http://BANNER.example.com/", true},  // the host, whatever the scheme and the letters
        {L"https://www.example.com/eula.html#s2", true},
        {L"https://evil.example/banner.example.com", false},
        {L"https://banner.example.com.evil.example/", false},
        {L"https://sub.banner.example.com/", false},
        {L"https://banner.example.com@evil.example/", false},
        {L"about:blank", false},
        {L"res://ieframe.dll/navcancl.htm", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBridgePage(c.page, banner, license), c.allowed) << c.page;
    // Nothing configured: no page may ask.
    EXPECT_FALSE(IsBridgePage(L"https://banner.example.com/", L"", L""));
    EXPECT_FALSE(IsBridgePage(L"https:///", L"https:///", L""));
}

// Follows a request through recognition, the address check and the time parameter. The parameter
// joins with "?" when the address has no query, with "&" when it has one, and goes before a
// fragment.
TEST(ScriptBridge, RequestsAndTheirReplies) {
    struct Case {
        std::wstring request;
        const wchar_t* reply;
        // What the opener must have received; an empty list means that it was not called at all.
        std::vector<std::wstring> opened;
    };
    const Case cases[] = {
        {L"{" + kBoth + L",\"url\":\"https://www.example.com/buy\"}",
         kReplyOpened,
         {L"https://www.example.com/buy?_t=1700000000"}},
        // The tests anywhere, in any order.
        {L"{\"url\":\"http://www.example.com/?a=1\",\"mode\":\"h5_to_app\",\"x\":1,\"action\":\"QV_APP_OPEN_BROWSER\"}",
         kReplyOpened,
         {L"http://www.example.com/?a=1&_t=1700000000"}},
        {L"{" + kBoth + L",\"url\":\"https://www.example.com/p#plans\"}",
         kReplyOpened,
         {L"https://www.example.com/p?_t=1700000000#plans"}},
        // A blank after a colon: not recognised.
        {L"{\"action\": \"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"https://www.example.com/\"}",
         kReplyUnsupported,
         {}},
        {L"{\"action\":\"QV_APP_OPEN_BROWSER\",\"url\":\"https://www.example.com/\"}", kReplyUnsupported, {}},
        {L"", kReplyUnsupported, {}},
        // Recognised, but nothing that may be opened.
        {L"{" + kBoth + L"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\"file:///C:/Windows/System32/calc.exe\"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\"ftp://www.example.com/\"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\"https://\"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\"https://www.example.com/a b\"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\" https://www.example.com/\"}", kReplyNotOpened, {}},
        {L"{" + kBoth + L",\"url\":\"https://www.example.com/\tx\"}", kReplyNotOpened, {}},
        // Cut at the escaped quote: what is left is opened, never the quote.
        {L"{" + kBoth + L",\"url\":\"https://www.example.com/x\\\" --new-window\"}",
         kReplyOpened,
         {L"https://www.example.com/x\\?_t=1700000000"}},
    };
    for (const Case& c : cases) {
        // A new opener for each case, so its list holds the addresses of that case alone.
        RecordingOpener opener;
        EXPECT_EQ(HandleClientFunction(c.request, opener, 1700000000u), c.reply);
        // The reply alone would not show whether a rejected address had reached the opener.
        EXPECT_EQ(opener.opened, c.opened);
    }
    // The opener refuses: the not-opened reply.
    RecordingOpener refusing(false);
    EXPECT_EQ(HandleClientFunction(L"{" + kBoth + L",\"url\":\"https://www.example.com/\"}", refusing, 5),
              kReplyNotOpened);
    // The address was offered, so the reply above comes from the opener's refusal and not from the
    // address check.
    EXPECT_EQ(refusing.opened, std::vector<std::wstring>{L"https://www.example.com/?_t=5"});
}

// Through the manager: the preferred browser gets the URL, with its time
// parameter, as one quoted argument; without one the shell opens it.
TEST(ScriptBridge, TheManagerOpensThePageAsOneQuotedArgument) {
    // The manager is declared after the objects it is given and is therefore destroyed before
    // them.
    testing_support::ScratchDir scratch;
    FakePlatform platform;
    platform.preferredBrowser = L"C:\\Browsers\\browser.exe";
    InstallStats stats;
    SensorsMgr sensors(scratch.Path() + L"pym_sensors");
    PymMgr manager(platform, nullptr, &sensors, &stats);
    ManagerUrlOpener opener(manager);
    EXPECT_EQ(HandleClientFunction(L"{" + kBoth + L",\"url\":\"https://www.example.com/p#plans\"}", opener, 9),
              kReplyOpened);
    // The manager works on this same platform object, so the second request finds no preferred
    // browser and takes the shell's way.
    platform.preferredBrowser.clear();
    EXPECT_EQ(HandleClientFunction(L"{" + kBoth + L",\"url\":\"https://www.example.com/q\"}", opener, 9), kReplyOpened);
    const std::vector<ShellStart> starts = platform.ShellStarts();
    // ASSERT ends the test here on a wrong count, before the elements below are indexed.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].file, L"C:\\Browsers\\browser.exe");
    // With the time 9, "/p#plans" becomes "/p?_t=9#plans"; the quotes around it make it one
    // argument on the browser's command line.
    EXPECT_EQ(starts[0].parameters, L"\"https://www.example.com/p?_t=9#plans\"");
    EXPECT_EQ(starts[1].verb, L"Open");
    // Here the address is itself the thing to open, so it stands in the file field without quotes,
    // and the parameters stay empty.
    EXPECT_EQ(starts[1].file, L"https://www.example.com/q?_t=9");
    EXPECT_EQ(starts[1].parameters, L"");
    // Shut down while the platform, statistics and sensors still exist.
    manager.Shutdown();
}

}  // namespace
