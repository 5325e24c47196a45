#include "uikit/canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using uikit::Canvas;
using uikit::Image;
using uikit::Rect;

struct Surface {
    Surface(int w, int h, uint32_t fill = 0)
        : pixels(static_cast<size_t>(w) * h, fill), canvas(pixels.data(), w, h, w) {}
    std::vector<uint32_t> pixels;
    Canvas canvas;
};

// An image whose every pixel tells where it came from: alpha 255, red = x, green = y.
Image Coordinates(int w, int h) {
    Image image;
    image.width = w;
    image.height = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.pixels.push_back(0xFF000000u | (uint32_t(x) << 16) | (uint32_t(y) << 8));
    }
    return image;
}

int SourceX(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }
int SourceY(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xFF); }

TEST(Canvas, FillCompositesOverWhatIsThere) {
    Surface s(4, 1, 0xFFFFFFFFu);
    s.canvas.FillRect({0, 0, 1, 1}, 0xFF1398F0u);  // opaque replaces
    s.canvas.FillRect({1, 0, 2, 1}, 0x00FF0000u);  // transparent leaves alone
    s.canvas.FillRect({2, 0, 3, 1}, 0x80000000u);  // half black darkens white by half
    s.canvas.FillRect({3, 0, 4, 1}, 0x01FFFFFFu);  // the mask's almost transparent white
    EXPECT_EQ(s.canvas.Pixel(0, 0), 0xFF1398F0u);
    EXPECT_EQ(s.canvas.Pixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(s.canvas.Pixel(2, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(s.canvas.Pixel(3, 0), 0xFFFFFFFFu);

    Surface clear(1, 1, 0);
    clear.canvas.FillRect({0, 0, 1, 1}, 0x01FFFFFFu);
    EXPECT_EQ(clear.canvas.Pixel(0, 0), 0x01010101u) << "premultiplied on a transparent surface";
}

TEST(Canvas, ClipLimitsEveryDrawing) {
    Surface s(10, 10);
    {
        Canvas::ClipScope clip(s.canvas, {2, 2, 5, 5});
        Canvas::ClipScope inner(s.canvas, {4, 4, 20, 20});
        EXPECT_EQ(s.canvas.Clip(), (Rect{4, 4, 5, 5}));
        s.canvas.FillRect({0, 0, 10, 10}, 0xFFFFFFFFu);
    }
    EXPECT_EQ(s.canvas.Clip(), (Rect{0, 0, 10, 10}));
    int painted = 0;
    for (uint32_t p : s.pixels) painted += p != 0;
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(s.canvas.Pixel(4, 4), 0xFFFFFFFFu);
    s.canvas.FillRect({-5, -5, 50, 50}, 0xFF000000u);  // outside the surface: cut, no overrun
    EXPECT_EQ(s.canvas.Pixel(9, 9), 0xFF000000u);
}

// A 9-slice stretch keeps the corners' pixels and stretches only the middle.
TEST(Canvas, NineSliceKeepsCorners) {
    const Image image = Coordinates(20, 10);
    Surface s(100, 40);
    s.canvas.DrawImage(image, {0, 0, 100, 40}, Rect(), {5, 3, 5, 3});
    struct Probe {
        int x, y, sx, sy;
    };
    const Probe probes[] = {
        {0, 0, 0, 0},  {4, 2, 4, 2},   {99, 39, 19, 9}, {95, 37, 15, 7},
        {0, 39, 0, 9}, {99, 0, 19, 0}, {5, 3, 5, 3},    {94, 36, 14, 6},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y);
        EXPECT_EQ(SourceX(s.canvas.Pixel(p.x, p.y)), p.sx);
        EXPECT_EQ(SourceY(s.canvas.Pixel(p.x, p.y)), p.sy);
    }
    // The middle of the destination comes from the middle of the source.
    EXPECT_GE(SourceX(s.canvas.Pixel(50, 20)), 5);
    EXPECT_LT(SourceX(s.canvas.Pixel(50, 20)), 15);
}

TEST(Canvas, NineSliceWithCornersLargerThanTheDestination) {
    const Image image = Coordinates(64, 32);
    Surface s(24, 10);
    s.canvas.DrawImage(image, {0, 0, 24, 10}, Rect(), {20, 0, 20, 0});  // the pill buttons' corners
    EXPECT_EQ(SourceX(s.canvas.Pixel(0, 0)), 0);
    EXPECT_EQ(SourceX(s.canvas.Pixel(23, 0)), 63 - 0) << "the right corner keeps the image's right edge";
    for (int x = 0; x < 24; ++x) EXPECT_EQ(s.canvas.Pixel(x, 0) >> 24, 0xFFu) << x;
}

TEST(Canvas, SourcePartAndScaling) {
    const Image image = Coordinates(8, 8);
    Surface s(8, 8);
    s.canvas.DrawImage(image, {0, 0, 8, 8}, {4, 4, 8, 8}, Rect());
    EXPECT_EQ(SourceX(s.canvas.Pixel(0, 0)), 4);
    EXPECT_EQ(SourceX(s.canvas.Pixel(7, 7)), 7);
    EXPECT_EQ(SourceY(s.canvas.Pixel(2, 3)), 5);
}

// GDI writes colour and zero alpha into a 32-bit surface: whatever it changed
// becomes opaque, what it left alone keeps its alpha.
TEST(Canvas, TextAlphaRepair) {
    Surface s(6, 1, 0x01010101u);
    s.canvas.Row(0)[5] = 0x80404040u;
    const Rect area = {1, 0, 6, 1};
    const std::vector<uint32_t> before = uikit::Snapshot(s.canvas, area);
    ASSERT_EQ(before.size(), 5u);
    s.canvas.Row(0)[2] = 0x00DF3636u;  // text colour, alpha cleared
    s.canvas.Row(0)[3] = 0x00010101u;  // same colour, alpha cleared: changed as well
    s.canvas.Row(0)[5] = 0x00404040u;
    uikit::RepairTextAlpha(s.canvas, area, before);
    EXPECT_EQ(s.canvas.Pixel(0, 0), 0x01010101u) << "outside the area";
    EXPECT_EQ(s.canvas.Pixel(1, 0), 0x01010101u) << "untouched";
    EXPECT_EQ(s.canvas.Pixel(2, 0), 0xFFDF3636u);
    EXPECT_EQ(s.canvas.Pixel(3, 0), 0xFF010101u);
    EXPECT_EQ(s.canvas.Pixel(4, 0), 0x01010101u);
    EXPECT_EQ(s.canvas.Pixel(5, 0), 0xFF404040u);
    // Translucent text (the skins' "#60000000") is laid over what was there.
    Surface white(1, 1, 0xFFFFFFFFu);
    const std::vector<uint32_t> under = uikit::Snapshot(white.canvas, {0, 0, 1, 1});
    white.canvas.Row(0)[0] = 0x00000000u;  // black text, alpha cleared
    uikit::RepairTextAlpha(white.canvas, {0, 0, 1, 1}, under, 0x60);
    EXPECT_EQ(white.canvas.Pixel(0, 0), 0xFF9F9F9Fu);

    // A snapshot of another size repairs nothing rather than reading past it.
    s.canvas.Row(0)[1] = 0x00123456u;
    uikit::RepairTextAlpha(s.canvas, {0, 0, 6, 1}, before);
    EXPECT_EQ(s.canvas.Pixel(1, 0), 0x00123456u);
}

}  // namespace
