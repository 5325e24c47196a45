// The rules configuration values pass, and the small helpers of the manager.
#include "installer/value_rules.h"

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "installer/testing/platform_fake.h"
#include "installer/save_folder.h"

namespace {

TEST(ValueRules, UrlsThatCanBeUsed) {
    struct Case {
        const wchar_t* url;
        bool usable;
    };
    const Case cases[] = {
        {L"https://dl.brantivo.com/salvadex/salvadex_setup.exe", true},
        {L"http://127.0.0.1:8080/pkg?a=1&b=2", true},
        {L"https://h/a%20b.exe", true},
        {L"https://h/ümlaut.exe", true},
        {L"ftp://h/a.exe", false},
        {L"HTTPS://h/a.exe", false},
        {L"javascript:alert(1)", false},
        {L"file:///C:/Windows/win.ini", false},
        {L"https://", false},
        {L"http:///path", false},
        {L"https://h/a b.exe", false},
        {L"https://h/a\tb.exe", false},
        {L"https://h/a\nb.exe", false},
        {L"https://h/a\"b.exe", false},
        {L"https://h\\evil\\x.exe", false},
        {L"\\\\evil\\share\\x.exe", false},
        {L"https://h/<script>", false},
        {L" https://h/a.exe", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableUrl(c.url), c.usable) << LogText(c.url);
}

TEST(ValueRules, NamesStayInTheirFolder) {
    const wchar_t* safe[] = {L"", L"Salvadex", L"Brantivo Snapshot", L"Salvadex.exe", L"a..b", L"Français"};
    for (const wchar_t* name : safe) EXPECT_TRUE(IsSafeName(name)) << LogText(name);
    const wchar_t* unsafe[] = {
        L"..",   L".",   L"..\\..\\Windows", L"Tools/Extra", L"C:\\evil.exe", L"a:stream",  L"a*b", L"a?b", L"a\"b",
        L"a<b>", L"a|b", L"trailing.",       L"trailing ",   L"tab\tname",    L"line\nname"};
    for (const wchar_t* name : unsafe) EXPECT_FALSE(IsSafeName(name)) << LogText(name);
}

TEST(ValueRules, TokensTextsAndFolders) {
    EXPECT_TRUE(IsSafeArgToken(L""));
    EXPECT_TRUE(IsSafeArgToken(L"SNAP-7f3a/x=1"));
    EXPECT_FALSE(IsSafeArgToken(L"TOKEN /DIR=C:\\evil"));
    EXPECT_FALSE(IsSafeArgToken(L"x\"y"));
    EXPECT_FALSE(IsSafeArgToken(L"x\ty"));
    EXPECT_TRUE(IsSafeText(L"--from pym"));
    EXPECT_FALSE(IsSafeText(L"--from \"pym\""));
    EXPECT_FALSE(IsSafeText(L"a\rb"));

    const wchar_t* folders[] = {L"C:\\", L"D:\\Apps\\", L"D:\\Apps", L"c:\\Program Files (x86)\\Brantivo\\"};
    for (const wchar_t* folder : folders) EXPECT_TRUE(IsSafeFolderPath(folder)) << LogText(folder);
    const wchar_t* refused[] = {
        L"",          L"C:",    L"Apps\\",   L"\\\\server\\share\\", L"C:\\..\\Windows\\", L"C:\\a\\\\b", L"C:\\a\"b\\",
        L"C:\\a:b\\", L"1:\\x", L"C:/Apps/", L"C:\\a\\.\\b"};
    for (const wchar_t* folder : refused) EXPECT_FALSE(IsSafeFolderPath(folder)) << LogText(folder);
}

TEST(ValueRules, Numbers) {
    int id = -1;
    EXPECT_TRUE(ParseTaskId(L"1021", &id));
    EXPECT_EQ(id, 1021);
    EXPECT_TRUE(ParseTaskId(L"0012", &id));
    EXPECT_EQ(id, 12);
    EXPECT_TRUE(ParseTaskId(L"2147483647", &id));
    for (const wchar_t* bad : {L"", L"0", L"-5", L"+5", L"12abc", L" 12", L"2147483648", L"99999999999"}) {
        EXPECT_FALSE(ParseTaskId(bad, &id)) << LogText(bad);
    }
    EXPECT_EQ(LeadingNumber64(L"1048576"), 1048576);
    EXPECT_EQ(LeadingNumber64(L"12kb"), 12);
    EXPECT_EQ(LeadingNumber64(L"x1"), 0);
    EXPECT_EQ(LeadingNumber64(L"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(LeadingNumber64(L"99999999999999999999999"), 0);  // not a wrapped or clipped size
    EXPECT_EQ(LeadingNumberU32(L"4294967295"), 4294967295u);
    EXPECT_EQ(LeadingNumberU32(L"4294967296"), 0u);
    EXPECT_EQ(LeadingNumberU32(L"-5"), 0u);
    EXPECT_EQ(LeadingInt(L"-5x"), -5);
    EXPECT_EQ(LeadingInt(L"99999999999"), 0);
}

TEST(ValueRules, Md5Lists) {
    const std::wstring a = L"0123456789abcdef0123456789abcdef", b = L"FEDCBA9876543210FEDCBA9876543210";
    struct Case {
        std::wstring list, cleaned;
        int dropped;
    };
    const Case cases[] = {
        {a, a, 0},
        {a + L"," + b, a + L"," + b, 0},
        {L",", L"", 0},
        {L",,,", L"", 0},
        {L"," + a, a, 0},
        {a + L",", a, 0},
        {L"zzzz", L"", 1},
        {a.substr(1) + L"," + b, b, 1},
        {a + L"0," + b, b, 1},
        {a + L" ," + b, b, 1},
    };
    for (const Case& c : cases) {
        int dropped = -1;
        EXPECT_EQ(CleanMd5List(c.list, &dropped), c.cleaned) << LogText(c.list);
        EXPECT_EQ(dropped, c.dropped) << LogText(c.list);
        EXPECT_EQ(HasMd5(c.list), !c.cleaned.empty());
        // One digest a kept entry, in the list's order.
        std::string joined;
        for (const std::string& digest : Md5Digests(c.list)) {
            EXPECT_EQ(digest.size(), 32u);
            joined += (joined.empty() ? "" : ",") + digest;
        }
        EXPECT_EQ(joined, WideToUtf8(c.cleaned)) << LogText(c.list);
    }
}

TEST(ManagerHelpers, JoinMinReplaceAndVersion) {
    EXPECT_EQ(JoinNonEmpty(L"", L"a", L"", L"b"), L"a,b");
    EXPECT_EQ(JoinNonEmpty(L"", L"", L"", L""), L"");
    EXPECT_EQ(JoinNonEmpty(L"a", L"b", L"c", L"d"), L"a,b,c,d");

    EXPECT_EQ(MinPositive64(0, 5), 5);
    EXPECT_EQ(MinPositive64(7, 5), 5);
    EXPECT_EQ(MinPositive64(3, 5), 3);
    EXPECT_EQ(MinPositive64(3, 0), 3);
    EXPECT_EQ(MinPositive64(-1, 0), -1);

    EXPECT_EQ(ReplaceAll(L"https://h/pkg_down/a/pkg_down.exe", L"pkg_down", L"retry"), L"https://h/retry/a/retry.exe");
    EXPECT_EQ(ReplaceAll(L"aXa", L"a", L"aa"), L"aaXaa");  // one pass, behind each insertion
    EXPECT_EQ(ReplaceAll(L"abc", L"", L"x"), L"abc");

    const uint16_t parts[4] = {3, 1, 4, 27};
    EXPECT_EQ(PymVersionText(parts, true), L"3.1.4.27");
    EXPECT_EQ(PymVersionText(parts, false), L"3.1.4");
    EXPECT_EQ(PymVersionText(nullptr, true), L"3.0.5");
    EXPECT_EQ(PymVersionText(nullptr, false), L"3.0.5");

    EXPECT_STREQ(LogText(L"a\nb\x01").c_str(), "a?b?");
}

TEST(ManagerHelpers, WindowsDriveIsComparedExactly) {
    FakePlatform machine;
    machine.windowsFolder = L"C:\\Windows";
    EXPECT_TRUE(IsOnWindowsDrive(machine, L"C:\\"));
    EXPECT_FALSE(IsOnWindowsDrive(machine, L"c:\\"));
    EXPECT_FALSE(IsOnWindowsDrive(machine, L""));
    machine.windowsFolder.clear();
    EXPECT_TRUE(IsOnWindowsDrive(machine, L""));
    EXPECT_FALSE(IsOnWindowsDrive(machine, L"C:\\"));
}

}  // namespace
