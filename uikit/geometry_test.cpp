#include "uikit/geometry.h"

#include <gtest/gtest.h>

#include "uikit/image.h"

namespace {

using uikit::ImageRef;
using uikit::Rect;

TEST(Geometry, RectArithmetic) {
    const Rect r = Rect::FromXywh(10, 20, 30, 40);
    EXPECT_EQ(r, (Rect{10, 20, 40, 60}));
    EXPECT_TRUE(r.Contains({10, 20}));
    EXPECT_FALSE(r.Contains({40, 20})) << "right edge is outside";
    EXPECT_FALSE(r.Contains({10, 60})) << "bottom edge is outside";
    EXPECT_EQ(r.Centre().x, 25);
    EXPECT_EQ(r.Centre().y, 40);
    EXPECT_EQ(r.Intersect({30, 50, 100, 100}), (Rect{30, 50, 40, 60}));
    EXPECT_TRUE(r.Intersect({100, 100, 110, 110}).IsEmpty());
    EXPECT_EQ(r.Union(Rect()), r);
    EXPECT_EQ(Rect().Union(r), r);
    EXPECT_EQ(r.Union({0, 0, 5, 5}), (Rect{0, 0, 40, 60}));
}

TEST(Geometry, AttributeTexts) {
    struct Case {
        const wchar_t* text;
        bool ok;
        Rect rect;
    };
    const Case rects[] = {
        {L"0,0,600,440", true, {0, 0, 600, 440}},
        {L" 16, 401 ,584,533 ", true, {16, 401, 584, 533}},
        {L"0,-2,3,4", true, {0, -2, 3, 4}},
        {L"1,2,3", false, {}},
        {L"1,2,3,4,5", false, {}},
        {L"1,2,x,4", false, {}},
        {L"", false, {}},
        {L"1,,3,4", false, {}},
        {L"99999999,0,0,0", false, {}},
    };
    for (const Case& c : rects) {
        Rect out = {7, 7, 7, 7};
        EXPECT_EQ(uikit::ParseRect(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.rect) << c.text;
        }
        if (!c.ok) {
            EXPECT_EQ(out, (Rect{7, 7, 7, 7})) << "left alone on failure: " << c.text;
        }
    }

    struct ColorCase {
        const wchar_t* text;
        bool ok;
        uint32_t argb;
    };
    const ColorCase colors[] = {
        {L"#ffDF3636", true, 0xFFDF3636u},
        {L"#7a7b7f", true, 0xFF7A7B7Fu},
        {L"#01ffffff", true, 0x01FFFFFFu},
        {L"0xFF1398F0", true, 0xFF1398F0u},
        {L"#60000000", true, 0x60000000u},
        {L"#fff", false, 0},
        {L"red", false, 0},
        {L"#gg000000", false, 0},
    };
    for (const ColorCase& c : colors) {
        uint32_t out = 0;
        EXPECT_EQ(uikit::ParseColor(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.argb) << c.text;
        }
    }

    EXPECT_TRUE(uikit::ParseBool(L"true"));
    EXPECT_TRUE(uikit::ParseBool(L"TRUE"));
    EXPECT_TRUE(uikit::ParseBool(L"1"));
    EXPECT_FALSE(uikit::ParseBool(L"false"));
    EXPECT_FALSE(uikit::ParseBool(L"yes"));
}

TEST(Geometry, ImageDescriptions) {
    ImageRef ref;
    ASSERT_TRUE(uikit::ParseImageRef(L"warn.png", &ref));
    EXPECT_EQ(ref.file, L"warn.png");
    EXPECT_FALSE(ref.hasDest);

    ASSERT_TRUE(uikit::ParseImageRef(L"file='folder_bk.png' corner='5,5,5,5'", &ref));
    EXPECT_EQ(ref.file, L"folder_bk.png");
    EXPECT_EQ(ref.corner, (Rect{5, 5, 5, 5}));

    ASSERT_TRUE(uikit::ParseImageRef(L"file='check.png' dest='0,0,16,16' source='0,0,8,8'", &ref));
    EXPECT_TRUE(ref.hasDest);
    EXPECT_EQ(ref.dest, (Rect{0, 0, 16, 16}));
    EXPECT_TRUE(ref.hasSource);

    ASSERT_TRUE(uikit::ParseImageRef(L"file='136' restype='PNG'", &ref));
    EXPECT_EQ(ref.file, L"136");
    EXPECT_EQ(ref.restype, L"PNG");

    ASSERT_TRUE(uikit::ParseImageRef(L"", &ref));
    EXPECT_TRUE(ref.IsEmpty());

    for (const wchar_t* bad :
         {L"file=warn.png", L"file='warn.png", L"file='a.png' colour='1'", L"file='a.png' corner='1,2'"}) {
        EXPECT_FALSE(uikit::ParseImageRef(bad, &ref)) << bad;
    }
}

}  // namespace
