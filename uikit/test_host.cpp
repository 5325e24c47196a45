/*
 * Replaces real fonts with plain arithmetic, so that layout gives the same numbers on every
 * machine. Measure and Draw both break text through Lines and therefore agree whenever they get
 * the same width and format.
 */
#include "uikit/test_host.h"

#include <algorithm>

namespace uikit_test {

std::vector<std::wstring> FixedWidthText::Lines(const uikit::FontSpec& font, const std::wstring& text, int maxWidth,
                                                unsigned format) {
    std::vector<std::wstring> lines;
    if ((format & uikit::kWordBreak) == 0 || maxWidth <= 0) {
        lines.push_back(text);
        return lines;
    }
    // Size 12 regular is 6 wide, so a width of 50 holds 8 characters. At least one is allowed,
    // however narrow the space.
    const int perLine = std::max(1, maxWidth / CharWidth(font));
    std::wstring line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L' ', pos);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring word = text.substr(pos, end - pos);
        const std::wstring joined = line.empty() ? word : line + L" " + word;
        // A word longer than the line is never cut; it gets a line to itself. At 8 characters,
        // "Install Error now" becomes three lines, since "Error now" has 9.
        if (static_cast<int>(joined.size()) <= perLine || line.empty()) {
            line = joined;
        } else {
            lines.push_back(line);
            line = word;
        }
        pos = end + 1;
    }
    // Empty text still gives one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

uikit::Size FixedWidthText::Measure(const uikit::FontSpec& font, const std::wstring& text, int maxWidth,
                                    unsigned format) {
    if (text.empty()) return {0, 0};
    const std::vector<std::wstring> lines = Lines(font, text, maxWidth, format);
    size_t widest = 0;
    for (const std::wstring& l : lines) widest = std::max(widest, l.size());
    return {static_cast<int>(widest) * CharWidth(font), static_cast<int>(lines.size()) * LineHeight(font)};
}

void FixedWidthText::Draw(uikit::Canvas& canvas, const uikit::FontSpec& font, const std::wstring& text,
                          const uikit::Rect& rect, uint32_t argb, unsigned format) {
    // Recorded before clipping, so text that ends up outside the canvas is listed too.
    drawn.push_back({text, rect, font});
    uikit::Canvas::ClipScope clip(canvas, rect);
    const std::vector<std::wstring> lines = Lines(font, text, rect.Width(), format);
    int y = rect.top;
    for (const std::wstring& line : lines) {
        int x = rect.left;
        const int width = static_cast<int>(line.size()) * CharWidth(font);
        if (format & uikit::kAlignCenter) x = rect.left + (rect.Width() - width) / 2;
        // Comes second, so right alignment wins when both flags are set.
        if (format & uikit::kAlignRight) x = rect.right - width;
        for (wchar_t c : line) {
            // At size 12 regular the cell is 6 by 16 and the box 4 by 12, which leaves gaps
            // between characters and lines.
            if (c != L' ') canvas.FillRect({x + 1, y + 2, x + CharWidth(font) - 1, y + LineHeight(font) - 2}, argb);
            x += CharWidth(font);
        }
        y += LineHeight(font);
    }
}

std::vector<std::wstring> NotifyLog::Summary() const {
    std::vector<std::wstring> out;
    for (const uikit::Notification& n : seen) {
        out.push_back(n.type + L":" + (n.sender != nullptr ? n.sender->GetName() : std::wstring()));
    }
    return out;
}

}  // namespace uikit_test
