#include <gtest/gtest.h>

#include <ctime>

#include "foundation/process.h"

namespace {

TEST(ProcessRules, SystemFoldersIgnoreCaseAndNeedWholeFolderNames) {
    struct Case {
        const wchar_t* path;
        const wchar_t* windir;
        bool protectedPath;
    };
    const Case cases[] = {
        {L"C:\\Windows", L"C:\\Windows", true},
        {L"C:\\Windows\\System32\\drivers", L"C:\\Windows", true},
        {L"c:\\windows\\temp", L"C:\\WINDOWS", true},
        {L"C:\\WINDOWS\\Temp", L"c:\\windows", true},
        {L"C:\\Program Files\\Pym", L"C:\\Windows", true},
        {L"c:\\program files (x86)\\Pym", L"C:\\WINDOWS", true},
        {L"C:\\Program Files", L"C:\\Windows", true},
        {L"D:\\Program Files\\Pym", L"C:\\Windows", false},
        {L"D:\\Windows", L"C:\\Windows", false},
        {L"C:\\WindowsApps", L"C:\\Windows", false},
        {L"C:\\Program Files Extra\\Pym", L"C:\\Windows", false},
        {L"C:\\Games\\Pym", L"C:\\Windows", false},
        {L"E:\\WinNT\\x", L"E:\\WinNT", true},
        {L"E:\\Program Files\\x", L"E:\\WinNT", true},
        {L"C:\\Windows", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPathInSystemFolders(c.path, c.windir), c.protectedPath)
            << "path " << c.path << " windir " << c.windir;
    }
}

// What the log may show of a parameter line: the installer's own switches,
// never the product token nor the clipboard text that may end the line.
TEST(ProcessRules, ParameterLinesAreLoggedWithTheirSecretsMasked) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        // A dependent item with its token.
        {L"/VERYSILENT /NOPAGE /LANG=DEU /LOG=\"C:\\T\\PYM-7.log\" /PYMWIN=1A2B /PID=7 /installpath: \"C:\\A b\" "
         L"/DIR=\"C:\\A b\" /TOKEN_PRODUCTINSTALL_ARG=tok-3f9a /NOTRUN /HOSTINFOPATH=\"C:\\T\\h.ini\"",
         L"/VERYSILENT /NOPAGE /LANG=DEU /LOG=\"C:\\T\\PYM-7.log\" /PYMWIN=1A2B /PID=7 /installpath: \"C:\\A b\" "
         L"/DIR=\"C:\\A b\" /TOKEN_PRODUCTINSTALL_ARG=*** /NOTRUN /HOSTINFOPATH=\"C:\\T\\h.ini\""},
        // The product with the clipboard's text at the end.
        {L"/VERYSILENT /PID=2 /SCENE_CODE=s1 /TOKEN_PRODUCTINSTALL_ARG=t0k /NOTRUN KEY-42 code x@y.test",
         L"/VERYSILENT /PID=2 /SCENE_CODE=s1 /TOKEN_PRODUCTINSTALL_ARG=*** /NOTRUN ***"},
        {L"/VERYSILENT /PID=2 KEY /PROMO=abc", L"/VERYSILENT /PID=2 ***"},
        // A clipboard text that looks like a switch, or a switch we do not know.
        {L"/VERYSILENT /KEYsecret", L"/VERYSILENT ***"},
        {L"/VERYSILENT /PROMO=abc /PID=2", L"/VERYSILENT ***"},
        // ... or like one of the line's own switches: each comes once.
        {L"/VERYSILENT /NOPAGE /LANG=ENG /PID=2 /NOTRUN /PID=clip-secret",
         L"/VERYSILENT /NOPAGE /LANG=ENG /PID=2 /NOTRUN ***"},
        {L"/dir=\"C:\\a\" /installpath: \"C:\\a\" /DIR=\"C:\\x\"", L"/dir=\"C:\\a\" /installpath: \"C:\\a\" ***"},
        {L"/installpath: \"C:\\a\" /INSTALLPATH:\"C:\\b\"", L"/installpath: \"C:\\a\" ***"},
        // A quoted path may hold what looks like a switch.
        {L"/DIR=\"C:\\x /TOKEN_y\" /PID=3", L"/DIR=\"C:\\x /TOKEN_y\" /PID=3"},
        {L"/dir=\"C:\\a\" /verysilent", L"/dir=\"C:\\a\" /verysilent"},
        {L"/installpath:\"C:\\a\" /PID=1", L"/installpath:\"C:\\a\" /PID=1"},
        {L"/installpath: /PID=1", L"/installpath: /PID=1"},
        {L"/LOG=\"unclosed /PID=1", L"/LOG=\"unclosed /PID=1"},
        {L"/TOKEN_PRODUCTINSTALL_ARG=\"a b\" /PID=1", L"/TOKEN_PRODUCTINSTALL_ARG=*** /PID=1"},
        {L"/TOKEN_PRODUCTINSTALL_ARG", L"***"},
        // Words before any switch (a bare command's own) stay.
        {L"exit 42", L"exit 42"},
        {L"sleep 5 /TOKEN_PRODUCTINSTALL_ARG=t /x", L"sleep 5 /TOKEN_PRODUCTINSTALL_ARG=*** ***"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskParameterLine(c.first), c.second) << c.first;
}

TEST(ProcessRules, TimestampParamChoosesItsSeparator) {
    EXPECT_EQ(AppendTimestampParamAt(L"https://h/cfg", 1700000000u), L"https://h/cfg?_t=1700000000");
    EXPECT_EQ(AppendTimestampParamAt(L"https://h/cfg?a=1", 7u), L"https://h/cfg?a=1&_t=7");
    EXPECT_EQ(AppendTimestampParamAt(L"", 0u), L"?_t=0");
    // The seconds are unsigned: the top of the 32-bit range stays positive.
    EXPECT_EQ(AppendTimestampParamAt(L"u", 4294967295u), L"u?_t=4294967295");
    // A fragment stays last; a "?" inside it is no query.
    EXPECT_EQ(AppendTimestampParamAt(L"https://a.example/p#top", 7u), L"https://a.example/p?_t=7#top");
    EXPECT_EQ(AppendTimestampParamAt(L"https://a.example/p?x=1#top", 7u), L"https://a.example/p?x=1&_t=7#top");
    EXPECT_EQ(AppendTimestampParamAt(L"https://a.example/p#frag?y=2", 7u), L"https://a.example/p?_t=7#frag?y=2");
}

TEST(ProcessRules, TimestampParamUsesTheCurrentSeconds) {
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    const std::wstring url = AppendTimestampParam(L"https://h/p?x=y");
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    const std::wstring prefix = L"https://h/p?x=y&_t=";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << std::string(url.begin(), url.end());
    const unsigned long seconds = std::stoul(url.substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(ProcessRules, ProbePathIsTheSameWithOrWithoutTrailingBackslash) {
    EXPECT_EQ(WritableProbePath(L"C:\\Data", L"_1"), L"C:\\Data\\pym_1.tmp");
    EXPECT_EQ(WritableProbePath(L"C:\\Data\\", L"_1"), L"C:\\Data\\pym_1.tmp");
    EXPECT_EQ(WritableProbePath(L"C:\\", L""), L"C:\\pym.tmp");
    EXPECT_EQ(WritableProbePath(L"", L"_1"), L"");
}

TEST(ProcessRules, VerbIsRunasFromVistaOnAndOpenOtherwise) {
    EXPECT_STREQ(ShellVerbForVersion(true, 6), L"runas");
    EXPECT_STREQ(ShellVerbForVersion(true, 10), L"runas");
    EXPECT_STREQ(ShellVerbForVersion(true, 5), L"open");
    EXPECT_STREQ(ShellVerbForVersion(false, 10), L"open");
}

TEST(ProcessRules, Md5TextsCompareIgnoringCaseAndEmptyMatchesNothing) {
    EXPECT_TRUE(Md5HexEquals("d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_FALSE(Md5HexEquals("d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427f"));
    EXPECT_FALSE(Md5HexEquals("d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427"));
    EXPECT_FALSE(Md5HexEquals("", ""));
    EXPECT_FALSE(Md5HexEquals("", "d41d8cd98f00b204e9800998ecf8427e"));
}

}  // namespace
