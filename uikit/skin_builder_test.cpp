/*
 * Holds the skin files and the builder to fixed expectations. The fixture tests build real skins
 * from the source folder over a fake host, lay them out and compare controls, fonts, colours and
 * hit points with known values. The last test needs no files: it feeds short XML texts to the
 * builder and checks which are refused and how many problems the others report.
 */
#include "uikit/skin_builder.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/resource_source.h"
#include "uikit/skin_tables.h"
#include "uikit/test_host.h"

namespace {

using uikit::Control;
using uikit::PaintManager;
using uikit::Rect;

// Answers for the web view element and records each element the builder asks about. Null for
// anything else makes the build fail, so an unexpected element in a skin shows up as an error.
class Factory : public uikit::IControlFactory {
public:
    std::unique_ptr<Control> CreateControl(const std::wstring& className) override {
        asked.push_back(className);
        if (className == L"WebBrowserEx") return std::make_unique<uikit_test::WebViewPlaceholder>();
        return nullptr;
    }
    std::vector<std::wstring> asked;
};

// The resource source is one for the whole process, so it is set before each test and cleared
// after it; otherwise a later test could read from this folder unnoticed.
struct SkinFixture : testing::Test {
    void SetUp() override { uikit::SetResourceFolder(Utf8ToWide(PYM_SKIN_SOURCE_DIR)); }
    void TearDown() override { uikit::SetResourceFolder(std::wstring()); }
    // Builds a skin and lays it out at the size the skin itself gives. Places and hit points mean
    // nothing before that layout. A failure is only noted here, so callers assert the result
    // before they look for controls.
    bool Build(const std::wstring& skin, PaintManager& pm) {
        std::wstring error;
        const bool ok = uikit::BuildSkin(skin, L"", pm, &factory, &error);
        EXPECT_TRUE(ok) << WideToUtf8(error);
        pm.SetClientSize(pm.Attributes().size);
        pm.LayoutIfDue();
        return ok;
    }
    // A member of the fixture, so it outlives the paint managers the tests create over it.
    uikit_test::TestHost host;
    Factory factory;
};

TEST_F(SkinFixture, EverySkinMatchesItsTable) {
    for (const uikit_test::SkinTable& table : uikit_test::SkinTables()) {
        SCOPED_TRACE(WideToUtf8(table.file));
        PaintManager pm(&host);
        ASSERT_TRUE(Build(table.file, pm));
        // Compared with an empty list instead of counted, so that a failure prints the problems
        // themselves.
        EXPECT_EQ(pm.Problems(), std::vector<std::wstring>()) << "every attribute known";
        EXPECT_EQ(pm.DuplicateNames(), std::vector<std::wstring>()) << "names are unique";
        EXPECT_EQ(pm.Attributes().size, table.size);
        for (const uikit_test::ControlRow& row : table.rows) {
            SCOPED_TRACE(WideToUtf8(row.name));
            Control* c = pm.FindControl(row.name);
            // Stops the test here, since the checks below use the pointer.
            ASSERT_NE(c, nullptr);
            if (row.kind != nullptr) {
                EXPECT_STREQ(c->GetClass(), row.kind);
            }
            // An empty rectangle in the table means unchecked, so a row cannot demand that a
            // control's place is empty.
            if (!row.pos.IsEmpty()) {
                EXPECT_EQ(c->GetPos(), row.pos);
            }
            EXPECT_EQ(c->IsVisible(), row.visible);
            EXPECT_EQ(c->IsEnabled(), row.enabled);
            if (row.font != 0) {
                EXPECT_EQ(c->GetFont(), row.font);
                // The number on the control alone does not show that the skin has a Font element
                // with that id.
                EXPECT_TRUE(pm.HasFont(row.font)) << "the font is declared in the skin";
            }
        }
    }
}

TEST_F(SkinFixture, MainWindowDetails) {
    PaintManager pm(&host);
    ASSERT_TRUE(Build(L"skin.xml", pm));
    struct FontRow {
        int id, size;
        bool bold, underline;
    };
    // Each row is id, size, bold, underline: {7, 12, false, true} is font 7, size 12, regular and
    // underlined.
    const FontRow fonts[] = {{1, 12, false, false},  {2, 12, false, false}, {3, 10, false, false},
                             {4, 14, false, false},  {5, 18, true, false},  {6, 15, true, false},
                             {7, 12, false, true},   {8, 18, false, false}, {9, 14, false, true},
                             {10, 12, false, false}, {11, 12, false, true}};
    for (const FontRow& f : fonts) {
        SCOPED_TRACE(f.id);
        ASSERT_TRUE(pm.HasFont(f.id));
        EXPECT_EQ(pm.GetFont(f.id).face, L"Segoe UI");
        EXPECT_EQ(pm.GetFont(f.id).size, f.size);
        EXPECT_EQ(pm.GetFont(f.id).bold, f.bold);
        EXPECT_EQ(pm.GetFont(f.id).underline, f.underline);
    }
    // The builder refuses negative ids, so no skin can declare -1 and the answer has to come from
    // the default font.
    EXPECT_EQ(pm.GetFont(-1).size, 12) << "font 1 is the default";
    EXPECT_TRUE(pm.Attributes().showShadow);
    EXPECT_EQ(pm.Attributes().shadowSize, 6);
    EXPECT_EQ(pm.Attributes().shadowDarkness, 25);
    EXPECT_EQ(pm.Attributes().caption, Rect());
    // The whole list is compared, so this also shows that the skin holds no third element the kit
    // does not know.
    EXPECT_EQ(factory.asked, (std::vector<std::wstring>{L"WebBrowserEx", L"WebBrowserEx"}));

    // The root's children in order: white label, background picture, the pages, the caption strip.
    Control* root = pm.FindControl(L"lay_main");
    // The checks below index children 0 to 7, so a wrong count must end the test first.
    ASSERT_EQ(root->ChildCount(), 8u);
    EXPECT_EQ(root->ChildAt(0)->GetPos(), Rect::FromXywh(0, 0, 600, 440));
    EXPECT_EQ(root->ChildAt(0)->GetBkColor(), 0xFFFFFFFFu);
    // This picture is named by a number and a resource type, unlike those below, which are named
    // by file.
    EXPECT_EQ(root->ChildAt(1)->GetBkImage().file, L"136");
    EXPECT_EQ(root->ChildAt(1)->GetBkImage().restype, L"PNG");
    const wchar_t* order[] = {L"lay_before", L"lay_download", L"lay_after",
                              L"lay_failed", L"lay_license",  L"lay_caption"};
    // Skips the label and the picture: lay_before is child 2 and lay_caption, the last, is child
    // 7.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(root->ChildAt(i + 2)->GetName(), order[i]);

    EXPECT_TRUE(pm.FindControl(L"cbx_ext_install")->IsSelected());
    EXPECT_FALSE(pm.FindControl(L"cbx_agree")->IsSelected());
    // Masked, because the format may hold other flags beside the alignment.
    EXPECT_EQ(pm.FindControl(L"lbl_progress_value")->GetTextFormat() & uikit::kAlignRight,
              unsigned(uikit::kAlignRight));
    EXPECT_EQ(pm.FindControl(L"lab_banner")->GetBkImage().file, L"banner.png");
    EXPECT_EQ(pm.FindControl(L"lbl_icon")->GetBkImage().file, L"warn.png");
    // This cast and those below are unchecked, so each name must belong to a control of that class
    // in the skin.
    auto* progress = static_cast<uikit::Progress*>(pm.FindControl(L"progress_download"));
    EXPECT_EQ(progress->GetMinValue(), 0);
    EXPECT_EQ(progress->GetMaxValue(), 100);
    EXPECT_TRUE(static_cast<uikit::EditControl*>(pm.FindControl(L"edit_package"))->IsReadOnly());
    EXPECT_TRUE(static_cast<uikit::EditControl*>(pm.FindControl(L"edit_install_dir"))->IsReadOnly());
    EXPECT_FALSE(static_cast<uikit::EditControl*>(pm.FindControl(L"edit_contact"))->IsMultiLine());
    EXPECT_TRUE(static_cast<uikit::EditControl*>(pm.FindControl(L"edit_remark"))->IsMultiLine());
}

TEST_F(SkinFixture, MaskAndMessageBoxDetails) {
    PaintManager mask(&host);
    ASSERT_TRUE(Build(L"mask.xml", mask));
    EXPECT_TRUE(mask.Attributes().layered);
    EXPECT_EQ(mask.Attributes().opacity, 255);
    EXPECT_EQ(mask.GetFont(14).size, 14) << "the mask declares the font its tip uses";
    Control* cover = mask.FindControl(L"lay_main")->ChildAt(0);
    EXPECT_EQ(cover->GetPos(), Rect::FromXywh(0, 0, 600, 400));
    EXPECT_FALSE(cover->IsMouseEnabled());
    EXPECT_FALSE(cover->IsEnabled());
    // Alpha is the top byte: white at 1 of 255, next to invisible. On Windows, a layered window
    // drawn with per-pixel alpha lets the mouse through where alpha is 0, but not at 1.
    EXPECT_EQ(cover->GetBkColor(), 0x01FFFFFFu);
    EXPECT_EQ(mask.FindControl(L"lbl_tips")->GetTextColor(), 0xFFDF3636u);
    // Four separate numbers, left, top, right and bottom, not an area; only the bottom one
    // differs.
    EXPECT_EQ(mask.FindControl(L"lbl_tips_bkg")->GetBkImage().corner, (Rect{16, 16, 16, 20}));

    PaintManager box(&host);
    ASSERT_TRUE(Build(L"messagebox.xml", box));
    // The window's own colour and the root layout's colour are separate values, so both are
    // checked.
    EXPECT_EQ(box.Attributes().bkColor, 0xFF00FFFFu);
    EXPECT_EQ(box.FindControl(L"lay_main")->GetBkColor(), 0xFFFFFFFFu);
    EXPECT_EQ(box.FindControl(L"lbl_title")->GetText(), L"Install Error");
    EXPECT_EQ(box.FindControl(L"lab_icon")->GetBkImage().file, L"warn.png");
    EXPECT_FALSE(box.FindControl(L"edit_content")->IsMouseEnabled());
    EXPECT_EQ(box.GetFont(4).bold, true);
}

// Every window is dragged by its background: the point where no control
// takes the mouse finds the root (or the page layouts of the main window).
TEST_F(SkinFixture, BackgroundPointsFindTheDragLayouts) {
    struct Case {
        const wchar_t* skin;
        uikit::Point point;
        const wchar_t* name;
    };
    // Points are in window coordinates after layout. In mask.xml the cover spans 0,0 to 600,400
    // and so lies at 300,200, but it takes no mouse, and lay_main is found instead. At 200,50 the
    // tip label does take it.
    const Case cases[] = {
        {L"messagebox.xml", {5, 150}, L"lay_main"},   {L"messagebox.xml", {120, 120}, L"lay_main"},
        {L"messagebox.xml", {226, 17}, L"btn_close"}, {L"mask.xml", {300, 200}, L"lay_main"},
        {L"mask.xml", {588, 16}, L"btn_minimal"},     {L"mask.xml", {200, 50}, L"lbl_tips"},
        {L"skin.xml", {300, 200}, L"lay_before"},     {L"skin.xml", {10, 10}, L"lay_caption"},
        {L"skin.xml", {300, 285}, L"btn_install"},    {L"redeembox.xml", {140, 100}, L"lay_main"},
        {L"privacybox.xml", {10, 250}, L"lay_main"},
    };
    for (const Case& c : cases) {
        PaintManager pm(&host);
        ASSERT_TRUE(Build(c.skin, pm));
        Control* hit = pm.FindControlAt(c.point);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->GetName(), c.name) << WideToUtf8(c.skin) << " " << c.point.x << "," << c.point.y;
    }
}

// Every image a skin names is in the archive.
TEST_F(SkinFixture, EveryImageNamedIsPacked) {
    const std::string zip = testing_support::ReadFileBytes(Utf8ToWide(PYM_SKIN_ARCHIVE));
    // Searches the raw text, so a name is found whichever attribute holds it. Pictures named by
    // number, such as 136, do not match and are not checked here.
    const std::regex image("[A-Za-z0-9_]+\\.png");
    std::set<std::string> named;
    for (const uikit_test::SkinTable& table : uikit_test::SkinTables()) {
        // Kept in a variable because the regex iterators point into it; a temporary would be gone
        // before the loop ran.
        const std::string text = testing_support::ReadFileBytes(Utf8ToWide(PYM_SKIN_SOURCE_DIR) + table.file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator(); ++it) {
            named.insert(it->str());
        }
    }
    // Without a lower bound, unreadable skin files would give an empty set and the loop below
    // would pass with nothing checked.
    EXPECT_GE(named.size(), 25u);
    for (const std::string& name : named) {
        std::string bytes;
        EXPECT_TRUE(uikit::ReadZipEntry(zip.data(), zip.size(), name, &bytes)) << name;
    }
}

// Runs with no host and no factory, so an element outside the kit's own has nobody to build it.
TEST(SkinBuilder, WhatItRefusesAndWhatItReports) {
    struct Case {
        const wchar_t* xml;
        bool ok;
        size_t problems;
    };
    // The three problems of the fifth case are a window size of three numbers, the unknown
    // attribute colour and a position of two numbers. A refusal lists none here: its reason goes
    // into the error text.
    const Case cases[] = {
        {L"<Window><Label/></Window>", true, 0},
        {L"<Window><Unknown name='x'/></Window>", false, 0},
        {L"<Dialog><Label/></Dialog>", false, 0},
        {L"<Window><Font id='1'/></Window>", false, 0},
        {L"<Window size='1,2,3'><Label colour='#fff' pos='1,2'/></Window>", true, 3},
        {L"<Window><Label><Button/></Label></Window>", true, 1},
        {L"<Window><Label/><Label/></Window>", true, 1},
        {L"<Window><Font size='12'/><Label/></Window>", true, 1},
        {L"<Window><Label", false, 0},
    };
    for (const Case& c : cases) {
        // A new manager for each case, as problems would otherwise add up from one to the next.
        PaintManager pm;
        std::wstring error;
        EXPECT_EQ(uikit::BuildSkin(c.xml, L"", pm, nullptr, &error), c.ok) << WideToUtf8(c.xml);
        EXPECT_EQ(pm.Problems().size(), c.problems) << WideToUtf8(c.xml);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    PaintManager pm;
    std::wstring error;
    // Two controls of one name do not fail the build; the manager lists the name apart from the
    // problems.
    ASSERT_TRUE(
        uikit::BuildSkin(L"<Window><VerticalLayout><Label name='a'/><Label name='a'/></VerticalLayout></Window>", L"",
                         pm, nullptr, &error));
    EXPECT_EQ(pm.DuplicateNames(), std::vector<std::wstring>{L"a"});
    EXPECT_EQ(pm.FindControl(L"a"), pm.GetRoot()->ChildAt(0)) << "the first keeps the name";
}

}  // namespace
