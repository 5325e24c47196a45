#include "foundation/lang_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/simple_log.h"
#include "foundation/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

// Written with escapes, apart from the code's own spelling.
const wchar_t kRussian[] = L"\u0050\u0443\u0441\u0441\u043a\u0438\u0439";  // Latin P first
const wchar_t kRussianCyrillic[] = L"\u0420\u0443\u0441\u0441\u043a\u0438\u0439";

const std::vector<std::pair<std::wstring, std::wstring>> kLanguages = {
    {L"English", L"ENG"},
    {L"Deutsch", L"DEU"},
    {L"Fran\u00e7ais", L"FRA"},
    {L"Italiano", L"ITA"},
    {L"Portugu\u00eas", L"PTG"},
    {L"Espa\u00f1ol", L"ESP"},
    {L"Dutch", L"NLD"},
    {kRussian, L"RUS"},
    {L"\u65e5\u672c\u8a9e", L"JPN"},
    {L"\u4e2d\u6587\u7e41\u9ad4", L"CHA"},
    {L"\u4e2d\u6587\u7b80\u4f53", L"CHS"},
    {L"\u0627\u0644\u0639\u0631\u0628\u064a\u0629", L"ARA"},
    {L"\ud55c\uad6d\uc5b4", L"KOR"},
    {L"Bahasa Indonesia", L"INA"},
    {L"Svenska", L"SWE"},
    {L"\u0c24\u0c46\u0c32\u0c41\u0c17\u0c41", L"INDTE"},
    {L"\u0ba4\u0bae\u0bbf\u0bb4\u0bcd", L"INDTA"},
    {L"\u0939\u093f\u0928\u094d\u0926\u0940", L"INDHI"},
    {L"\u09ac\u09be\u0982\u09b2\u09be", L"INDBN"},
    {L"\u092e\u0930\u093e\u0920\u0940", L"INDMR"},
    {L"\u0e44\u0e17\u0e22", L"THA"},
};

// The locale table by code, in the table's order.
const std::vector<std::pair<std::wstring, std::vector<uint32_t>>> kLocalesByCode = {
    {L"FRA", {0x080C, 0x0C0C, 0x040C, 0x140C, 0x180C, 0x100C}},
    {L"DEU", {0x0C07, 0x0407, 0x1407, 0x1007, 0x0807}},
    {L"JPN", {0x0411}},
    {L"PTG", {0x0416, 0x0816}},
    {L"ESP", {0x2C0A, 0x400A, 0x340A, 0x240A, 0x140A, 0x1C0A, 0x300A, 0x440A, 0x100A, 0x480A,
              0x080A, 0x4C0A, 0x180A, 0x3C0A, 0x280A, 0x500A, 0x040A, 0x0C0A, 0x380A, 0x200A}},
    {L"ITA", {0x0410, 0x0810}},
    {L"CHA", {0x0404, 0x0C04}},
    {L"CHS", {0x0804, 0x1004}},
    {L"RUS", {0x0419, 0x0819}},
    {L"NLD", {0x0413, 0x0813}},
    {L"KOR", {0x0412}},
    {L"INA", {0x0421}},
    {L"SWE", {0x001D, 0x041D, 0x081D}},
    {L"ARA",
     {0x3801, 0x3C01, 0x1401, 0x0C01, 0x0801, 0x2C01, 0x3401, 0x3001, 0x1001, 0x1801, 0x2001, 0x4001, 0x0401, 0x2801,
      0x1C01, 0x2401}},
    {L"INDMR", {0x004E, 0x044E}},
    {L"INDTE", {0x004A, 0x044A}},
    {L"INDTA", {0x0049, 0x0449}},
    {L"INDBN", {0x0445}},
    {L"INDHI", {0x0039, 0x0439}},
    {L"THA", {0x041E}},
};

std::wstring NameOfCode(const std::wstring& code) {
    for (const auto& entry : kLanguages) {
        if (entry.second == code) return entry.first;
    }
    return std::wstring();
}

// Installs a logger writing into a scratch folder for the test's lifetime.
using testing_support::LogCapture;

const LocaleIds kEnglishUs = {0x0409, 0x0409};

}  // namespace

TEST(LangMgr, LanguageListInOrder) {
    LangMgr lang(kEnglishUs);
    EXPECT_EQ(lang.GetLangList(), kLanguages);
    ASSERT_EQ(lang.GetLangList().size(), 21u);
    // The Russian name: Latin P, then the Cyrillic "усский".
    const std::wstring russian = lang.GetLangList()[7].first;
    ASSERT_EQ(russian.size(), 7u);
    EXPECT_EQ(static_cast<uint32_t>(russian[0]), 0x50u);
    EXPECT_EQ(static_cast<uint32_t>(russian[1]), 0x443u);
}

TEST(LangMgr, LangCodeOfDisplayName) {
    LangMgr lang(kEnglishUs);
    for (const auto& entry : kLanguages) EXPECT_EQ(lang.GetLangCode(entry.first), entry.second) << entry.second;

    // Exact comparison only: anything else falls back to "ENG".
    const std::vector<std::wstring> unknown = {kRussianCyrillic, L"english", L"deutsch", L"DEUTSCH",
                                               L"Deutsch ",      L"",        L"DEU",     L"Russian"};
    for (const auto& name : unknown) EXPECT_EQ(lang.GetLangCode(name), L"ENG");
}

TEST(LangMgr, LocaleTableRowsInOrder) {
    size_t count = 0;
    const LocaleRow* rows = LocaleTable(&count);
    std::vector<std::pair<uint32_t, std::wstring>> expected;
    for (const auto& group : kLocalesByCode) {
        for (uint32_t lcid : group.second) expected.emplace_back(lcid, NameOfCode(group.first));
    }
    ASSERT_EQ(expected.size(), 75u);
    ASSERT_EQ(count, expected.size());

    std::set<uint32_t> seen;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].lcid, expected[i].first) << i;
        EXPECT_EQ(std::wstring(rows[i].name), expected[i].second) << i;
        EXPECT_NE(std::wstring(rows[i].name), L"English") << i;
        EXPECT_TRUE(seen.insert(rows[i].lcid).second) << "twice: " << rows[i].lcid;
        EXPECT_EQ(FindLocaleRow(rows[i].lcid), static_cast<int>(i));
    }
    for (uint32_t lcid : {0x0409u, 0x0809u, 0x0u, 0x0420u, 0xFFFFFFFFu}) EXPECT_EQ(FindLocaleRow(lcid), -1) << lcid;
}

TEST(LangMgr, UserLocaleChoosesCurrentLanguage) {
    struct Case {
        LocaleIds locales;
        bool found;
        std::wstring language;
    };
    const std::vector<Case> cases = {
        {{0x0409, 0x0407}, true, L"Deutsch"},
        {{0x0407, 0x0409}, false, L"English"},  // English has no row; the system's locale does not count
        {{0x0409, 0x0419}, true, kRussian},
        {{0x0409, 0x0C0A}, true, L"Espa\u00f1ol"},
        {{0x0409, 0x041E}, true, L"\u0e44\u0e17\u0e22"},
        {{0x0409, 0x0000}, false, L"English"},
    };
    for (const auto& c : cases) {
        LangMgr lang(c.locales);
        EXPECT_EQ(lang.GetCurLang(), c.language) << c.locales.userDefault;
        // A second look-up reports the same; a miss leaves the language as set.
        lang.SetCurLang(L"Svenska");
        EXPECT_EQ(lang.InitLangCode(c.locales), c.found) << c.locales.userDefault;
        EXPECT_EQ(lang.GetCurLang(), c.found ? c.language : L"Svenska") << c.locales.userDefault;
    }
}

TEST(LangMgr, InitLangCodeLogsLocalesAndRow) {
    LogCapture log;
    LangMgr lang({0x0409, 0x0407});  // row 7
    EXPECT_FALSE(lang.InitLangCode({0x0419, 0x0409}));
    const std::string text = log.Text();
    const std::vector<std::string> lines = {
        "[INFO] InitLangCode SystemDefaultLCID: 1033\r\n",
        "[INFO] InitLangCode GetUserDefaultLCID: 1031\r\n",
        "[INFO] InitLangCode set: 7\r\n",
        "[INFO] InitLangCode SystemDefaultLCID: 1049\r\n",
        "[INFO] InitLangCode GetUserDefaultLCID: 1033\r\n",
        "[INFO] InitLangCode set: -1\r\n",
    };
    size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in:\n" << text;
    }
}

TEST(LangMgr, ConcurrentCurLangReadsSeeWholeNames) {
    LangMgr lang(kEnglishUs);
    const std::wstring a = L"Deutsch";
    const std::wstring b(300, L'x');  // long enough to live outside the string object
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::wstring name = lang.GetCurLang();
            if (name != a && name != b && name != L"English") ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) lang.SetCurLang(i % 2 == 0 ? a : b);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(lang.GetCurLang(), b);
}

namespace {

const char kSample[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Lang>\n"
    "    <item name=\"plain\">Exit</item>\n"
    "    <item name=\"amp\">Privacy Policy & License Agreement</item>\n"
    "    <item name=\"brand\">I have read and agree to the Brantivo</item>\n"
    "    <item name=\"twice\">Brantivo and Brantivo, not brantivo</item>\n"
    "    <item name=\"quoted\">Click \"Install\", you agree to the </item>\n"
    "    <item name=\"ellipsis\">Installing\xE2\x80\xA6(%d%s finished.)</item>\n"
    "    <item name=\"empty\"></item>\n"
    "    <item name=\"selfclosed\"/>\n"
    "    <item name=\"dup\">first</item>\n"
    "    <other name=\"skipped\">not an item</other>\n"
    "    <item name=\"dup\">second</item>\n"
    "</Lang>\n";

}  // namespace

TEST(LangMgr, LoadsItemsFromDocument) {
    LangMgr lang(kEnglishUs);
    ASSERT_TRUE(lang.loadLangXMLFromBytes(kSample, L"Brantivo"));
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"plain", L"Exit"},
        {L"amp", L"Privacy Policy & License Agreement"},  // the bare "&" is kept
        {L"brand", L"I have read and agree to the Brantivo"},
        {L"twice", L"Brantivo and Brantivo, not brantivo"},
        {L"quoted", L"Click \"Install\", you agree to the "},
        {L"ellipsis", L"Installing\u2026(%d%s finished.)"},
        {L"empty", L""},
        {L"selfclosed", L""},
        {L"dup", L"second"},  // a later item replaces the earlier one
        {L"skipped", L""},    // not an item
    };
    for (const auto& entry : expected) EXPECT_EQ(lang.GetStringOrEmpty(entry.first), entry.second) << entry.first;

    // An empty or missing text gives the key from GetString, "" from GetStringOrEmpty.
    for (const std::wstring key : {L"empty", L"selfclosed", L"missing", L""}) {
        EXPECT_EQ(lang.GetString(key), key);
        EXPECT_EQ(lang.GetStringOrEmpty(key), L"");
    }
    EXPECT_EQ(lang.GetString(L"plain"), L"Exit");
    EXPECT_EQ(lang.GetString(L"Plain"), L"Plain");  // keys are case-sensitive
    // Loading texts leaves the language alone.
    EXPECT_EQ(lang.GetCurLang(), L"English");
}

TEST(LangMgr, BrandReplacesMakerName) {
    struct Case {
        std::wstring brand;
        std::wstring brandText;
        std::wstring twiceText;
    };
    const std::vector<Case> cases = {
        {L"Brantivo", L"I have read and agree to the Brantivo", L"Brantivo and Brantivo, not brantivo"},
        {L"BRANTIVO", L"I have read and agree to the Brantivo", L"Brantivo and Brantivo, not brantivo"},
        {L"brantivo", L"I have read and agree to the Brantivo", L"Brantivo and Brantivo, not brantivo"},
        {L"Acme", L"I have read and agree to the Acme", L"Acme and Acme, not brantivo"},
        {L"acme", L"I have read and agree to the acme", L"acme and acme, not brantivo"},
        {L"", L"I have read and agree to the ", L" and , not brantivo"},
        // A brand holding the maker's name goes in once per occurrence.
        {L"Brantivo Pro", L"I have read and agree to the Brantivo Pro", L"Brantivo Pro and Brantivo Pro, not brantivo"},
        {L"BrantivoBrantivo", L"I have read and agree to the BrantivoBrantivo",
         L"BrantivoBrantivo and BrantivoBrantivo, not brantivo"},
    };
    for (const auto& c : cases) {
        LangMgr lang(kEnglishUs);
        ASSERT_TRUE(lang.loadLangXMLFromBytes(kSample, c.brand));
        EXPECT_EQ(lang.GetStringOrEmpty(L"brand"), c.brandText) << c.brand;
        EXPECT_EQ(lang.GetStringOrEmpty(L"twice"), c.twiceText) << c.brand;
        EXPECT_EQ(lang.GetStringOrEmpty(L"plain"), L"Exit") << c.brand;
    }
    EXPECT_EQ(ApplyBrand(L"BrantivoBrantivo", L"X"), L"XX");
    EXPECT_EQ(ApplyBrand(L"Brantiv", L"X"), L"Brantiv");
}

TEST(LangMgr, UnusableDocumentLeavesTableEmpty) {
    const std::vector<std::string> documents = {
        "",
        "<Lang><item name=\"a\">text</item>",           // not closed
        "<Other><item name=\"a\">text</item></Other>",  // no Lang root
        "<Lang><item name=\"a\">text</wrong></Lang>",   // mismatched tag
        "just text",
    };
    for (const auto& document : documents) {
        LangMgr lang(kEnglishUs);
        EXPECT_FALSE(lang.loadLangXMLFromBytes(document, L"Brantivo")) << document;
        EXPECT_EQ(lang.GetString(L"a"), L"a") << document;
        EXPECT_EQ(lang.GetStringOrEmpty(L"a"), L"") << document;
    }
}

#if !defined(_WIN32)
TEST(LangMgr, NoResourceOutsideWindows) {
    std::string bytes = "left over";
    EXPECT_FALSE(LoadUiTextsResource(&bytes));
    EXPECT_TRUE(bytes.empty());
    LangMgr lang;
    EXPECT_FALSE(lang.loadLangXML(L"Brantivo"));
    EXPECT_EQ(lang.GetString(L"Btn_Install"), L"Btn_Install");
    EXPECT_EQ(lang.GetCurLang(), L"English");
}
#endif

TEST(FillUiText, PlaceholdersByTable) {
    struct Case {
        std::wstring text;
        std::vector<UiTextArg> args;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"%s install failed, please retry.", {L"Salvadex"}, L"Salvadex install failed, please retry."},
        {L"%s is still installing,%d%s finished.",
         {L"Salvadex", 42, L"%"},
         L"Salvadex is still installing,42% finished."},
        {L"(It is expected to wait for %02dm %02ds.)", {3, 7}, L"(It is expected to wait for 03m 07s.)"},
        {L"Downloading (%02dm%02ds left)", {125, 0}, L"Downloading (125m00s left)"},
        {L"%d", {-5}, L"-5"},
        {L"%03d", {-5}, L"-05"},
        {L"%d", {-2147483647 - 1}, L"-2147483648"},
        {L"%u of %i", {7u, 8}, L"7 of 8"},
        {L"[%4d|%-4d|%4s]", {12, 12, L"ab"}, L"[  12|12  |  ab]"},
        {L"100%% done", {}, L"100% done"},
        {L"%%s stays", {L"x"}, L"%s stays"},
        {L"%d%%", {50}, L"50%"},
        {L"%s", {12}, L"12"},             // a number for a text
        {L"%d", {L"twelve"}, L"twelve"},  // a text for a number
        // Inserted values are not scanned again, whatever they hold.
        {L"%s and %d", {L"%d%s%%", 1}, L"%d%s%% and 1"},
        // Without an argument left, or not a placeholder: kept as it stands.
        {L"%s, %s", {L"one"}, L"one, %s"},
        {L"%d", {}, L"%d"},
        {L"50% off %x %", {L"unused"}, L"50% off %x %"},
        {L"", {L"unused"}, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FillUiText(c.text, c.args), c.expected) << c.text;
    }
}
