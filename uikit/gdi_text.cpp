#include "uikit/gdi_text.h"

#include <vector>

namespace uikit {

UINT DrawTextFlags(unsigned format) {
    UINT flags = DT_NOPREFIX;
    flags |= (format & kAlignCenter) ? DT_CENTER : (format & kAlignRight) ? DT_RIGHT : DT_LEFT;
    if (format & kWordBreak) {
        flags |= DT_WORDBREAK | DT_EDITCONTROL;
    } else {
        flags |= DT_SINGLELINE;
        if (format & kAlignVCenter) flags |= DT_VCENTER;
        if (format & kAlignBottom) flags |= DT_BOTTOM;
    }
    if (format & kEndEllipsis) flags |= DT_END_ELLIPSIS;
    return flags;
}

GdiTextRenderer::GdiTextRenderer() : m_measure(CreateCompatibleDC(nullptr)) {}

GdiTextRenderer::~GdiTextRenderer() {
    if (m_measure != nullptr) DeleteDC(m_measure);
    for (const auto& font : m_fonts) DeleteObject(font.second);
}

HFONT GdiTextRenderer::Font(const FontSpec& font) {
    const Key key(font.face, font.size, font.bold, font.underline, font.italic);
    const auto found = m_fonts.find(key);
    if (found != m_fonts.end()) return found->second;
    LOGFONTW lf = {};
    lf.lfHeight = -font.size;
    lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = font.underline ? TRUE : FALSE;
    lf.lfItalic = font.italic ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lstrcpynW(lf.lfFaceName, font.face.c_str(), LF_FACESIZE);
    HFONT handle = CreateFontIndirectW(&lf);
    if (handle == nullptr) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    m_fonts[key] = handle;
    return handle;
}

Size GdiTextRenderer::Measure(const FontSpec& font, const std::wstring& text, int maxWidth, unsigned format) {
    if (text.empty() || m_measure == nullptr) return {0, 0};
    HGDIOBJ old = SelectObject(m_measure, Font(font));
    RECT r = {0, 0, (format & kWordBreak) && maxWidth > 0 ? maxWidth : 10000, 0};
    const UINT flags = (DrawTextFlags(format) & ~(DT_VCENTER | DT_BOTTOM | DT_END_ELLIPSIS)) | DT_CALCRECT;
    DrawTextW(m_measure, text.c_str(), static_cast<int>(text.size()), &r, flags);
    SelectObject(m_measure, old);
    return {r.right - r.left, r.bottom - r.top};
}

void GdiTextRenderer::Draw(Canvas& canvas, const FontSpec& font, const std::wstring& text, const Rect& rect,
                           uint32_t argb, unsigned format) {
    if (text.empty() || m_target == nullptr) return;
    const Rect area = rect.Intersect(canvas.Clip());
    if (area.IsEmpty()) return;
    RECT r = {rect.left, rect.top, rect.right, rect.bottom};
    // DrawText centres a single line only: place wrapped text by its height.
    if ((format & kWordBreak) && (format & (kAlignVCenter | kAlignBottom))) {
        const int height = Measure(font, text, rect.Width(), format).cy;
        if (height < rect.Height()) {
            r.top = (format & kAlignBottom) ? rect.bottom - height : rect.top + (rect.Height() - height) / 2;
        }
    }
    GdiFlush();
    const std::vector<uint32_t> before = Snapshot(canvas, area);
    const int saved = SaveDC(m_target);
    IntersectClipRect(m_target, area.left, area.top, area.right, area.bottom);
    SelectObject(m_target, Font(font));
    SetBkMode(m_target, TRANSPARENT);
    SetTextColor(m_target, RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    DrawTextW(m_target, text.c_str(), static_cast<int>(text.size()), &r, DrawTextFlags(format));
    RestoreDC(m_target, saved);
    GdiFlush();
    RepairTextAlpha(canvas, area, before, argb >> 24);
}

}  // namespace uikit
