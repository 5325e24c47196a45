#include "uikit/canvas.h"

#include <algorithm>

namespace uikit {
namespace {

// src over dst, both premultiplied.
uint32_t Over(uint32_t src, uint32_t dst) {
    const uint32_t sa = src >> 24;
    if (sa == 255) return src;
    if (sa == 0 && (src & 0xFFFFFF) == 0) return dst;
    const uint32_t inv = 255 - sa;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        const uint32_t v = std::min<uint32_t>(255, s + (d * inv + 127) / 255);
        out |= v << shift;
    }
    return out;
}

Rect CanvasBounds(const Canvas& canvas) { return {0, 0, canvas.Width(), canvas.Height()}; }

}  // namespace

Canvas::Canvas(uint32_t* pixels, int width, int height, int stride)
    : m_pixels(pixels),
      m_width(width),
      m_height(height),
      m_stride(static_cast<size_t>(stride)),
      m_clip{0, 0, width, height} {}

void Canvas::Clear(uint32_t premultiplied) {
    for (int y = 0; y < m_height; ++y) std::fill(Row(y), Row(y) + m_width, premultiplied);
}

void Canvas::SetRect(const Rect& rect, uint32_t premultiplied) {
    const Rect r = rect.Intersect(CanvasBounds(*this));
    for (int y = r.top; y < r.bottom; ++y) std::fill(Row(y) + r.left, Row(y) + r.right, premultiplied);
}

void Canvas::BlendPixel(int x, int y, uint32_t premultiplied) {
    uint32_t& dst = m_pixels[static_cast<size_t>(y) * m_stride + x];
    dst = Over(premultiplied, dst);
}

void Canvas::FillRect(const Rect& rect, uint32_t argb) {
    const Rect r = rect.Intersect(m_clip);
    const uint32_t color = Premultiply(argb);
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) BlendPixel(x, y, color);
    }
}

void Canvas::DrawScaled(const Image& image, const Rect& src, const Rect& dst) {
    if (src.IsEmpty() || dst.IsEmpty()) return;
    const Rect visible = dst.Intersect(m_clip);
    for (int y = visible.top; y < visible.bottom; ++y) {
        const int sy = src.top + static_cast<int>((static_cast<long long>(y - dst.top) * src.Height()) / dst.Height());
        for (int x = visible.left; x < visible.right; ++x) {
            const int sx =
                src.left + static_cast<int>((static_cast<long long>(x - dst.left) * src.Width()) / dst.Width());
            BlendPixel(x, y, image.At(sx, sy));
        }
    }
}

void Canvas::DrawImage(const Image& image, const Rect& dest, const Rect& source, const Rect& corner) {
    Rect src = source.IsEmpty() ? Rect{0, 0, image.width, image.height} : source;
    src = src.Intersect({0, 0, image.width, image.height});
    if (src.IsEmpty() || dest.IsEmpty()) return;
    // Corners larger than the source or the destination shrink to fit.
    const int left = std::max(0, std::min({corner.left, src.Width(), dest.Width()}));
    const int right = std::max(0, std::min({corner.right, src.Width() - left, dest.Width() - left}));
    const int top = std::max(0, std::min({corner.top, src.Height(), dest.Height()}));
    const int bottom = std::max(0, std::min({corner.bottom, src.Height() - top, dest.Height() - top}));
    const int sx[4] = {src.left, src.left + left, src.right - right, src.right};
    const int sy[4] = {src.top, src.top + top, src.bottom - bottom, src.bottom};
    const int dx[4] = {dest.left, dest.left + left, dest.right - right, dest.right};
    const int dy[4] = {dest.top, dest.top + top, dest.bottom - bottom, dest.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            DrawScaled(image, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                       {dx[col], dy[row], dx[col + 1], dy[row + 1]});
        }
    }
}

Canvas::ClipScope::ClipScope(Canvas& canvas, const Rect& rect) : m_canvas(canvas), m_saved(canvas.m_clip) {
    canvas.m_clip = canvas.m_clip.Intersect(rect);
}

Canvas::ClipScope::~ClipScope() { m_canvas.m_clip = m_saved; }

std::vector<uint32_t> Snapshot(const Canvas& canvas, const Rect& area) {
    const Rect r = area.Intersect(CanvasBounds(canvas));
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(r.Width()) * static_cast<size_t>(std::max(0, r.Height())));
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) pixels.push_back(canvas.Pixel(x, y));
    }
    return pixels;
}

void RepairTextAlpha(Canvas& canvas, const Rect& area, const std::vector<uint32_t>& before, uint32_t textAlpha) {
    const Rect r = area.Intersect(CanvasBounds(canvas));
    if (before.size() != static_cast<size_t>(r.Width()) * static_cast<size_t>(std::max(0, r.Height()))) return;
    size_t i = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = canvas.Row(y);
        for (int x = r.left; x < r.right; ++x, ++i) {
            if (row[x] == before[i]) continue;
            const uint32_t drawn = row[x] | 0xFF000000u;
            row[x] = textAlpha >= 255 ? drawn : Over(Premultiply((textAlpha << 24) | (drawn & 0xFFFFFF)), before[i]);
        }
    }
}

}  // namespace uikit
