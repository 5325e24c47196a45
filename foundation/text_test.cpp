/*
 * Checks the text helpers against tables of expected results, and on Windows also checks the codec
 * against the system's UTF-8 converters. One conversion table serves both: each row may hold a
 * narrow input, a wide input or both, and the tests skip the side that is absent. Results are
 * mostly compared as hex dumps, so a failure shows the exact units, zeros and lone surrogates
 * included. The code pages in force decide which expected column applies.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "foundation/utf_codec.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A wide string from code points; values below 0x10000 (lone surrogates too)
// are stored as they are, so the same row describes both wchar_t widths.
std::wstring W(std::initializer_list<char32_t> cps) {
    // With a 16-bit wchar_t, 0x1F600 is stored as the pair D83D DE00; with a 32-bit one it stays a
    // single unit.
    std::wstring out;
    for (char32_t cp : cps) codec::AppendCodePoint(&out, cp);
    return out;
}

// The explicit length keeps zero bytes, at which the constructor from a plain literal would stop.
std::string B(const char* bytes, size_t n) { return std::string(bytes, n); }

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, since a negative char would give a negative index into digits. The byte C3
    // prints as "C3 ".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

std::string Hex(const std::wstring& s) {
    std::string out;
    // Room enough for a 32-bit unit: "U+", eight digits, a space and the terminator take 12
    // characters.
    char buf[16];
    for (wchar_t c : s) {
        snprintf(buf, sizeof(buf), "U+%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// Must stay above kConversions, whose rows copy it: objects in one source file are initialised in
// the order of their definitions.
const std::wstring kFFFD = W({0xFFFD});

#ifdef _WIN32
// How many U+FFFD stand for one ill-formed sequence is the system's choice:
// the POSIX body replaces each maximal ill-formed subpart (Unicode's
// recommended practice), Wine sometimes fewer. Comparisons that hold on both
// treat a run of U+FFFD as one.
std::wstring CollapseReplacements(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        // Looks at the last character written, so FFFD FFFD 'a' becomes FFFD 'a', while
        // replacements separated by other text stay apart.
        if (c == 0xFFFD && !out.empty() && out.back() == 0xFFFD) continue;
        out.push_back(c);
    }
    return out;
}

std::wstring WithoutReplacements(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c != 0xFFFD) out.push_back(c);
    }
    return out;
}

// True when the characters of `part` occur in `whole` in the same order, gaps allowed. Taking the
// earliest match for each one is enough, and an empty `part` always passes.
bool IsSubsequence(const std::wstring& part, const std::wstring& whole) {
    size_t i = 0;
    for (wchar_t c : whole) {
        if (i < part.size() && part[i] == c) ++i;
    }
    return i == part.size();
}
#endif

// One row: a narrow input with what each narrow-to-wide function makes of it,
// and a wide input with what each wide-to-narrow function makes of it. The
// code-page columns are given for the two code pages the tests meet: UTF-8
// (the POSIX build) and Windows-1252 (Wine's default ANSI code page).
struct ConversionCase {
    const char* name;
    // No value means the row has no test in this direction; an empty string is a real input and is
    // tested.
    std::optional<std::string> bytes;
    // The two locale columns are alternatives: a run compares only the one for the code page it
    // finds. The same goes for the two acp columns below.
    std::wstring utf8ToWide, utf8ToWideApi, localeUtf8, locale1252;
    std::optional<std::wstring> wide;
    std::string wideToUtf8, wideToUtf8Api, acpUtf8, acp1252;
};

// The number of U+FFFD follows from where decoding stops. E2 82 is a valid start cut short, so
// both bytes share one replacement. In ED A0 80 the second byte is already outside the range
// allowed after ED, so ED is replaced alone and the two bytes left over get one each, three in
// all. For Utf8ToWideApi the place of a zero matters: "a\0b" fails because the whole needs 3 units
// and the prefix with its terminator only 2, while "ab\0" fits exactly.
const ConversionCase kConversions[] = {
    {"empty", std::string(), L"", L"", L"", L"", std::wstring(), "", "", "", ""},
    {"ascii", std::string("abc"), L"abc", L"abc", L"abc", L"abc", std::wstring(L"abc"), "abc", "abc", "abc", "abc"},
    {"two-byte e acute", B("\xC3\xA9", 2), W({0xE9}), W({0xE9}), W({0xE9}), W({0xC3, 0xA9}), W({0xE9}),
     B("\xC3\xA9", 2), B("\xC3\xA9", 2), B("\xC3\xA9", 2), B("\xE9", 1)},
    {"three-byte euro", B("\xE2\x82\xAC", 3), W({0x20AC}), W({0x20AC}), W({0x20AC}), W({0xE2, 0x201A, 0xAC}),
     W({0x20AC}), B("\xE2\x82\xAC", 3), B("\xE2\x82\xAC", 3), B("\xE2\x82\xAC", 3), B("\x80", 1)},
    {"four-byte emoji", B("\xF0\x9F\x98\x80", 4), W({0x1F600}), W({0x1F600}), W({0x1F600}),
     W({0xF0, 0x178, 0x2DC, 0x20AC}), W({0x1F600}), B("\xF0\x9F\x98\x80", 4), B("\xF0\x9F\x98\x80", 4),
     B("\xF0\x9F\x98\x80", 4), "??"},
    {"cyrillic text", B("\xD0\x96\xD1\x83", 4), W({0x416, 0x443}), W({0x416, 0x443}), W({0x416, 0x443}),
     W({0xD0, 0x2013, 0xD1, 0x192}), W({0x416, 0x443}), B("\xD0\x96\xD1\x83", 4), B("\xD0\x96\xD1\x83", 4),
     B("\xD0\x96\xD1\x83", 4), "??"},
    {"embedded zero", B("a\0b", 3), W({'a', 0, 'b'}), L"", L"a", L"a", W({'a', 0, 'b'}), B("a\0b", 3), "a", "a", "a"},
    {"zero at the end", B("ab\0", 3), W({'a', 'b', 0}), L"ab", L"ab", L"ab", W({'a', 'b', 0}), B("ab\0", 3), "ab", "ab",
     "ab"},
    {"lone Latin-1 byte", B("\xE9", 1), L"", kFFFD, kFFFD, W({0xE9}), std::nullopt, "", "", "", ""},
    {"bad byte between letters",
     B("a\xFF"
       "b",
       3),
     L"", W({'a', 0xFFFD, 'b'}), W({'a', 0xFFFD, 'b'}), W({'a', 0xFF, 'b'}), std::nullopt, "", "", "", ""},
    {"lone continuation byte", B("\x80", 1), L"", kFFFD, kFFFD, W({0x20AC}), std::nullopt, "", "", "", ""},
    {"truncated three-byte", B("\xE2\x82", 2), L"", kFFFD, kFFFD, W({0xE2, 0x201A}), std::nullopt, "", "", "", ""},
    {"truncated four-byte then ascii",
     B("\xF0\x9F\x98"
       "a",
       4),
     L"", W({0xFFFD, 'a'}), W({0xFFFD, 'a'}), W({0xF0, 0x178, 0x2DC, 'a'}), std::nullopt, "", "", "", ""},
    {"overlong slash", B("\xC0\xAF", 2), L"", W({0xFFFD, 0xFFFD}), W({0xFFFD, 0xFFFD}), W({0xC0, 0xAF}), std::nullopt,
     "", "", "", ""},
    {"overlong three-byte", B("\xE0\x80\xAF", 3), L"", W({0xFFFD, 0xFFFD, 0xFFFD}), W({0xFFFD, 0xFFFD, 0xFFFD}),
     W({0xE0, 0x20AC, 0xAF}), std::nullopt, "", "", "", ""},
    {"encoded surrogate", B("\xED\xA0\x80", 3), L"", W({0xFFFD, 0xFFFD, 0xFFFD}), W({0xFFFD, 0xFFFD, 0xFFFD}),
     W({0xED, 0xA0, 0x20AC}), std::nullopt, "", "", "", ""},
    {"above U+10FFFF", B("\xF4\x90\x80\x80", 4), L"", W({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}),
     W({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), W({0xF4, 0x90, 0x20AC, 0x20AC}), std::nullopt, "", "", "", ""},
    {"lone high surrogate", std::nullopt, L"", L"", L"", L"", W({0xD800}), "", B("\xEF\xBF\xBD", 3),
     B("\xEF\xBF\xBD", 3), "?"},
    {"lone low surrogate before ascii", std::nullopt, L"", L"", L"", L"", W({0xDC00, 'a'}), "",
     B("\xEF\xBF\xBD"
       "a",
       4),
     B("\xEF\xBF\xBD"
       "a",
       4),
     "?a"},
    {"surrogates in reverse order", std::nullopt, L"", L"", L"", L"", W({0xDC00, 0xD800}), "",
     B("\xEF\xBF\xBD\xEF\xBF\xBD", 6), B("\xEF\xBF\xBD\xEF\xBF\xBD", 6), "??"},
};

// Names the column to compare with; Other means that the table has no column for the system's
// setting.
enum class CodePage { Utf8, Windows1252, Other };

CodePage AnsiCodePage() {
#ifdef _WIN32
    return GetACP() == 1252 ? CodePage::Windows1252 : CodePage::Other;
#else
    return CodePage::Utf8;
#endif
}

CodePage LocaleCodePage() {
#ifdef _WIN32
    DWORD value = 0;
    // LOCALE_RETURN_NUMBER makes the call store a binary DWORD in place of text, yet the size is
    // still counted in wchar_t, here 2. If the call fails, value stays 0 and the result is Other.
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&value), sizeof(value) / sizeof(wchar_t));
    return value == 1252 ? CodePage::Windows1252 : CodePage::Other;
#else
    return CodePage::Utf8;
#endif
}

TEST(Conversions, TableThroughAllSixFunctions) {
    const CodePage acp = AnsiCodePage();
    const CodePage locale = LocaleCodePage();
    // These must stop the test: further down, whatever is not UTF-8 is compared with the
    // Windows-1252 column, so Other would produce misleading failures.
    ASSERT_NE(acp, CodePage::Other) << "the table knows UTF-8 and Windows-1252 only";
    ASSERT_NE(locale, CodePage::Other);
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        if (c.bytes) {
            EXPECT_EQ(Hex(Utf8ToWide(*c.bytes)), Hex(c.utf8ToWide));
#ifdef _WIN32
            // Both sides are collapsed, since the table lists one U+FFFD per ill-formed subpart:
            // the two expected for the overlong slash then match a system that gives one.
            EXPECT_EQ(Hex(CollapseReplacements(Utf8ToWideApi(*c.bytes))), Hex(CollapseReplacements(c.utf8ToWideApi)));
#else
            EXPECT_EQ(Hex(Utf8ToWideApi(*c.bytes)), Hex(c.utf8ToWideApi));
#endif
            EXPECT_EQ(Hex(MbToWideLocale(*c.bytes)), Hex(locale == CodePage::Utf8 ? c.localeUtf8 : c.locale1252));
        }
        if (c.wide) {
            EXPECT_EQ(Hex(WideToUtf8(*c.wide)), Hex(c.wideToUtf8));
            EXPECT_EQ(Hex(WideToUtf8Api(*c.wide)), Hex(c.wideToUtf8Api));
            EXPECT_EQ(Hex(WideToAcp(*c.wide)), Hex(acp == CodePage::Utf8 ? c.acpUtf8 : c.acp1252));
        }
    }
}

// Names kept in the ANSI code page (the kit log's) come back whole.
TEST(Conversions, AnsiCodePageRoundTrip) {
    // The accented letters exist in both Windows-1252 and UTF-8. A letter missing from the code
    // page would come back as its default character.
    for (const std::wstring& name :
         {std::wstring(L"C:\\Temp\\qvduilib.log"), std::wstring(L"caf\u00e9 \u00fc.log"), std::wstring()}) {
        EXPECT_EQ(Hex(AcpToWide(WideToAcp(name))), Hex(name));
    }
    EXPECT_EQ(Hex(AcpToWide(std::string("ab\0cd", 5))), Hex(L"ab")) << "up to the first zero byte";
}

TEST(Conversions, StrictRoundTripOfEveryScalarValue) {
    // Every Unicode scalar value, in chunks, survives both strict directions.
    std::wstring chunk;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values; a single one would make the strict encoder reject the
        // whole chunk.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        codec::AppendCodePoint(&chunk, cp);
        // Tested after a whole code point has been added, so a surrogate pair is never split
        // between chunks. The second condition flushes the last, shorter chunk.
        if (chunk.size() >= 4096 || cp == 0x10FFFF) {
            const std::string utf8 = WideToUtf8(chunk);
            // The chunk holds at least one character here, so an empty result can only mean that
            // the conversion failed.
            ASSERT_FALSE(utf8.empty()) << "at U+" << std::hex << cp;
            ASSERT_EQ(Utf8ToWide(utf8), chunk) << "at U+" << std::hex << cp;
            chunk.clear();
        }
    }
}

TEST(Conversions, WideValuesBeyondUnicodeFailOnUtf32) {
    // In 16 bits 0x110000 would be cut to 0, a valid character, and the expectations would not
    // hold.
    if (sizeof(wchar_t) != 4) GTEST_SKIP() << "a 16-bit wchar_t cannot hold them";
    std::wstring big(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(WideToUtf8(big), "");
    // The lenient path replaces only the bad value and keeps the letter before it.
    EXPECT_EQ(WideToUtf8Api(L"a" + big), "a\xEF\xBF\xBD");
    // The codec reads the unit as unsigned, so -1 becomes 0xFFFFFFFF and fails the upper limit.
    std::wstring negative(1, static_cast<wchar_t>(-1));
    EXPECT_EQ(WideToUtf8(negative), "");
}

TEST(Conversions, LongTextAcrossAllFunctions) {
    std::wstring wide;
    for (int i = 0; i < 20000; ++i) codec::AppendCodePoint(&wide, i % 2 ? 0x1F600 : 0x4E2D);
    const std::string utf8 = WideToUtf8(wide);
    // Even positions take three bytes and odd ones four, so 10000 pairs of 7 bytes make 70000.
    EXPECT_EQ(utf8.size(), 20000u / 2 * 7);
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    EXPECT_EQ(Utf8ToWideApi(utf8), wide);
    EXPECT_EQ(WideToUtf8Api(wide), utf8);
}

#ifdef _WIN32
// The POSIX bodies of the code-page conversions and the strict codec stand in
// for the system's UTF-8 converter; here both are held against the real one.
std::wstring SystemDecode(const std::string& bytes, DWORD flags, bool* ok) {
    *ok = true;
    // The system call reports an error for a length of 0, but the codec accepts empty input, so
    // this counts as success.
    if (bytes.empty()) return L"";
    // The first call only measures. With an explicit length, zero bytes are converted like others
    // and no terminator is added, so n is the exact size of the text.
    const int n = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) {
        *ok = false;
        return L"";
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

std::string SystemEncode(const std::wstring& wide, DWORD flags, bool* ok) {
    *ok = true;
    if (wide.empty()) return "";
    // Measures first, as SystemDecode does. For CP_UTF8 the last two arguments have to be null, or
    // the call fails.
    const int n =
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        *ok = false;
        return "";
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The system's strict result decides whether the input is well-formed, and that decides how
// closely the lenient results must agree.
void ExpectSameAsSystem(const std::string& bytes) {
    bool ok;
    const std::wstring strictSystem = SystemDecode(bytes, MB_ERR_INVALID_CHARS, &ok);
    // Saved because the lenient call below overwrites ok.
    const bool wellFormed = ok;
    std::wstring strictOwn;
    EXPECT_EQ(codec::DecodeUtf8Strict(bytes, &strictOwn), ok) << Hex(bytes);
    if (ok) {
        EXPECT_EQ(Hex(strictOwn), Hex(strictSystem)) << Hex(bytes);
    }
    const std::wstring lenientOwn = codec::DecodeUtf8Lenient(bytes);
    const std::wstring lenientSystem = SystemDecode(bytes, 0, &ok);
    if (wellFormed) {
        // Well-formed: the same text.
        EXPECT_EQ(Hex(lenientOwn), Hex(lenientSystem)) << Hex(bytes);
    } else {
        // Ill-formed: a replacement, and every character the system keeps is
        // kept (Wine drops letters behind a truncated sequence; this does not).
        EXPECT_NE(lenientOwn.find(wchar_t(0xFFFD)), std::wstring::npos) << Hex(bytes);
        // Checked in one direction only: the codec may keep more characters than the system, but
        // may not lose or reorder one that the system keeps.
        EXPECT_TRUE(IsSubsequence(WithoutReplacements(lenientSystem), WithoutReplacements(lenientOwn)))
            << Hex(bytes) << " own: " << Hex(lenientOwn) << " system: " << Hex(lenientSystem);
    }
}

void ExpectSameAsSystem(const std::wstring& wide) {
    bool ok;
    // Unlike decoding, this is compared exactly even for ill-formed input: each unpaired surrogate
    // stands for one replacement on both sides. The ok set here is not used.
    EXPECT_EQ(Hex(codec::EncodeUtf8Lenient(wide)), Hex(SystemEncode(wide, 0, &ok))) << Hex(wide);
    // With this flag the system fails on an unpaired surrogate instead of replacing it, which
    // matches the strict encoder.
    const std::string strictSystem = SystemEncode(wide, WC_ERR_INVALID_CHARS, &ok);
    std::string strictOwn;
    EXPECT_EQ(codec::EncodeUtf8Strict(wide, &strictOwn), ok) << Hex(wide);
    if (ok) {
        EXPECT_EQ(Hex(strictOwn), Hex(strictSystem)) << Hex(wide);
    }
}

TEST(Conversions, TableAgainstWin32Converters) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        // Only the inputs of the row are used; the expected values come from the system.
        if (c.bytes) ExpectSameAsSystem(*c.bytes);
        if (c.wide) ExpectSameAsSystem(*c.wide);
    }
}

TEST(Conversions, RandomInputAgainstWin32Converters) {
    // A fixed seed gives the same inputs in every run, so a failure can be repeated.
    std::mt19937 random(20261230);
    // Bytes around the boundaries of the UTF-8 ranges, where decoders differ.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    // The ends of both surrogate ranges and their neighbours; drawn at random they form valid
    // pairs, reversed pairs and lone halves. The zero checks that embedded zeros are kept.
    const wchar_t units[] = {L'a', 0x00E9, 0x20AC, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // From 0 to 8 units, which covers empty input, sequences cut off at the end and two
        // four-byte sequences in a row.
        const int length = static_cast<int>(random() % 9);
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(interesting[random() % sizeof(interesting)]);
        ExpectSameAsSystem(bytes);
        std::wstring wide;
        for (int i = 0; i < length; ++i) wide += units[random() % (sizeof(units) / sizeof(units[0]))];
        ExpectSameAsSystem(wide);
        // Ends after the first failing round, so that one defect does not fill the output with up
        // to 3000 reports.
        if (HasFailure()) break;
    }
}
#endif

TEST(NumberText, Table) {
    EXPECT_EQ(IntToString(0), "0");
    // The largest 32-bit value would print as -1 if it passed through a signed int.
    EXPECT_EQ(IntToString(4294967295u), "4294967295");
    EXPECT_EQ(IntToWString(0), L"0");
    EXPECT_EQ(IntToWString(-42), L"-42");
    EXPECT_EQ(IntToWString(INT32_MIN), L"-2147483648");
    EXPECT_EQ(IntToWString(INT32_MAX), L"2147483647");
    EXPECT_EQ(IntToHexWString(-1), L"FFFFFFFF");
    EXPECT_EQ(IntToHexWString(0), L"0");
    EXPECT_EQ(IntToHexWString(0x2A0B1C), L"2A0B1C");
    // Only the top bit is set, so all eight digits are needed and the sign must not spread during
    // the shifts.
    EXPECT_EQ(IntToHexWString(INT32_MIN), L"80000000");
}

TEST(StringUtilities, SplitStringTable) {
    struct Case {
        std::wstring text, separator;
        std::vector<std::wstring> pieces;
    };
    const Case cases[] = {
        {L";a;;b;", L";", {L"a", L"b"}},
        {L"", L";", {}},
        {L";;;", L";", {}},
        {L"abc", L";", {L"abc"}},
        {L"a, b,c", L", ", {L"a", L"b,c"}},  // the whole separator, not a set
        {L"x--y----z", L"--", {L"x", L"y", L"z"}},
        {L"a;b", L"", {}},  // empty separator: nothing, and no endless loop
        {L"English,Deutsch,Espa\u00F1ol", L",", {L"English", L"Deutsch", L"Espa\u00F1ol"}},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that old content is cleared, even when an empty separator
        // makes the function return early. In "x--y----z" the separators start at 1, 4 and 6;
        // nothing lies between the last two, so that piece is dropped.
        std::vector<std::wstring> out = {L"stale"};
        const int n = SplitString(c.text, c.separator, out);
        EXPECT_EQ(n, static_cast<int>(c.pieces.size())) << WideToUtf8(c.text);
        EXPECT_EQ(out, c.pieces) << WideToUtf8(c.text);
    }
}

TEST(StringUtilities, TrimCharsTrimsBothEndsInPlace) {
    std::wstring text = L"  abc  ";
    EXPECT_EQ(TrimChars(text, L" "), L"abc");
    // The argument itself must have changed too, not just the returned copy.
    EXPECT_EQ(text, L"abc");
    std::wstring blanks = L"   ";
    EXPECT_EQ(TrimChars(blanks, L" "), L"");
    std::wstring inner = L" a b ";
    EXPECT_EQ(TrimChars(inner, L" "), L"a b");
    std::wstring set = L"xyabcyx";
    // The second argument is a set of characters, so "yx" at the end goes as well as "xy" at the
    // start.
    EXPECT_EQ(TrimChars(set, L"xy"), L"abc");
}

TEST(StringUtilities, UpperCaseAndEquality) {
    EXPECT_EQ(ToUpper(L"abc XYZ 09"), L"ABC XYZ 09");
    EXPECT_EQ(ToUpper(L"\u00E4\u00DF"), L"\u00E4\u00DF");                       // a umlaut and sharp s stay
    EXPECT_EQ(ToUpper(std::string("5d41 xyZ \xC3\xA4")), "5D41 XYZ \xC3\xA4");  // UTF-8 bytes stay
    EXPECT_TRUE(EqualsNoCase(L"%localappdata%", L"%LOCALAPPDATA%"));
    EXPECT_FALSE(EqualsNoCase(L"%localappdata%\\x", L"%localappdata%"));
    // The second text is a prefix of the first, so a comparison that stopped at the shorter length
    // would wrongly pass.
    EXPECT_FALSE(EqualsNoCase(L"%localappdata%", L"%localappdata"));
    EXPECT_TRUE(EqualsNoCase(L"", L""));
}

}  // namespace
