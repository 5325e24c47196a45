#include "app/privacy_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "uikit/test_host.h"

namespace {

using uikit::Rect;
using uikit_test::FixedWidthText;

// The skin's fonts: 14 pixels, the title bold. In the stand-in renderer a
// character is 7 pixels wide (8 in bold) and a line 18 pixels high, so the
// 200-pixel column holds 28 characters a line (25 in the title's font).
PrivacyFonts SkinFonts() {
    PrivacyFonts fonts;
    fonts.title = {L"Segoe UI", 14, true, false, false};
    fonts.content = {L"Segoe UI", 14, false, false, false};
    fonts.link = {L"Segoe UI", 14, false, true, false};
    return fonts;
}

PrivacyTexts English() {
    PrivacyTexts t;
    t.title = L"Privacy Policy";                  // 14 characters: one line
    t.content = L"Please read and agree to our";  // 28: one line, exactly the column
    t.privacy = L"Privacy";                       // 49 pixels
    t.andText = L"and";                           // 21
    t.eula = L"EULA";                             // 28
    return t;
}

TEST(PrivacyLayout, LinksOnOneLineAndNoTail) {
    FixedWidthText text;
    const PrivacyLayout l = LayoutPrivacyBox(English(), SkinFonts(), text);
    EXPECT_EQ(l.titleLines, 1);
    EXPECT_EQ(l.title, Rect::FromXywh(24, 36, 200, 20));
    EXPECT_EQ(l.contentLines, 1);
    EXPECT_EQ(l.content, Rect::FromXywh(24, 64, 200, 20));
    // 49 + 21 + 28 + 10 fits in 195: one line, centred in 190.
    EXPECT_EQ(l.otherLines, 1);
    const int x = (190 - 49 - 21 - 28) / 2 + 24;
    EXPECT_EQ(l.privacy, Rect::FromXywh(x, 84, 51, 20));
    EXPECT_EQ(l.andLabel, Rect::FromXywh(x + 49 + 5, 84, 23, 20));
    EXPECT_EQ(l.eula, Rect::FromXywh(x + 49 + 5 + 21 + 5, 84, 30, 20));
    // No tail: hidden, and the window is 148 taller than the links' line.
    EXPECT_FALSE(l.tailShown);
    EXPECT_EQ(l.tailLines, 1);
    EXPECT_EQ(l.windowHeight, 84 + 148);
    EXPECT_EQ(l.windowWidth, 248);
    EXPECT_EQ(l.agree, Rect::FromXywh(24, l.windowHeight - 104, 200, 32));
    EXPECT_EQ(l.notAgree, Rect::FromXywh(24, l.windowHeight - 64, 200, 32));
    EXPECT_EQ(PrivacyLayoutLogLine(l), "[INFO] TitleLineNum = 1, agreeLineNum = 1,otherLineNum = 1, TailLineNum = 1");
}

// Lines are the lines the text wraps to, not its single-line width / 195 + 1.
TEST(PrivacyLayout, TextsTakeTheLinesTheyWrapTo) {
    struct Case {
        const char* what;
        std::wstring title;
        int lines;
    };
    const Case cases[] = {
        // 25 characters, 200 pixels: one line (the width rule said two).
        {"exactly the column", std::wstring(12, L'a') + L" " + std::wstring(12, L'b'), 1},
        // 376 pixels on one line (the width rule: two lines), but the word
        // break leaves a third line.
        {"a long title whose words break", std::wstring(20, L'a') + L" " + std::wstring(20, L'b') + L" ccccc", 3},
        {"Bitte lesen Sie unsere Datenschutzrichtlinie und den Lizenzvertrag",
         L"Bitte lesen Sie unsere "
         L"Datenschutzrichtlinie und den Lizenzvertrag",
         3},
        {"empty", L"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixedWidthText text;
        PrivacyTexts t = English();
        t.title = c.title;
        const PrivacyLayout l = LayoutPrivacyBox(t, SkinFonts(), text);
        EXPECT_EQ(l.titleLines, c.lines);
        if (!c.title.empty()) {
            EXPECT_EQ(
                static_cast<int>(FixedWidthText::Lines(SkinFonts().title, c.title, 200, uikit::kWordBreak).size()),
                c.lines);
        }
        EXPECT_EQ(l.title.Height(), 20 * c.lines);
        // Everything below moves down with the title.
        EXPECT_EQ(l.content.top, 44 + 20 * c.lines);
        EXPECT_EQ(l.windowHeight, 44 + 20 * c.lines + 20 + 148);
    }
}

TEST(PrivacyLayout, RowOfLinksOnTwoAndThreeLines) {
    FixedWidthText text;
    PrivacyTexts t = English();
    // 91 + 21 + 70 + 10 = 192 fits; make the first link 16 characters (112):
    // 112 + 21 + 70 + 10 = 213, two lines.
    t.privacy = L"Privacy  Policy!";  // 16 characters
    t.eula = L"Licence!!!";           // 10 characters, 70 pixels
    PrivacyLayout l = LayoutPrivacyBox(t, SkinFonts(), text);
    EXPECT_EQ(l.otherLines, 2);
    EXPECT_EQ(l.privacy, Rect::FromXywh((200 - 112) / 2 + 24, 84, 114, 20));
    const int x = (195 - 21 - 70) / 2 + 24;
    EXPECT_EQ(l.andLabel, Rect::FromXywh(x, 104, 23, 20));
    EXPECT_EQ(l.eula, Rect::FromXywh(x + 21 + 5, 104, 72, 20));
    EXPECT_EQ(l.windowHeight, 104 + 148);

    // 28 + 3 + 28 characters: 413 pixels, three lines, each piece centred.
    t.privacy = std::wstring(28, L'p');
    t.andText = L"und";
    t.eula = std::wstring(28, L'e');
    l = LayoutPrivacyBox(t, SkinFonts(), text);
    EXPECT_EQ(l.otherLines, 3);
    EXPECT_EQ(l.privacy, Rect::FromXywh((200 - 196) / 2 + 24, 84, 198, 20));
    EXPECT_EQ(l.andLabel, Rect::FromXywh((200 - 21) / 2 + 24, 104, 23, 20));
    EXPECT_EQ(l.eula, Rect::FromXywh((200 - 196) / 2 + 24, 124, 198, 20));
    EXPECT_EQ(l.windowHeight, 124 + 148);
}

TEST(PrivacyLayout, TailBelowTheLinksInTheLinesItWrapsTo) {
    FixedWidthText text;
    PrivacyTexts t = English();
    t.content = L"Please read and agree to our privacy policy";   // 43 characters: two lines
    t.tail = L"before you install the product on this computer";  // 48: two lines
    const PrivacyLayout l = LayoutPrivacyBox(t, SkinFonts(), text);
    EXPECT_EQ(l.contentLines, 2);
    EXPECT_EQ(l.content, Rect::FromXywh(24, 64, 200, 40));
    EXPECT_EQ(l.privacy.top, 104);
    EXPECT_TRUE(l.tailShown);
    EXPECT_EQ(l.tailLines, 2);
    EXPECT_EQ(l.tail, Rect::FromXywh(24, 124, 200, 40));
    EXPECT_EQ(l.windowHeight, 124 + 40 + 128);
    EXPECT_EQ(l.agree.top, l.windowHeight - 104);
    EXPECT_EQ(PrivacyLayoutLogLine(l), "[INFO] TitleLineNum = 1, agreeLineNum = 2,otherLineNum = 1, TailLineNum = 2");
}

}  // namespace
