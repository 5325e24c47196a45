#include "foundation/system_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <map>

#include "foundation/text.h"

namespace {

TEST(Versions, ParseVersionTable) {
    struct Case {
        std::wstring text;
        VersionParts parts;
        bool inIntRange;  // also checked against the C library's "%d.%d.%d.%d"
    };
    const Case cases[] = {
        {L"1.2.3.4", {1, 2, 3, 4}, true},
        {L"10.0.19045.3803", {10, 0, 19045, 3803}, true},
        {L"4.0.5", {4, 0, 5, 0}, true},
        {L"", {0, 0, 0, 0}, true},
        {L"7", {7, 0, 0, 0}, true},
        {L"1.2.3.4.5", {1, 2, 3, 4}, true},
        {L"1.x.3", {1, 0, 0, 0}, true},
        {L"v1.2", {0, 0, 0, 0}, true},
        {L"1..2", {1, 0, 0, 0}, true},
        {L"1.2-3", {1, 2, 0, 0}, true},
        {L"1.2abc", {1, 2, 0, 0}, true},
        {L"1 .2", {1, 0, 0, 0}, true},
        {L" 7. 8", {7, 8, 0, 0}, true},  // %d skips blanks before a number
        {L"-1.+2", {-1, 2, 0, 0}, true},
        {L"-", {0, 0, 0, 0}, true},
        {L"1.-", {1, 0, 0, 0}, true},
        {L"007.08", {7, 8, 0, 0}, true},
        {L"2147483647.-2147483648", {INT_MAX, INT_MIN, 0, 0}, true},
        {L"99999999999.1", {INT_MAX, 1, 0, 0}, false},
        {L"-99999999999.1", {INT_MIN, 1, 0, 0}, false},
        {L"1.2147483648", {1, INT_MAX, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(ParseVersion(c.text), c.parts);
        if (c.inIntRange) {
            int scanned[4] = {0, 0, 0, 0};
            swscanf(c.text.c_str(), L"%d.%d.%d.%d", &scanned[0], &scanned[1], &scanned[2], &scanned[3]);
            EXPECT_EQ(ParseVersion(c.text), (VersionParts{scanned[0], scanned[1], scanned[2], scanned[3]}));
        }
    }
}

TEST(Versions, CompareVersionTable) {
    struct Case {
        std::wstring a, b;
        int result;
    };
    const Case cases[] = {
        {L"4.0.5.0", L"4.0.5", 0},
        {L"1.2", L"1.2.0.0", 0},
        {L"10.0", L"9.9.9.9", 1},
        {L"1.10", L"1.9", 1},
        {L"", L"0", 0},
        {L"abc", L"0.0.0.0", 0},
        {L"-1", L"0", -1},
        {L"1.2.3.4", L"1.2.3.5", -1},
        {L"1.2.3.4.9", L"1.2.3.4", 0},  // a fifth part is not read
        {L"2", L"1.99.99.99", 1},
        {L"2147483647", L"-2147483648", 1},  // signed, no overflow in the comparison
        {L"6.1.7601", L"6.1.7601.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.a + L" vs " + c.b));
        EXPECT_EQ(CompareVersion(c.a, c.b), c.result);
        EXPECT_EQ(CompareVersion(c.b, c.a), -c.result);
    }
}

TEST(Urls, IsHttpUrlTable) {
    struct Case {
        std::wstring text;
        bool url;
    };
    const Case cases[] = {
        {L"http://", false},
        {L"https://", false},
        {L"http://a", true},
        {L"https://a", true},
        {L"  https://example.com/thanks  ", true},
        {L"   http://   ", false},  // blanks only after the scheme
        {L"HTTP://example.com", false},
        {L"Https://example.com", false},
        {L"ftp://example.com", false},
        {L"httpx://example.com", false},
        {L"", false},
        {L"\thttp://example.com", false},  // only blanks are trimmed
        {L"http:/example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text));
        EXPECT_EQ(IsHttpUrl(c.text), c.url);
    }
}

TEST(TimeStamps, FormatsFourteenDigits) {
    struct Case {
        sys::LocalTime time;
        std::wstring text;
    };
    const Case cases[] = {
        {{2026, 12, 21, 4, 5, 9}, L"20261221040509"},
        {{1999, 1, 1, 0, 0, 0}, L"19990101000000"},
        {{2030, 10, 31, 23, 59, 59}, L"20301031235959"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimeStamp(c.time), c.text);
}

TEST(TimeStamps, GetTimeStampStringIsTheLocalTimeNow) {
    const std::wstring before = FormatTimeStamp(sys::Now());
    const std::wstring now = GetTimeStampString();
    const std::wstring after = FormatTimeStamp(sys::Now());
    ASSERT_EQ(now.size(), 14u);
    EXPECT_EQ(now.find_first_not_of(L"0123456789"), std::wstring::npos);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ProgramFiles, ChooseFromEnvironmentTable) {
    using Environment = std::map<std::wstring, std::wstring>;
    const std::wstring kUnset = L"<unset>";
    struct Case {
        const char* name;
        Environment environment;
        bool result;
        std::wstring first, second;
    };
    const Case cases[] = {
        {"64-bit Windows, default set-up",
         {{L"PROCESSOR_ARCHITEW6432", L"AMD64"},
          {L"ProgramFiles", L"C:\\Program Files (x86)"},
          {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"}},
         true,
         L"C:\\Program Files (x86)\\",
         L"C:\\Program Files\\"},
        {"64-bit Windows, value with a trailing separator",
         {{L"PROCESSOR_ARCHITEW6432", L"AMD64"}, {L"ProgramFiles(x86)", L"D:\\Apps (x86)\\"}},
         true,
         L"D:\\Apps (x86)\\",
         L"D:\\Apps\\"},
        {"64-bit Windows, every \" (x86)\" removed",
         {{L"PROCESSOR_ARCHITEW6432", L"AMD64"}, {L"ProgramFiles(x86)", L"E:\\Old (x86)\\Program Files (x86)"}},
         true,
         L"E:\\Old (x86)\\Program Files (x86)\\",
         L"E:\\Old\\Program Files\\"},
        {"64-bit Windows without ProgramFiles(x86)",
         {{L"PROCESSOR_ARCHITEW6432", L"AMD64"}, {L"ProgramFiles", L"C:\\Program Files"}},
         false,
         kUnset,
         kUnset},
        {"32-bit Windows", {{L"ProgramFiles", L"C:\\Program Files"}}, true, L"C:\\Program Files\\", kUnset},
        {"32-bit Windows, only one separator taken off",
         {{L"ProgramFiles", L"C:\\Program Files\\\\"}},
         true,
         L"C:\\Program Files\\\\",
         kUnset},
        {"not under WOW64: ProgramFiles(x86) is not read",
         {{L"ProgramFiles", L"C:\\Program Files"}, {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"}},
         true,
         L"C:\\Program Files\\",
         kUnset},
        {"nothing set", {}, false, kUnset, kUnset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = [&c](const std::wstring& name, std::wstring* value) {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return false;
            *value = found->second;
            return true;
        };
        std::wstring first = kUnset;
        std::wstring second = kUnset;
        EXPECT_EQ(ChooseProgramFilesDirs(lookup, first, second), c.result);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

TEST(BrandFolders, PathTable) {
    struct Case {
        std::wstring base, brand, folder;
    };
    const Case cases[] = {
        {L"C:\\Temp\\", L"", L"C:\\Temp\\Brantivo\\"},
        {L"C:\\Temp\\", L"Salvadex", L"C:\\Temp\\Salvadex\\"},
        {L"C:\\Users\\Public\\Documents\\", L"A\\B", L"C:\\Users\\Public\\Documents\\A\\B\\"},
        {L"", L"", L""},
        {L"", L"Salvadex", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.base + L"|" + c.brand));
        EXPECT_EQ(BrandFolderPath(c.base, c.brand), c.folder);
    }
}

TEST(Drives, AppendFixedDrivesKeepsOrderAndTheListsEntries) {
    // C: fixed, D: removable, E: fixed, as the system hands the roots over.
    const std::wstring roots(L"C:\\\0D:\\\0E:\\\0", 12);
    const std::map<std::wstring, bool> fixed = {{L"C:\\", true}, {L"D:\\", false}, {L"E:\\", true}};
    std::vector<std::wstring> asked;
    const auto isFixed = [&](const std::wstring& root) {
        asked.push_back(root);
        return fixed.at(root);
    };
    std::vector<std::wstring> list = {L"earlier"};
    EXPECT_EQ(AppendFixedDrives(roots, isFixed, list), 3u);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"earlier", L"C:\\", L"E:\\"}));
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"C:\\", L"D:\\", L"E:\\"}));

    // The doubled terminator ends the list; nothing after it is read.
    asked.clear();
    EXPECT_EQ(AppendFixedDrives(std::wstring(L"C:\\\0\0E:\\\0", 9), isFixed, list), 4u);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"C:\\"}));
    EXPECT_EQ(AppendFixedDrives(std::wstring(), isFixed, list), 4u);
}

TEST(Windows, CenteredPositionTable) {
    struct Case {
        int screenWidth, screenHeight, windowWidth, windowHeight;
        bool result;
        int x, y;
    };
    const Case cases[] = {
        {1024, 768, 200, 100, true, 412, 334},  {1024, 768, 201, 101, true, 411, 333},  // halves truncated
        {1024, 768, 1024, 768, true, 0, 0},     {1024, 768, 0, 0, true, 512, 384},
        {1024, 768, 1025, 100, false, -7, -7},  // one pixel too wide
        {1024, 768, 1026, 100, false, -7, -7},  {1024, 768, 200, 769, false, -7, -7},
        {1024, 768, 2000, 2000, false, -7, -7}, {0, 768, 200, 100, false, -7, -7},
        {1024, 0, 200, 100, false, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screenWidth << "x" << c.screenHeight << " " << c.windowWidth << "x"
                                        << c.windowHeight);
        int x = -7;
        int y = -7;
        EXPECT_EQ(CenteredPosition(c.screenWidth, c.screenHeight, c.windowWidth, c.windowHeight, &x, &y), c.result);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

}  // namespace
