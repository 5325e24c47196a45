#include "app/message_box_layout.h"

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "uikit/resource_source.h"
#include "uikit/skin_builder.h"
#include "uikit/test_host.h"

namespace {

using uikit::Rect;

// The stand-in measures font 1 (12 px) as 6 by 16 per character, font 4 (14 px
// bold) as 8 by 18: 33 and 25 characters to the 200-pixel column.
std::wstring Words(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += i == 0 ? L"abcd" : L" abcd";
    return text;
}

struct Box {
    Box() {
        uikit::SetResourceFolder(Utf8ToWide(PYM_SKIN_SOURCE_DIR));
        std::wstring error;
        EXPECT_TRUE(uikit::BuildSkin(L"messagebox.xml", L"", pm, nullptr, &error));
        uikit::SetResourceFolder(std::wstring());
    }
    uikit::Control* operator[](const wchar_t* name) { return pm.FindControl(name); }
    uikit::Size Layout(const MessageBoxTexts& texts) {
        const uikit::Size size = LayoutMessageBox(pm, texts);
        pm.SetClientSize(size);
        pm.LayoutIfDue();
        return size;
    }
    uikit_test::TestHost host;
    uikit::PaintManager pm{&host};
};

TEST(MessageBoxLayout, ButtonsAndHeightsByText) {
    struct Case {
        const char* what;
        std::wstring content, ok, cancel;
        int height;         // of the window
        int contentHeight;  // of edit_content
        int okY, cancelY;   // -1: hidden
    };
    const Case cases[] = {
        {"two buttons under a short text", L"Short text.", L"OK", L"Cancel", 296, 100, 192, 232},
        {"no button: the smallest box", L"Short text.", L"", L"", 248, 100, -1, -1},
        {"no text, no button", L"", L"", L"", 248, 100, -1, -1},
        {"OK only", L"Short text.", L"OK", L"", 256, 100, 192, -1},
        {"cancel only: it keeps its place", L"Short text.", L"", L"Cancel", 284, 100, -1, 220},
        {"seven lines push everything down", Words(42), L"OK", L"Cancel", 308, 112, 204, 244},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Box box;
        const uikit::Size size = box.Layout({L"", 1, c.content, c.ok, c.cancel});
        EXPECT_EQ(size.cx, 248);
        EXPECT_EQ(size.cy, c.height);
        EXPECT_EQ(box[L"edit_content"]->GetPos().Height(), c.contentHeight);
        EXPECT_EQ(box[L"edit_content"]->GetPos().Width(), 200);
        EXPECT_EQ(box[L"btn_ok"]->IsVisible(), c.okY >= 0);
        EXPECT_EQ(box[L"btn_cancel"]->IsVisible(), c.cancelY >= 0);
        if (c.okY >= 0) {
            EXPECT_EQ(box[L"btn_ok"]->GetPos(), Rect::FromXywh(24, c.okY, 200, 32));
            EXPECT_EQ(box[L"btn_ok"]->GetText(), c.ok);
        }
        if (c.cancelY >= 0) {
            EXPECT_EQ(box[L"btn_cancel"]->GetPos(), Rect::FromXywh(24, c.cancelY, 200, 32));
        }
        EXPECT_EQ(box[L"edit_content"]->IsEnabled(), c.content.empty()) << "a shown text is disabled (read only)";
        EXPECT_TRUE(box[L"btn_close"]->IsVisible());
        EXPECT_EQ(box[L"lbl_title"]->GetText(), L"Install Error") << "an empty title keeps the skin's";
    }
}

TEST(MessageBoxLayout, IconAndTitleByKind) {
    const struct {
        int kind;
        const wchar_t* icon;
    } kinds[] = {{0, L"success.png"}, {1, L"warn.png"}, {2, L"warn.png"}, {7, L"warn.png"}};
    for (const auto& k : kinds) {
        Box box;
        box.Layout({L"Warning", k.kind, L"Text", L"OK", L""});
        EXPECT_EQ(box[L"lab_icon"]->GetBkImage().file, k.icon) << k.kind;
        EXPECT_EQ(box[L"lbl_title"]->GetText(), L"Warning");
        EXPECT_EQ(box[L"lbl_title"]->GetPos(), Rect::FromXywh(10, 5, 200, 20)) << "the small title stays";
        EXPECT_EQ(box[L"lbl_title"]->GetFont(), 3);
    }
}

// The offer box: a bold headline of two lines from y 40, the text 20 pixels
// under it, the first button at least 28 pixels under the text.
TEST(MessageBoxLayout, OfferHeadline) {
    Box box;
    const std::wstring title = L"Keep your free membership benefits";  // 25 + 8 characters: two lines
    const uikit::Size size = box.Layout({title, 3, L"Short text.", L"Continue", L"Give up"});
    uikit::Control* headline = box[L"lbl_title"];
    EXPECT_EQ(headline->GetFont(), 4);
    EXPECT_EQ(headline->GetPos(), (Rect{0, 40, 248, 76}));
    EXPECT_NE(headline->GetTextFormat() & uikit::kAlignCenter, 0u);
    EXPECT_EQ(box[L"edit_content"]->GetPos(), Rect::FromXywh(24, 96, 200, 100));
    EXPECT_EQ(box[L"btn_ok"]->GetPos().top, 196 + 28);
    EXPECT_EQ(box[L"btn_cancel"]->GetPos().top, 224 + 32 + 8);
    EXPECT_EQ(size.cy, 264 + 32 + 32);
    EXPECT_FALSE(box[L"btn_close"]->IsVisible());
    EXPECT_TRUE(box[L"lab_icon"]->GetBkImage().IsEmpty());
}

// An offer box without button texts keeps its close button: the user could
// not close it otherwise. With either button it has none.
TEST(MessageBoxLayout, OfferWithoutButtonsKeepsItsCloseButton) {
    const struct {
        const wchar_t *ok, *cancel;
        bool closeShown;
    } cases[] = {
        {L"", L"", true}, {L"Continue", L"", false}, {L"", L"Give up", false}, {L"Continue", L"Give up", false}};
    for (const auto& c : cases) {
        Box box;
        box.Layout({L"Keep your benefits", 3, L"Short text.", c.ok, c.cancel});
        EXPECT_EQ(box[L"btn_close"]->IsVisible(), c.closeShown)
            << "[" << WideToUtf8(c.ok) << "][" << WideToUtf8(c.cancel) << "]";
        EXPECT_EQ(box[L"btn_ok"]->IsVisible(), c.ok[0] != 0);
        EXPECT_EQ(box[L"btn_cancel"]->IsVisible(), c.cancel[0] != 0);
    }
}

// The text is measured in the font of the control that shows it: a larger
// font there makes the same text take more lines.
TEST(MessageBoxLayout, TextMeasuredInTheContentsFont) {
    Box small, large;
    large[L"edit_content"]->SetFont(4);   // 8 pixels a character: 25 to a line
    const std::wstring text = Words(30);  // 5 lines at 6 words, 6 lines at 5 words
    small.Layout({L"", 1, text, L"", L""});
    large.Layout({L"", 1, text, L"", L""});
    EXPECT_EQ(small[L"edit_content"]->GetPos().Height(), 100) << "5 lines of 16 fit";
    EXPECT_EQ(large[L"edit_content"]->GetPos().Height(), 108) << "6 lines of 18";
}

}  // namespace
