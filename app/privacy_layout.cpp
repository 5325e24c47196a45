#include "app/privacy_layout.h"

#include <cstdio>

namespace {

constexpr int kRowWidth = 195;  // the row of links: its room with the gaps

int SingleLineWidth(uikit::ITextRenderer& text, const uikit::FontSpec& font, const std::wstring& value) {
    return value.empty() ? 0 : text.Measure(font, value, 0, 0).cx;
}

}  // namespace

int WrappedLineCount(uikit::ITextRenderer& text, const uikit::FontSpec& font, const std::wstring& value, int width) {
    if (value.empty()) return 1;
    const int lineHeight = text.Measure(font, value, 0, 0).cy;
    const int wrappedHeight = text.Measure(font, value, width, uikit::kWordBreak).cy;
    if (lineHeight <= 0) return 1;
    const int lines = (wrappedHeight + lineHeight - 1) / lineHeight;
    return lines < 1 ? 1 : lines;
}

PrivacyLayout LayoutPrivacyBox(const PrivacyTexts& texts, const PrivacyFonts& fonts, uikit::ITextRenderer& text) {
    using uikit::Rect;
    PrivacyLayout out;
    const int privacyW = SingleLineWidth(text, fonts.link, texts.privacy);
    const int andW = SingleLineWidth(text, fonts.content, texts.andText);
    const int eulaW = SingleLineWidth(text, fonts.link, texts.eula);
    const int tailW = SingleLineWidth(text, fonts.content, texts.tail);

    out.titleLines = WrappedLineCount(text, fonts.title, texts.title, kPrivacyColumn);
    out.title = Rect::FromXywh(kPrivacyLeft, 36, kPrivacyColumn, out.titleLines * kPrivacyLineHeight);

    int y = out.titleLines * kPrivacyLineHeight + 44;
    out.contentLines = WrappedLineCount(text, fonts.content, texts.content, kPrivacyColumn);
    out.content = Rect::FromXywh(kPrivacyLeft, y, kPrivacyColumn, out.contentLines * kPrivacyLineHeight);

    out.otherLines = (privacyW + andW + eulaW + 10) / kRowWidth + 1;
    y += out.contentLines * kPrivacyLineHeight;
    const auto piece = [](int x, int top, int width) { return Rect::FromXywh(x, top, width + 2, kPrivacyLineHeight); };
    if (out.otherLines == 1) {
        const int x = (190 - privacyW - andW - eulaW) / 2 + kPrivacyLeft;
        out.privacy = piece(x, y, privacyW);
        out.andLabel = piece(x + privacyW + 5, y, andW);
        out.eula = piece(x + privacyW + 5 + andW + 5, y, eulaW);
    } else if (out.otherLines == 2) {
        out.privacy = piece((kPrivacyColumn - privacyW) / 2 + kPrivacyLeft, y, privacyW);
        y += kPrivacyLineHeight;
        const int x = (kRowWidth - andW - eulaW) / 2 + kPrivacyLeft;
        out.andLabel = piece(x, y, andW);
        out.eula = piece(x + andW + 5, y, eulaW);
    } else {
        out.privacy = piece((kPrivacyColumn - privacyW) / 2 + kPrivacyLeft, y, privacyW);
        out.andLabel = piece((kPrivacyColumn - andW) / 2 + kPrivacyLeft, y + kPrivacyLineHeight, andW);
        out.eula = piece((kPrivacyColumn - eulaW) / 2 + kPrivacyLeft, y + 2 * kPrivacyLineHeight, eulaW);
        y += 2 * kPrivacyLineHeight;
    }

    out.tailLines = WrappedLineCount(text, fonts.content, texts.tail, kPrivacyColumn);
    out.tailShown = tailW > 0;
    if (out.tailShown) {
        y += kPrivacyLineHeight;
        out.tail = Rect::FromXywh(kPrivacyLeft, y, kPrivacyColumn, out.tailLines * kPrivacyLineHeight);
    }
    out.windowHeight = y + out.tailLines * kPrivacyLineHeight + 128;
    out.agree = Rect::FromXywh(kPrivacyLeft, out.windowHeight - 104, kPrivacyColumn, 32);
    out.notAgree = Rect::FromXywh(kPrivacyLeft, out.windowHeight - 64, kPrivacyColumn, 32);
    return out;
}

std::string PrivacyLayoutLogLine(const PrivacyLayout& layout) {
    char line[160];
    snprintf(line, sizeof(line), "[INFO] TitleLineNum = %d, agreeLineNum = %d,otherLineNum = %d, TailLineNum = %d",
             layout.titleLines, layout.contentLines, layout.otherLines, layout.tailLines);
    return line;
}
