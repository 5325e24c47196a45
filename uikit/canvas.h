// The surface every window paints on: a block of premultiplied ARGB pixels
// (the window's back buffer, a 32-bit DIB section on Windows) with a clip
// rectangle. Fills and images are composited here in software ("source
// over"), so a layered window gets correct per-pixel alpha and the drawing
// rules run in native tests. Only text goes through the system (GDI), which
// writes colour and leaves the alpha byte at 0 in a 32-bit surface: the text
// renderer takes a Snapshot of the area before it draws and calls
// RepairTextAlpha afterwards, which makes every pixel the text changed opaque.
#pragma once

#include <cstdint>
#include <vector>

#include "uikit/geometry.h"
#include "uikit/image.h"

namespace uikit {

class Canvas {
public:
    // Paints into `pixels` (not owned), `stride` pixels per row.
    Canvas(uint32_t* pixels, int width, int height, int stride);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    uint32_t Pixel(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_stride + x]; }
    uint32_t* Row(int y) { return m_pixels + static_cast<size_t>(y) * m_stride; }
    const Rect& Clip() const { return m_clip; }

    // Every pixel set to `premultiplied`, clip ignored.
    void Clear(uint32_t premultiplied);
    // The pixels of the rectangle (within the canvas) set to `premultiplied`.
    void SetRect(const Rect& rect, uint32_t premultiplied);
    // A straight ARGB colour composited over the rectangle (within the clip).
    void FillRect(const Rect& rect, uint32_t argb);
    // `source` of the image (all of it when empty) stretched onto `dest`, the
    // `corner` edges (left, top, right, bottom widths in source pixels) kept
    // at their size, the rest scaled; composited within the clip.
    void DrawImage(const Image& image, const Rect& dest, const Rect& source, const Rect& corner);

    // Narrows the clip for the scope's life.
    class ClipScope {
    public:
        ClipScope(Canvas& canvas, const Rect& rect);
        ~ClipScope();
        ClipScope(const ClipScope&) = delete;
        ClipScope& operator=(const ClipScope&) = delete;

    private:
        Canvas& m_canvas;
        Rect m_saved;
    };

private:
    void BlendPixel(int x, int y, uint32_t premultiplied);
    void DrawScaled(const Image& image, const Rect& src, const Rect& dst);

    uint32_t* m_pixels;
    int m_width;
    int m_height;
    size_t m_stride;
    Rect m_clip;
};

// The pixels of `area` (clipped to the canvas), row after row.
std::vector<uint32_t> Snapshot(const Canvas& canvas, const Rect& area);
// After the system drew text into `area`: every pixel that differs from the
// snapshot becomes the colour the system wrote, opaque, composited over the
// snapshot's pixel with `textAlpha` (the text colour's own alpha: 255 for
// opaque text, less for the skins' translucent text colours).
void RepairTextAlpha(Canvas& canvas, const Rect& area, const std::vector<uint32_t>& before, uint32_t textAlpha = 255);

}  // namespace uikit
