// How the privacy box lays its texts out, apart from its window so the
// arithmetic runs in native tests.
//
// A column 200 pixels wide from x 24, 20 pixels a line: the title from y 36,
// the content below it, then the row of links ("privacy policy", "and",
// "licence agreement"; on one line when they fit in 195 pixels with their
// gaps, else the first alone and the other two below, else each on its own
// line), then the tail, and the two buttons at the bottom of a window that
// grows with the texts. The title, the content and the tail take as many
// lines as they really wrap to at the column's width in their fonts (a
// single-line width divided by the line width would miss the lines a
// word break adds, and cut the text's end).
//
// Texts are measured through the kit's text renderer (GDI in the program,
// a fixed-width stand-in in tests) in the fonts the skin gives the controls.
#pragma once

#include <string>

#include "uikit/geometry.h"
#include "uikit/text_render.h"

struct PrivacyTexts {
    std::wstring title, content;
    std::wstring privacy, andText, eula;  // the row of links
    std::wstring tail;
};

struct PrivacyFonts {
    uikit::FontSpec title;    // the skin's font 4
    uikit::FontSpec content;  // font 3: the content, "and" and the tail
    uikit::FontSpec link;     // font 5: the two links
};

struct PrivacyLayout {
    uikit::Rect title, content, privacy, andLabel, eula, tail;
    bool tailShown = false;
    int titleLines = 1, contentLines = 1, otherLines = 1, tailLines = 1;
    int windowWidth = 248, windowHeight = 0;
    uikit::Rect agree, notAgree;
};

constexpr int kPrivacyLeft = 24;
constexpr int kPrivacyColumn = 200;
constexpr int kPrivacyLineHeight = 20;

// The lines a text wraps to at `width` in `font` (1 for an empty text).
int WrappedLineCount(uikit::ITextRenderer& text, const uikit::FontSpec& font, const std::wstring& value, int width);

PrivacyLayout LayoutPrivacyBox(const PrivacyTexts& texts, const PrivacyFonts& fonts, uikit::ITextRenderer& text);

// "[INFO] TitleLineNum = %d, agreeLineNum = %d,otherLineNum = %d, TailLineNum = %d"
std::string PrivacyLayoutLogLine(const PrivacyLayout& layout);
