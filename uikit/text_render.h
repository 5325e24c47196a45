// How the kit measures and draws text: the interface the platform fills in
// (GDI on Windows, a fixed-width stand-in in native tests), the font
// description of a skin's font table, and the format flags.
//
// Measure gives the size of a text in a font: on one line, or word-wrapped
// to `maxWidth` when kWordBreak is set. Draw puts the text into a rectangle
// of a canvas, clipped to that rectangle and to the canvas's clip.
#pragma once

#include <cstdint>
#include <string>

#include "uikit/canvas.h"
#include "uikit/geometry.h"

namespace uikit {

struct FontSpec {
    std::wstring face = L"Segoe UI";
    int size = 12;  // character height in pixels
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool operator==(const FontSpec& o) const {
        return face == o.face && size == o.size && bold == o.bold && underline == o.underline && italic == o.italic;
    }
};

enum TextFormat : unsigned {
    kAlignLeft = 0,
    kAlignCenter = 1u << 0,
    kAlignRight = 1u << 1,
    kAlignTop = 0,
    kAlignVCenter = 1u << 2,
    kAlignBottom = 1u << 3,
    kWordBreak = 1u << 4,
    kEndEllipsis = 1u << 5,
};

class ITextRenderer {
public:
    virtual ~ITextRenderer() = default;
    virtual Size Measure(const FontSpec& font, const std::wstring& text, int maxWidth, unsigned format) = 0;
    virtual void Draw(Canvas& canvas, const FontSpec& font, const std::wstring& text, const Rect& rect, uint32_t argb,
                      unsigned format) = 0;
};

}  // namespace uikit
