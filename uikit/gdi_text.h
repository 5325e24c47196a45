// Text through GDI for a window: the fonts of its skin as GDI fonts (made on
// first use, kept for the window's life), measuring on a memory device
// context, and drawing into the window's 32-bit back buffer, after which the
// alpha of what the text changed is repaired (GDI leaves it at 0).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <tuple>

#include "uikit/text_render.h"

namespace uikit {

class GdiTextRenderer : public ITextRenderer {
public:
    GdiTextRenderer();
    ~GdiTextRenderer() override;
    GdiTextRenderer(const GdiTextRenderer&) = delete;
    GdiTextRenderer& operator=(const GdiTextRenderer&) = delete;

    // The device context of the back buffer the canvas paints (for Draw).
    void SetTarget(HDC dc) { m_target = dc; }
    HFONT Font(const FontSpec& font);

    Size Measure(const FontSpec& font, const std::wstring& text, int maxWidth, unsigned format) override;
    void Draw(Canvas& canvas, const FontSpec& font, const std::wstring& text, const Rect& rect, uint32_t argb,
              unsigned format) override;

private:
    using Key = std::tuple<std::wstring, int, bool, bool, bool>;
    std::map<Key, HFONT> m_fonts;
    HDC m_measure;
    HDC m_target = nullptr;
};

// DrawText flags for a kit text format.
UINT DrawTextFlags(unsigned format);

}  // namespace uikit
