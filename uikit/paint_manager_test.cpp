#include "uikit/paint_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "foundation/kit_log.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/skin_builder.h"
#include "uikit/test_host.h"

namespace {

using uikit::Control;
using uikit::PaintManager;
using uikit::Point;
using uikit::Rect;
using uikit_test::NotifyLog;
using uikit_test::TestHost;

// A small window: a root layout with a button, a check box, an edit, a
// label that lets the pointer through over the button's lower half, a combo
// and a nested container.
const wchar_t kSkin[] =
    LR"(<Window size="200,100">
  <Font id="1" name="Segoe UI" size="12" default="true"/>
  <Font id="2" name="Segoe UI" size="20" bold="true"/>
  <VerticalLayout name="lay_main">
    <Button name="btn_ok" float="true" pos="10,10,60,30" text="OK"/>
    <Label name="lbl_over" float="true" pos="10,20,60,40" mouse="false"/>
    <CheckBox name="cbx_agree" float="true" pos="70,10,86,26"/>
    <Edit name="edit_name" float="true" pos="100,10,190,30" prompttext="Name"/>
    <Combo name="cmb_lang" float="true" pos="100,40,190,60"/>
    <VerticalLayout name="lay_inner" float="true" pos="0,60,200,100">
      <Button name="btn_inner" float="true" pos="10,5,50,25"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";

struct Fixture : testing::Test {
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(uikit::BuildSkin(kSkin, L"", pm, nullptr, &error)) << error;
        ASSERT_TRUE(pm.Problems().empty());
        pm.SetClientSize(pm.Attributes().size);
        pm.LayoutIfDue();
        pm.AddNotifier(&log);
    }
    Control* Find(const wchar_t* name) { return pm.FindControl(name); }
    void Click(Point p) {
        pm.OnMouseMove(p);
        pm.OnLButtonDown(p);
        pm.OnLButtonUp(p);
    }
    TestHost host;
    PaintManager pm{&host};
    NotifyLog log;
};

TEST_F(Fixture, HitTestingFindsTheTopmostControlThatTakesTheMouse) {
    struct Case {
        Point point;
        const wchar_t* name;
    };
    const Case cases[] = {
        {{15, 15}, L"btn_ok"},      // the button alone
        {{15, 25}, L"btn_ok"},      // under the label that lets the pointer through
        {{15, 35}, L"lay_main"},    // the label alone: the layout behind it
        {{5, 5}, L"lay_main"},      // background
        {{20, 70}, L"btn_inner"},   // inside a nested container
        {{150, 90}, L"lay_inner"},  // the nested container's own background
        {{60, 15}, L"lay_main"},    // the right edge lies outside the button
        {{199, 99}, L"lay_inner"},
    };
    for (const Case& c : cases) {
        Control* hit = pm.FindControlAt(c.point);
        ASSERT_NE(hit, nullptr) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit->GetName(), c.name) << c.point.x << "," << c.point.y;
    }
    EXPECT_EQ(pm.FindControlAt({250, 50}), nullptr) << "outside the window";
    Find(L"btn_ok")->SetVisible(false);
    EXPECT_EQ(pm.FindControlAt({15, 15})->GetName(), L"lay_main") << "hidden controls are not found";
    Find(L"lay_inner")->SetVisible(false);
    EXPECT_EQ(pm.FindControlAt({20, 70})->GetName(), L"lay_main") << "nor what a hidden container holds";
    Find(L"btn_ok")->SetEnabled(false);
    Find(L"btn_ok")->SetVisible(true);
    EXPECT_EQ(pm.FindControlAt({15, 15})->GetName(), L"btn_ok") << "disabled controls still stop the pointer";
}

TEST_F(Fixture, ClicksRaiseNotificationsOnlyWhenDownAndUpMeet) {
    Click({15, 15});
    Click({78, 18});  // the check box
    Click({5, 5});    // background: nothing
    EXPECT_EQ(log.Summary(),
              (std::vector<std::wstring>{L"click:btn_ok", L"selectchanged:cbx_agree", L"click:cbx_agree"}));
    EXPECT_TRUE(Find(L"cbx_agree")->IsSelected());

    log.seen.clear();
    pm.OnLButtonDown({15, 15});
    EXPECT_TRUE(Find(L"btn_ok")->IsPushed());
    pm.OnMouseMove({150, 80});  // dragged away while pressed
    pm.OnLButtonUp({150, 80});
    EXPECT_FALSE(Find(L"btn_ok")->IsPushed());
    pm.OnLButtonDown({5, 5});
    pm.OnLButtonUp({15, 15});  // released over the button after pressing elsewhere
    EXPECT_TRUE(log.seen.empty());

    Find(L"btn_ok")->SetEnabled(false);
    Click({15, 15});
    EXPECT_TRUE(log.seen.empty()) << "a disabled button raises nothing";

    // Code selecting the box raises the selection notification, no click.
    auto* box = static_cast<uikit::CheckBox*>(Find(L"cbx_agree"));
    box->Selected(false);
    box->Selected(false);
    EXPECT_EQ(log.Summary(), (std::vector<std::wstring>{L"selectchanged:cbx_agree"}));
}

// A window created again on the same object adds itself again: it still
// hears each notification once, and once removed hears nothing.
TEST_F(Fixture, ANotifierAddedTwiceHearsEachNotificationOnce) {
    pm.AddNotifier(&log);
    Click(Find(L"btn_ok")->GetPos().Centre());
    EXPECT_EQ(log.Summary(), std::vector<std::wstring>{L"click:btn_ok"});
    pm.RemoveNotifier(&log);
    Click(Find(L"btn_ok")->GetPos().Centre());
    EXPECT_EQ(log.Summary().size(), 1u);
}

TEST_F(Fixture, HotAndPushedFollowThePointer) {
    Control* ok = Find(L"btn_ok");
    pm.OnMouseMove({15, 15});
    EXPECT_TRUE(ok->IsHot());
    EXPECT_EQ(pm.GetHot(), ok);
    pm.OnMouseMove({5, 5});
    EXPECT_FALSE(ok->IsHot());
    pm.OnMouseMove({15, 15});
    pm.OnMouseLeave();
    EXPECT_FALSE(ok->IsHot());
    EXPECT_FALSE(host.invalid.IsEmpty()) << "state changes repaint";
}

TEST_F(Fixture, EditFocusAndTextChangedOnlyFromTheUser) {
    auto* edit = static_cast<uikit::EditControl*>(Find(L"edit_name"));
    edit->SetText(L"set by code");
    EXPECT_TRUE(log.seen.empty()) << "no textchanged for code";

    Click({120, 20});
    EXPECT_EQ(pm.GetFocus(), edit);
    ASSERT_EQ(host.editing.size(), 1u);
    EXPECT_EQ(host.editing[0], edit);
    edit->OnUserEdit(L"typed");
    EXPECT_EQ(edit->GetText(), L"typed");

    Click({15, 15});  // a button takes the focus away from the edit
    EXPECT_EQ(pm.GetFocus(), nullptr);
    ASSERT_EQ(host.ended.size(), 1u);
    EXPECT_EQ(log.Summary(), (std::vector<std::wstring>{L"setfocus:edit_name", L"textchanged:edit_name",
                                                        L"killfocus:edit_name", L"click:btn_ok"}));

    // Hiding or disabling the focused edit ends the edit session.
    Click({120, 20});
    Find(L"lay_main")->SetVisible(false);
    EXPECT_EQ(pm.GetFocus(), nullptr);
    EXPECT_EQ(host.ended.size(), 2u);
    Find(L"lay_main")->SetVisible(true);
    pm.LayoutIfDue();
    Click({120, 20});
    edit->SetEnabled(false);
    EXPECT_EQ(pm.GetFocus(), nullptr);
    EXPECT_EQ(host.ended.size(), 3u);
}

TEST_F(Fixture, ComboSelectionRaisesItemSelect) {
    auto* combo = static_cast<uikit::Combo*>(Find(L"cmb_lang"));
    combo->AddItem(L"English", 32);
    combo->AddItem(L"Deutsch", 32);
    combo->AddItem(L"Fran\u00e7ais", 32);
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_TRUE(combo->SelectItem(1));  // no change, no notification
    EXPECT_FALSE(combo->SelectItem(3));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].type, L"itemselect");
    EXPECT_EQ(log.seen[0].wParam, 1u);
    EXPECT_EQ(log.seen[0].lParam, -1);
    EXPECT_EQ(combo->GetText(), L"Deutsch");
    EXPECT_TRUE(combo->RemoveAt(0));
    EXPECT_EQ(combo->GetCurSel(), 0) << "the selection follows its item";
    EXPECT_TRUE(combo->RemoveAt(0));
    EXPECT_EQ(combo->GetCurSel(), -1);
    combo->RemoveAll();
    EXPECT_EQ(combo->GetCount(), 0);
}

TEST_F(Fixture, ControlTimersUseKitIdsAndArriveAsNotifications) {
    Control* ok = Find(L"btn_ok");
    Control* inner = Find(L"btn_inner");
    ASSERT_TRUE(pm.SetTimer(ok, 1, 500));
    ASSERT_TRUE(pm.SetTimer(inner, 1, 1000));  // the same id on another control: another timer
    ASSERT_TRUE(pm.SetTimer(ok, 1982, 1000));
    ASSERT_EQ(host.timers.size(), 3u);
    for (const auto& t : host.timers) EXPECT_GE(t.first, uikit::kFirstKitTimerId) << "never a window's own id";
    EXPECT_FALSE(pm.IsKitTimer(1));

    // Starting a timer again keeps its system timer with the new period.
    ASSERT_TRUE(pm.SetTimer(ok, 1, 250));
    EXPECT_EQ(host.timers.size(), 3u);

    for (const auto& t : std::map<unsigned, unsigned>(host.timers)) EXPECT_TRUE(pm.OnTimer(t.first));
    EXPECT_FALSE(pm.OnTimer(1)) << "a window timer is not the kit's";
    ASSERT_EQ(log.seen.size(), 3u);
    std::multiset<std::pair<std::wstring, uintptr_t>> ticks;
    for (const auto& n : log.seen) {
        EXPECT_EQ(n.type, L"timer");
        ticks.insert({n.sender->GetName(), n.wParam});
    }
    EXPECT_EQ(ticks, (std::multiset<std::pair<std::wstring, uintptr_t>>{
                         {L"btn_ok", 1}, {L"btn_ok", 1982}, {L"btn_inner", 1}}));

    EXPECT_TRUE(pm.KillTimer(ok, 1));
    EXPECT_FALSE(pm.KillTimer(ok, 1));
    EXPECT_EQ(host.timers.size(), 2u);
    Find(L"lay_inner")->SetVisible(false);
    EXPECT_EQ(pm.TimerCount(), 2u) << "hiding a control keeps its timers";
}

TEST(PaintManagerLifetime, DestroyingTheTreeStopsItsTimers) {
    TestHost host;
    {
        PaintManager pm(&host);
        std::wstring error;
        ASSERT_TRUE(uikit::BuildSkin(kSkin, L"", pm, nullptr, &error));
        pm.SetTimer(pm.FindControl(L"btn_ok"), 7, 100);
        pm.SetTimer(pm.FindControl(L"btn_inner"), 8, 100);
        EXPECT_EQ(host.timers.size(), 2u);
    }
    EXPECT_TRUE(host.timers.empty());
}

// A stacked (not floating) layout: fixed heights first, the rest shared.
TEST(PaintManagerLayout, VerticalStacking) {
    TestHost host;
    PaintManager pm(&host);
    std::wstring error;
    ASSERT_TRUE(
        uikit::BuildSkin(LR"(<Window size="100,200"><VerticalLayout name="root">
        <Label name="a" height="30"/><Label name="b"/><Label name="hidden" height="50" visible="false"/>
        <Label name="c" height="20" width="40"/><Label name="d"/><Label name="e" float="true" pos="5,5,15,15"/>
      </VerticalLayout></Window>)",
                         L"", pm, nullptr, &error))
        << error;
    pm.SetClientSize({100, 200});
    pm.LayoutIfDue();
    EXPECT_EQ(pm.FindControl(L"a")->GetPos(), (Rect{0, 0, 100, 30}));
    EXPECT_EQ(pm.FindControl(L"b")->GetPos(), (Rect{0, 30, 100, 105}));
    EXPECT_EQ(pm.FindControl(L"c")->GetPos(), (Rect{0, 105, 40, 125}));
    EXPECT_EQ(pm.FindControl(L"d")->GetPos(), (Rect{0, 125, 100, 200}));
    EXPECT_EQ(pm.FindControl(L"e")->GetPos(), (Rect{5, 5, 15, 15}));
    // The root fills the client area whatever its own size says.
    pm.SetClientSize({100, 300});
    pm.LayoutIfDue();
    EXPECT_EQ(pm.FindControl(L"root")->GetPos(), (Rect{0, 0, 100, 300}));
    EXPECT_EQ(pm.FindControl(L"d")->GetPos(), (Rect{0, 175, 100, 300}));
    pm.FindControl(L"hidden")->SetVisible(true);
    pm.LayoutIfDue();
    EXPECT_EQ(pm.FindControl(L"c")->GetPos().top, 180) << "a shown control takes its room again";
}

// A progress bar fills its share of the width, whatever range a skin gives it.
TEST(PaintManagerPaint, ProgressFillsItsShareOfAnyRange) {
    struct Case {
        const wchar_t* attributes;
        int min, max, value, filled;
    };
    const Case cases[] = {
        {L"min='0' max='100' value='50'", 0, 100, 50, 50},
        {L"min='0' max='100' value='150'", 0, 100, 100, 100},
        {L"min='20' max='60' value='30'", 20, 60, 30, 25},
        {L"min='100' value='50'", 100, 101, 100, 0},  // min up to max: the range stays one wide
        {L"max='50' min='80' value='90'", 80, 81, 81, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(WideToUtf8(c.attributes)));
        TestHost host;
        PaintManager pm(&host);
        std::wstring error;
        ASSERT_TRUE(uikit::BuildSkin(std::wstring(L"<Window size='100,4'><Progress name='bar' forecolor='#ff0000ff' ") +
                                         c.attributes + L"/></Window>",
                                     L"", pm, nullptr, &error))
            << WideToUtf8(error);
        EXPECT_TRUE(pm.Problems().empty());
        auto* bar = static_cast<uikit::Progress*>(pm.FindControl(L"bar"));
        EXPECT_EQ(bar->GetMinValue(), c.min);
        EXPECT_EQ(bar->GetMaxValue(), c.max);
        EXPECT_EQ(bar->GetValue(), c.value);
        pm.SetClientSize({100, 4});
        std::vector<uint32_t> pixels(400, 0);
        uikit::Canvas canvas(pixels.data(), 100, 4, 100);
        pm.Paint(canvas, host.text, {0, 0, 100, 4});
        int filled = 0;
        for (int x = 0; x < 100; ++x) filled += canvas.Pixel(x, 2) == 0xFF0000FFu;
        EXPECT_EQ(filled, c.filled);
    }
}

// Each lookup by name writes the kit's map lines: the chain visited.
TEST(PaintManagerTrace, LookupsAndBuildsWriteTheKitsLines) {
    static testing_support::ScratchDir dir;  // outlives the process-wide kit log
    kitlog::InitKitLog(dir.Path());
    PaintManager pm;
    std::wstring error;
    ASSERT_TRUE(uikit::BuildSkin(kSkin, L"", pm, nullptr, &error));
    EXPECT_NE(pm.FindControl(L"btn_ok"), nullptr);
    EXPECT_EQ(pm.FindControl(L"no_such_control"), nullptr);
    EXPECT_FALSE(uikit::BuildSkin(L"missing.xml", L"", pm, nullptr, &error));
    const std::string text = testing_support::ReadFileBytes(dir.Path() + L"qvduilib.log");
    const std::string tid = std::to_string(sys::CurrentThreadId());
    const std::regex find("\\[INFO\\] " + tid + " - CStdStringPtrMap::Find_: 83, 8\r\n");
    EXPECT_TRUE(std::regex_search(text, find)) << text;
    EXPECT_NE(text.find("] [INFO] " + tid + " - CStdStringPtrMap::Find: btn_ok, Button\r\n"), std::string::npos);
    // The lines of a build from text, then of a build from a file that is not there.
    const char* const steps[] = {
        "Create 1", "Create 4",  "Create 5", "Create 7", "Create 9", "Create 1", "Create:missing.xml, ",
        "Create 2", "Create:, ", "Create 4", "Create 6"};
    size_t at = 0;
    for (const char* step : steps) {
        at = text.find(std::string(" - CDialogBuilder::") + step + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << step << "\n" << text;
    }
    EXPECT_EQ(text.find("Create 7", at), std::string::npos) << "a failed read ends the lines";
}

}  // namespace
