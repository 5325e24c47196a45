// The kit's windows under Wine: every skin built into a real window and held
// to its table, clicks through the kit's own hit test, edits, control and
// window timers, icons and centring, calls onto a window's thread, pictures
// through GDI+, and the kit log.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "foundation/kit_log.h"
#include "foundation/path.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/probe/probe.h"
#include "uikit/skin_tables.h"
#include "uikit/skin_window.h"
#include "uikit/window_test_fixture.h"
#include "uikit/window_test_util.h"

namespace {

using uikit::Control;
using uikit_test::OwnerWindow;
using uikit_test::PostClick;
using uikit_test::Pump;
using uikit_test::PumpUntil;
using uikit_test::SkinWindow;

constexpr DWORD kStyle = 0x80B;

using Kit = uikit_test::KitWindowTest;

// Each skin in a real window, held to its table through the probe's dump.
TEST_F(Kit, EverySkinBuildsIntoAWindowThatMatchesItsTable) {
    for (const uikit_test::SkinTable& table : uikit_test::SkinTables()) {
        SCOPED_TRACE(WideToUtf8(table.file));
        SkinWindow window(table.windowClass, table.file);
        ASSERT_NE(window.Create(nullptr, L"skin", kStyle, 0, 0, 0, 500, 400), nullptr);
        RECT client, outer;
        GetClientRect(window.GetHWND(), &client);
        GetWindowRect(window.GetHWND(), &outer);
        EXPECT_EQ(client.right, table.size.cx) << "the skin's size replaces the creation size";
        EXPECT_EQ(client.bottom, table.size.cy);
        EXPECT_EQ(outer.right - outer.left, table.size.cx) << "no frame";
        const LONG_PTR style = GetWindowLongPtrW(window.GetHWND(), GWL_STYLE);
        EXPECT_EQ(style & WS_CAPTION, 0) << "the caption is taken off";
        EXPECT_NE(style & WS_CLIPCHILDREN, 0);
        EXPECT_NE(style & 0x80B, 0) << "the creation style's own bits are kept";
        EXPECT_EQ((GetWindowLongPtrW(window.GetHWND(), GWL_EXSTYLE) & WS_EX_LAYERED) != 0,
                  window.Manager().Attributes().layered);
        wchar_t cls[64] = {};
        GetClassNameW(window.GetHWND(), cls, 64);
        EXPECT_STREQ(cls, table.windowClass);
        EXPECT_TRUE(window.Manager().Problems().empty());
        // The probe's dump of the window (read on this thread, which pumps meanwhile).
        std::string dump;
        std::thread reader([&] { dump = uikit_probe::HandleCommand("dump"); });
        ASSERT_TRUE(PumpUntil([&] { return !dump.empty(); }));
        reader.join();
        const nlohmann::json parsed = nlohmann::json::parse(dump);
        std::map<std::string, nlohmann::json> byName;
        for (const auto& w : parsed["windows"]) {
            if (w["hwnd"] != reinterpret_cast<UINT_PTR>(window.GetHWND())) continue;
            EXPECT_TRUE(w["answered"].get<bool>());
            EXPECT_EQ(w["class"], WideToUtf8(table.windowClass));
            for (const auto& c : w["controls"]) byName[c["name"].get<std::string>()] = c;
        }
        for (const uikit_test::ControlRow& row : table.rows) {
            SCOPED_TRACE(WideToUtf8(row.name));
            ASSERT_EQ(byName.count(WideToUtf8(row.name)), 1u);
            const nlohmann::json& c = byName[WideToUtf8(row.name)];
            if (row.kind != nullptr) {
                EXPECT_EQ(c["class"], WideToUtf8(row.kind));
            }
            if (!row.pos.IsEmpty()) {
                EXPECT_EQ(c["rect"], nlohmann::json::array({row.pos.left, row.pos.top, row.pos.right, row.pos.bottom}));
            }
            EXPECT_EQ(c["visible"], row.visible);
            EXPECT_EQ(c["enabled"], row.enabled);
        }
    }
}

TEST_F(Kit, ClicksAtControlCentresRaiseTheirNotifications) {
    SkinWindow window(L"PYM", L"skin.xml");
    ASSERT_NE(window.Create(nullptr, L"clicks", kStyle, 0, 0, 0, 500, 400), nullptr);
    window.ShowWindow(true, false);
    for (const wchar_t* name : {L"cbx_agree", L"btn_install", L"btn_privacy", L"btn_close"}) PostClick(window, name);
    PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200));  // background
    PostMessageW(window.GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
    Pump(300);
    EXPECT_EQ(window.notifications, (std::vector<std::wstring>{L"selectchanged:cbx_agree", L"click:cbx_agree",
                                                               L"click:btn_privacy", L"click:btn_close"}))
        << "the disabled Install button and the background raise nothing";
    EXPECT_TRUE(window.FindControl(L"cbx_agree")->IsSelected());
    window.FindControl(L"btn_install")->SetEnabled(true);
    window.notifications.clear();
    PostClick(window, L"btn_install");
    Pump(200);
    EXPECT_EQ(window.notifications, std::vector<std::wstring>{L"click:btn_install"});
}

TEST_F(Kit, EditsShowANativeChildAndReportOnlyTheUsersChanges) {
    SkinWindow window(L"pym_redeembox", L"redeembox.xml");
    ASSERT_NE(window.Create(nullptr, L"redeembox", kStyle, 0, 0, 0, 0, 0), nullptr);
    window.ShowWindow(true, true);
    auto* edit = static_cast<uikit::EditControl*>(window.FindControl(L"edit_email"));
    edit->SetText(L"code@example.com");
    PostClick(window, L"edit_email");
    ASSERT_TRUE(PumpUntil([&] { return edit->GetPeer() != nullptr; }));
    HWND child = FindWindowExW(window.GetHWND(), nullptr, L"Edit", nullptr);
    ASSERT_NE(child, nullptr);
    wchar_t shown[64] = {};
    GetWindowTextW(child, shown, 64);
    EXPECT_STREQ(shown, L"code@example.com");
    PostMessageW(child, WM_CHAR, L'x', 0);
    ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == L"code@example.comx"; }));
    edit->SetText(L"set again");  // by code, while the child shows it
    GetWindowTextW(child, shown, 64);
    EXPECT_STREQ(shown, L"set again");
    PostClick(window, L"btn_ok");
    ASSERT_TRUE(PumpUntil([&] { return edit->GetPeer() == nullptr; }));
    Pump(100);
    EXPECT_EQ(FindWindowExW(window.GetHWND(), nullptr, L"Edit", nullptr), nullptr);
    EXPECT_EQ(window.notifications, (std::vector<std::wstring>{L"setfocus:edit_email", L"textchanged:edit_email",
                                                               L"killfocus:edit_email", L"click:btn_ok"}));
}

// A click's handler may run a modal loop (a box over another window, as the
// e-mail box's OK runs the privacy box): by then the clicked window has let
// the pointer go, or the box would never see its clicks.
class CaptureOnClick : public SkinWindow {
public:
    CaptureOnClick() : SkinWindow(L"pym_test_capture", L"messagebox.xml") {}
    std::vector<HWND> captureInClick;

protected:
    void OnClick(uikit::Notification& n) override {
        captureInClick.push_back(GetCapture());
        SkinWindow::OnClick(n);
    }
};

TEST_F(Kit, AClickIsRaisedAfterThePointerIsLetGo) {
    CaptureOnClick window;
    ASSERT_NE(window.Create(nullptr, L"capture", kStyle, 0, 0, 0, 0, 0), nullptr);
    window.ShowWindow(true, false);
    PostClick(window, L"btn_close");
    Pump(200);
    EXPECT_EQ(window.notifications, std::vector<std::wstring>{L"click:btn_close"});
    EXPECT_EQ(window.captureInClick, std::vector<HWND>{nullptr});
    // The pointer taken away while a control is pressed: no click.
    const LPARAM at = MAKELPARAM(226, 17);
    PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    Pump(50);
    EXPECT_EQ(GetCapture(), window.GetHWND());
    ReleaseCapture();
    PostMessageW(window.GetHWND(), WM_LBUTTONUP, 0, at);
    Pump(50);
    EXPECT_EQ(window.notifications.size(), 1u);
}

// A window created again on the same object (after its first window went)
// hears each notification once.
TEST_F(Kit, AWindowCreatedAgainNotifiesOnce) {
    SkinWindow window(L"pym_test_again", L"messagebox.xml");
    ASSERT_NE(window.Create(nullptr, L"first", kStyle, 0, 0, 0, 0, 0), nullptr);
    DestroyWindow(window.GetHWND());
    ASSERT_NE(window.Create(nullptr, L"again", kStyle, 0, 0, 0, 0, 0), nullptr);
    window.ShowWindow(true, false);
    PostClick(window, L"btn_close");
    Pump(200);
    EXPECT_EQ(window.notifications, std::vector<std::wstring>{L"click:btn_close"});
}

// A control's tooltip shows in a native tooltip window while the pointer
// rests on it, and goes when the pointer leaves it or presses a button;
// controls without one show none.
TEST_F(Kit, TooltipsShowWhileThePointerRestsOnTheirControl) {
    SkinWindow window(L"pym_test_tips", L"redeembox.xml");
    ASSERT_NE(window.Create(nullptr, L"tips", kStyle, 0, 0, 0, 0, 0), nullptr);
    // On top, away from other tests' windows, with the real pointer on it:
    // the system's own leave tracking then agrees with the posted moves.
    SetWindowPos(window.GetHWND(), HWND_TOPMOST, 700, 400, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    window.ShowWindow(true, false);
    window.FindControl(L"edit_email")->SetToolTip(L"The address the offer is sent to");
    window.FindControl(L"btn_ok")->SetToolTip(L"Continue");
    window.Manager().LayoutIfDue();
    POINT pointerBefore = {};
    GetCursorPos(&pointerBefore);
    const auto rest = [&](const wchar_t* name) {
        const uikit::Point c = window.FindControl(name)->GetPos().Centre();
        POINT screen = {c.x, c.y};
        ClientToScreen(window.GetHWND(), &screen);
        SetCursorPos(screen.x, screen.y);
        PostMessageW(window.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
        PostMessageW(window.GetHWND(), WM_MOUSEHOVER, 0, MAKELPARAM(c.x, c.y));
        Pump(100);
    };
    EXPECT_EQ(window.ShownToolTip(), L"");
    rest(L"edit_email");
    EXPECT_EQ(window.ShownToolTip(), L"The address the offer is sent to");
    rest(L"btn_ok");
    EXPECT_EQ(window.ShownToolTip(), L"Continue") << "the tip follows the control";
    rest(L"btn_cancel");
    EXPECT_EQ(window.ShownToolTip(), L"") << "a control without a tip";
    rest(L"btn_ok");
    ASSERT_EQ(window.ShownToolTip(), L"Continue");
    POINT background = {2, 2};
    ClientToScreen(window.GetHWND(), &background);
    SetCursorPos(background.x, background.y);
    PostMessageW(window.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    Pump(100);
    EXPECT_EQ(window.ShownToolTip(), L"") << "the pointer left the control";
    rest(L"btn_ok");
    const uikit::Point c = window.FindControl(L"btn_ok")->GetPos().Centre();
    PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
    Pump(50);
    EXPECT_EQ(window.ShownToolTip(), L"") << "a press hides it";
    ReleaseCapture();
    SetCursorPos(pointerBefore.x, pointerBefore.y);
}

// Counts the killfocus notifications it gets, outside itself.
class FocusCounter : public SkinWindow {
public:
    explicit FocusCounter(int* count) : SkinWindow(L"pym_redeembox", L"redeembox.xml") {
        MapNotify(uikit::kNotifyKillFocus, [count](uikit::Notification&) { ++*count; });
    }
};

// An edit takes as many characters as its skin's "maxchar" says (the
// kit's default is 255), typed or pasted into its native child.
TEST_F(Kit, EditsTakeAsManyCharactersAsTheirSkinSays) {
    struct Case {
        const wchar_t* maxchar;  // null: the skin says nothing
        bool multiLine;
        size_t kept;
    };
    const Case cases[] = {{nullptr, false, 255}, {L"600", false, 600}, {nullptr, true, 255}, {L"2000", true, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + (c.multiLine ? " rich edit" : " edit"));
        // The redeem box's e-mail edit, or the failed page's problem description (a rich edit).
        SkinWindow window(L"pym_test_maxchar", c.multiLine ? L"skin.xml" : L"redeembox.xml");
        ASSERT_NE(window.Create(nullptr, L"maxchar", kStyle, 0, 0, 0, 0, 0), nullptr);
        const wchar_t* name = c.multiLine ? L"edit_remark" : L"edit_email";
        if (c.multiLine) {
            window.FindControl(L"lay_before")->SetVisible(false);
            window.FindControl(L"lay_failed")->SetVisible(true);
        }
        window.ShowWindow(true, true);
        auto* edit = static_cast<uikit::EditControl*>(window.FindControl(name));
        ASSERT_EQ(edit->IsMultiLine(), c.multiLine);
        if (c.maxchar != nullptr) {
            ASSERT_TRUE(edit->SetAttribute(L"maxchar", c.maxchar));
        }
        // Focused by code and pasted into at once: no message runs in between
        // (a window of another program taking the focus would end the edit).
        window.Manager().SetFocus(edit);
        ASSERT_NE(edit->GetPeer(), nullptr);
        HWND child = FindWindowExW(window.GetHWND(), nullptr, L"Edit", nullptr);
        ASSERT_NE(child, nullptr);
        const std::wstring pasted(1000, L'x');
        SendMessageW(child, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted.c_str()));
        EXPECT_EQ(static_cast<size_t>(GetWindowTextLengthW(child)), c.kept);
        EXPECT_EQ(edit->GetText().size(), c.kept);
    }
}

// A window object that goes while its window is still there (a box whose
// loop a quit message ended) raises no notification from its destructor:
// the handlers' object is gone by then.
TEST_F(Kit, AWindowDestroyedWithItsObjectRaisesNothing) {
    int killfocus = 0;
    auto window = std::make_unique<FocusCounter>(&killfocus);
    ASSERT_NE(window->Create(nullptr, L"redeembox", kStyle, 0, 0, 0, 0, 0), nullptr);
    window->ShowWindow(true, true);
    auto* edit = static_cast<uikit::EditControl*>(window->FindControl(L"edit_email"));
    PostClick(*window, L"edit_email");
    ASSERT_TRUE(PumpUntil([&] { return edit->GetPeer() != nullptr; }));
    const HWND hwnd = window->GetHWND();
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(killfocus, 0);
}

class TimerWindow : public SkinWindow {
public:
    TimerWindow() : SkinWindow(L"pym_test_timers", L"messagebox.xml") {}
    std::vector<WPARAM> windowTimers;

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
        if (message == WM_TIMER) {
            windowTimers.push_back(wParam);
            ::KillTimer(GetHWND(), wParam);
            handled = true;
            return 0;
        }
        return SkinWindow::HandleCustomMessage(message, wParam, lParam, handled);
    }
};

TEST_F(Kit, ControlTimersArriveBesideTheWindowsOwnTimerOne) {
    TimerWindow window;
    ASSERT_NE(window.Create(nullptr, L"timers", kStyle, 0, 0, 0, 0, 0), nullptr);
    ASSERT_TRUE(window.SetTimer(window.FindControl(L"lbl_title"), 1, 20));
    ASSERT_TRUE(window.SetTimer(window.FindControl(L"btn_ok"), 1990, 30));
    ::SetTimer(window.GetHWND(), 1, 25, nullptr);  // the window's own timer 1, as the mask has
    const auto count = [&](const wchar_t* line) {
        return std::count(window.notifications.begin(), window.notifications.end(), line);
    };
    ASSERT_TRUE(PumpUntil([&] {
        return count(L"timer:lbl_title:1") >= 2 && count(L"timer:btn_ok:1990") >= 2 && !window.windowTimers.empty();
    }));
    EXPECT_EQ(window.windowTimers, std::vector<WPARAM>{1}) << "timer 1 stays the window's";
    window.KillTimer(window.FindControl(L"lbl_title"), 1);
    window.notifications.clear();
    Pump(120);
    EXPECT_EQ(count(L"timer:lbl_title:1"), 0);
    EXPECT_GE(count(L"timer:btn_ok:1990"), 1);
}

// The program's icon in both of the system's sizes; a window centred on its
// visible owner, or on the work area without one, and never pushed off the
// work area by an owner near its edge.
TEST_F(Kit, IconsAndCentring) {
    const auto centre = [](HWND hwnd) {
        RECT r;
        GetWindowRect(hwnd, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    SkinWindow window(L"pym_test_centred", L"messagebox.xml");
    ASSERT_NE(window.Create(nullptr, L"centred", kStyle, 0, 0, 0, 0, 0), nullptr);
    window.SetIcon(101);
    for (const WPARAM kind : {WPARAM(ICON_BIG), WPARAM(ICON_SMALL)}) {
        SCOPED_TRACE(kind == ICON_BIG ? "big" : "small");
        const HICON icon = reinterpret_cast<HICON>(SendMessageW(window.GetHWND(), WM_GETICON, kind, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(kind == ICON_BIG ? SM_CXICON : SM_CXSMICON));
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    }

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window.GetHWND(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    window.CenterWindow();
    POINT at = centre(window.GetHWND());
    EXPECT_NEAR(at.x, (work.left + work.right) / 2, 1);
    EXPECT_NEAR(at.y, (work.top + work.bottom) / 2, 1);

    OwnerWindow owner;
    SetWindowPos(owner.Handle(), nullptr, work.left + 40, work.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SkinWindow box(L"pym_test_centred_box", L"messagebox.xml");
    ASSERT_NE(box.Create(owner.Handle(), L"box", kStyle, 0, 0, 0, 0, 0), nullptr);
    box.CenterWindow();
    at = centre(box.GetHWND());
    const POINT ownerAt = centre(owner.Handle());
    EXPECT_NEAR(at.x, ownerAt.x, 1);
    EXPECT_NEAR(at.y, ownerAt.y, 1);
    // An owner mostly off the work area: the box stays on it.
    SetWindowPos(owner.Handle(), nullptr, work.right - 60, work.bottom - 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    box.CenterWindow();
    RECT placed;
    GetWindowRect(box.GetHWND(), &placed);
    EXPECT_LE(placed.right, work.right);
    EXPECT_LE(placed.bottom, work.bottom);
    EXPECT_GE(placed.left, work.left);
    EXPECT_GE(placed.top, work.top);
}

// The main window grows below its skin's layouts when its extendable area
// opens (to 472 or 536 pixels, the white label ends at 440): what no
// control paints shows the window's background, not black.
TEST_F(Kit, AreasNoControlPaintsShowTheBackground) {
    for (const int height : {472, 536}) {
        SCOPED_TRACE(height);
        SkinWindow window(L"pym_test_grown", L"skin.xml");
        ASSERT_NE(window.Create(nullptr, L"grown", kStyle, 0, 0, 0, 0, 0), nullptr);
        ASSERT_FALSE(window.IsLayered());
        window.ResizeClient(600, height);
        window.ShowWindow(true, false);
        window.PaintNow();
        uikit::Size size;
        const std::vector<uint32_t> pixels = window.BackBuffer(&size);
        ASSERT_EQ(size.cy, height);
        const COLORREF system = GetSysColor(COLOR_WINDOW);
        const uint32_t background =
            0xFF000000u | (GetRValue(system) << 16) | (GetGValue(system) << 8) | GetBValue(system);
        size_t other = 0;
        for (int y = 440; y < height; ++y) {
            for (int x = 0; x < size.cx; ++x) other += pixels[static_cast<size_t>(y) * size.cx + x] != background;
        }
        EXPECT_EQ(other, 0u) << "pixels below the skin's layouts that are not the background";
        EXPECT_EQ(pixels[static_cast<size_t>(100) * size.cx + 10] >> 24, 255u);
    }
}

TEST_F(Kit, PicturesThroughGdiPlus) {
    const auto warn = uikit::GetImage(L"warn.png");
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(warn->width, 56);
    EXPECT_EQ(warn->At(0, 0) >> 24, 0u) << "transparent corner";
    EXPECT_EQ(warn->At(28, 8) >> 24, 255u) << "the orange disc";
    EXPECT_GT((warn->At(28, 8) >> 16) & 0xFF, 200u);
    const auto background = uikit::GetImage(L"136", L"PNG");
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->width, 600);
    EXPECT_EQ(background->height, 400);
    EXPECT_EQ(uikit::GetImage(L"missing.png"), nullptr);
}

// The kit's close message only asks a window to close: the result is what
// Close left in the object, so a message from elsewhere (any process can
// post it) cannot make a box say "agreed".
TEST_F(Kit, TheCloseMessageCarriesNoResult) {
    OwnerWindow owner;
    const UINT closeMessage = RegisterWindowMessageW(L"pym_uikit_close");
    SkinWindow forged(L"pym_test_box", L"messagebox.xml");
    ASSERT_NE(forged.Create(owner.Handle(), L"box", kStyle, 0, 0, 0, 0, 0), nullptr);
    PostMessageW(forged.GetHWND(), closeMessage, 1, 0);
    EXPECT_EQ(forged.ShowModal(), 0);
    EXPECT_FALSE(IsWindow(forged.GetHWND()));

    SkinWindow clicked(L"pym_test_box", L"messagebox.xml");
    clicked.closeOnClick = L"btn_close";
    clicked.closeCode = 8;
    ASSERT_NE(clicked.Create(owner.Handle(), L"box", kStyle, 0, 0, 0, 0, 0), nullptr);
    PostClick(clicked, L"btn_close");
    PostMessageW(clicked.GetHWND(), closeMessage, 1, 0);  // a forged request beside the click: still 8
    EXPECT_EQ(clicked.ShowModal(), 8);

    SkinWindow fromWorker(L"pym_test_box", L"messagebox.xml");
    ASSERT_NE(fromWorker.Create(owner.Handle(), L"box", kStyle, 0, 0, 0, 0, 0), nullptr);
    std::thread([&] { fromWorker.Close(2); }).join();
    EXPECT_EQ(fromWorker.ShowModal(), 2);
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

// A box that tells when its modal loop runs.
class SignallingBox : public SkinWindow {
public:
    static constexpr UINT kRunning = WM_APP + 7;
    explicit SignallingBox(HANDLE running) : SkinWindow(L"pym_test_box", L"messagebox.xml"), m_running(running) {}

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
        if (message == kRunning) SetEvent(m_running);
        return SkinWindow::HandleCustomMessage(message, wParam, lParam, handled);
    }

private:
    HANDLE m_running;
};

// A box on a worker thread disables its owner without waiting for the
// owner's thread, which may itself be waiting (without taking messages) for
// the worker; the owner takes the state when its thread runs its messages.
TEST_F(Kit, ABoxOnAWorkerNeverWaitsForItsOwnersThread) {
    OwnerWindow owner;
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<SignallingBox*> box{nullptr};
    std::atomic<int> result{-1};
    std::thread worker([&] {
        SignallingBox b(running);
        b.Create(owner.Handle(), L"box", kStyle, 0, 0, 0, 0, 0);
        PostMessageW(b.GetHWND(), SignallingBox::kRunning, 0, 0);
        box = &b;
        result = b.ShowModal();
    });
    // This thread takes no message while it waits.
    const DWORD waited = WaitForSingleObject(running, 3000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the box's loop waited for the owner's thread";
    ASSERT_TRUE(PumpUntil([&] { return box.load() != nullptr && !IsWindowEnabled(owner.Handle()); }));
    box.load()->Close(1);
    ASSERT_TRUE(PumpUntil([&] { return result.load() >= 0 && IsWindowEnabled(owner.Handle()); }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    // The kit's message that hands an owner its state, from elsewhere, changes nothing.
    PostMessageW(owner.Handle(), RegisterWindowMessageW(L"pym_uikit_owner_state"), 0, 0);
    Pump(50);
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    CloseHandle(running);
}

// The main thread waiting for a worker runs what the worker sends to it
// (here a call onto a window of the main thread) and leaves posted
// messages for its loop.
TEST_F(Kit, WaitingForAWorkerRunsWhatItSends) {
    SkinWindow window(L"pym_test_waits", L"messagebox.xml");
    ASSERT_NE(window.Create(nullptr, L"waits", kStyle, 0, 0, 0, 0, 0), nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostMessageW(window.GetHWND(), WM_APP + 3, 0, 0);
    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        answered = window.CallOnWindowThread([&] { ranOn = GetCurrentThreadId(); }, 5000);
        SetEvent(done);
    });
    EXPECT_TRUE(uikit::WaitHandlingSentMessages(done, 5000));
    worker.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
    EXPECT_TRUE(window.customMessages.empty()) << "a posted message ran inside the wait";
    Pump(50);
    EXPECT_EQ(window.customMessages, std::vector<UINT>{WM_APP + 3});
    ResetEvent(done);
    EXPECT_FALSE(uikit::WaitHandlingSentMessages(done, 50));
    CloseHandle(done);
}

TEST_F(Kit, CallsReachTheWindowsThread) {
    SkinWindow window(L"pym_test_calls", L"messagebox.xml");
    window.Create(nullptr, L"calls", kStyle, 0, 0, 0, 0, 0);
    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> answered{false};
    std::thread other([&] { answered = window.CallOnWindowThread([&] { ranOn = GetCurrentThreadId(); }, 5000); });
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
    other.join();
    EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
    DestroyWindow(window.GetHWND());
    EXPECT_FALSE(window.CallOnWindowThread([] {}, 100));
}

// A call whose caller gave up waiting never runs afterwards (its captures are
// gone by then), and the call message sent from elsewhere runs nothing.
TEST_F(Kit, CallsThatTimedOutNeverRunLate) {
    SkinWindow window(L"pym_test_calls", L"messagebox.xml");
    window.Create(nullptr, L"calls", kStyle, 0, 0, 0, 0, 0);
    std::atomic<bool> returned{false}, answered{true}, ranLate{false};
    std::thread other([&] {
        answered = window.CallOnWindowThread([&] { ranLate = returned.load(); }, 100);
        returned = true;
    });
    Sleep(400);  // the window's thread is busy
    other.join();
    EXPECT_FALSE(answered.load());
    Pump(200);
    EXPECT_FALSE(ranLate.load()) << "the call ran after its caller had returned";

    // A call still running when the time is up: its caller waits for its end.
    returned = false;
    ranLate = false;
    std::thread slow([&] {
        answered = window.CallOnWindowThread(
            [&] {
                Sleep(300);
                ranLate = returned.load();
            },
            100);
        returned = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    slow.join();
    EXPECT_TRUE(answered.load()) << "it ran";
    EXPECT_FALSE(ranLate.load()) << "the call ran after its caller had returned";

    // The waiting caller still takes what the call sends to its thread.
    returned = false;
    std::thread sending([&] {
        SkinWindow callers(L"pym_test_calls", L"messagebox.xml");
        callers.Create(nullptr, L"caller", kStyle, 0, 0, 0, 0, 0);
        const HWND target = callers.GetHWND();
        answered = window.CallOnWindowThread(
            [&] {
                Sleep(200);
                SendMessageW(target, WM_NULL, 0, 0);
            },
            50);
        returned = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    sending.join();
    EXPECT_TRUE(answered.load());

    const UINT callMessage = RegisterWindowMessageW(L"pym_uikit_call");
    EXPECT_EQ(SendMessageW(window.GetHWND(), callMessage, 0, 0x10), 0) << "no address is called";
}

TEST_F(Kit, KitLogHasTheWindowsLinesAndOneLogger) {
    SkinWindow first(L"pym_test_log", L"mask.xml");
    first.Create(nullptr, L"log", kStyle, 0, 0, 0, 0, 0);
    EXPECT_NE(first.FindControl(L"lay_main"), nullptr);
    kitlog::KitLog* logger = kitlog::KitLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(logger->BackupThreadRunning());
    DWORD workerId = 0;
    std::thread worker([&] {
        workerId = GetCurrentThreadId();
        SkinWindow second(L"pym_test_log", L"messagebox.xml");
        second.Create(nullptr, L"log", kStyle, 0, 0, 0, 0, 0);
    });
    worker.join();
    SkinWindow third(L"pym_test_log", L"redeembox.xml");
    third.Create(nullptr, L"log", kStyle, 0, 0, 0, 0, 0);
    EXPECT_EQ(kitlog::KitLogger(), logger) << "three windows, one logger";
    EXPECT_EQ(logger->CurrentFile(), WideToAcp(GetTempDir() + L"qvduilib.log"));
    const std::string text = testing_support::ReadFileBytes(GetTempDir() + L"qvduilib.log");
    const std::string me = std::to_string(GetCurrentThreadId()), other = std::to_string(workerId);
    for (const std::string& line :
         {"[INFO] " + me + " - OnCreate 1\r\n", "[INFO] " + me + " - OnCreate 3\r\n",
          "[INFO] " + me + " - CDialogBuilder::Create:mask.xml, \r\n", "[INFO] " + other + " - OnCreate 1\r\n",
          "[INFO] " + other + " - CDialogBuilder::Create:messagebox.xml, \r\n",
          "[INFO] " + me + " - CDialogBuilder::Create 9\r\n",
          "[INFO] " + me + " - CStdStringPtrMap::Find: lay_main, VerticalLayout\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// Each run of a program that opened a window leaves a dated copy and an empty log.
TEST(KitLogProgram, EveryExitRotatesTheLog) {
    testing_support::ScratchDir temp;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The kit's own test program: one window created, painted and closed.
    const std::wstring program = GetParentFolder(self) + L"uikit_first_frame.exe";
    // The child's environment: ours with TMP and TEMP pointing at the scratch folder.
    std::wstring environment;
    for (const std::wstring& pair : {L"TMP=" + temp.Path(), L"TEMP=" + temp.Path()}) environment += pair + L'\0';
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"TMP=", 4) != 0 && _wcsnicmp(p, L"TEMP=", 5) != 0) environment += std::wstring(p) + L'\0';
    }
    FreeEnvironmentStringsW(block);
    environment += L'\0';
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(testing_support::RunProgram(L"\"" + program + L"\"", &environment[0], 60000), 0);
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[32];
    swprintf(date, 32, L".%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    const std::wstring log = temp.Path() + L"qvduilib.log";
    EXPECT_EQ(testing_support::ReadFileBytes(log), "");
    EXPECT_TRUE(sys::PathExists(log));
    const std::string first = testing_support::ReadFileBytes(log + date);
    const std::string second = testing_support::ReadFileBytes(log + date + L".1");
    EXPECT_NE(first.find(" - OnCreate 1\r\n"), std::string::npos);
    EXPECT_NE(second.find(" - CDialogBuilder::Create:skin.xml, \r\n"), std::string::npos);
}

}  // namespace
