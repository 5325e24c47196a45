// The kit's windows under Wine: every skin built into a real window and held
// to its table, clicks through the kit's own hit test, control and window
// timers, modal results from the main thread, a worker thread and nested
// boxes, the owner's enabled state, the mask following its owner, layered
// alpha, pictures through GDI+, the probe in-process, and the kit log.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/mask_wnd.h"
#include "app/message_box_wnd.h"
#include "foundation/kit_log.h"
#include "foundation/path.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/probe/probe.h"
#include "uikit/skin_tables.h"
#include "uikit/skin_window.h"

namespace {

using uikit::Control;
using uikit::Rect;
using uikit_test::PumpUntil;
using uikit_test::SkinWindow;

constexpr DWORD kStyle = 0x80B;

// Messages of this thread for `ms`.
void Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

// A press and release at a control's centre, posted as the system would.
bool PostClick(uikit::Window& window, const wchar_t* name) {
    Control* control = window.FindControl(name);
    if (control == nullptr) return false;
    window.Manager().LayoutIfDue();
    const uikit::Point c = control->GetPos().Centre();
    const LPARAM at = MAKELPARAM(c.x, c.y);
    PostMessageW(window.GetHWND(), WM_MOUSEMOVE, 0, at);
    PostMessageW(window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window.GetHWND(), WM_LBUTTONUP, 0, at);
    return true;
}

struct Kit : testing::Test {
    static void SetUpTestSuite() {
        uikit::InitKit(GetModuleHandleW(nullptr));
        ASSERT_TRUE(uikit::LoadSkinArchive(GetModuleHandleW(nullptr), 133));
    }
};

// An owner for the boxes: a plain kit window.
struct Owner {
    Owner() {
        window.Create(nullptr, L"owner", kStyle, 0, 100, 100, 0, 0);
        window.ShowWindow(true, false);
    }
    HWND Handle() const { return window.GetHWND(); }
    SkinWindow window{L"pym_test_owner", L"selectfolder.xml"};
};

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

TEST_F(Kit, BoxesAreDraggedByTheirBackgroundOnly) {
    CMessageBoxWnd box(nullptr, L"Warning", 1, L"Text", L"OK", L"Cancel");
    SetWindowPos(box.GetHWND(), nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CMaskWnd mask;
    mask.Create(nullptr, L"pym_mask", kStyle, 0, 0, 0, 640, 300);
    SetWindowPos(mask.GetHWND(), nullptr, 300, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    struct Case {
        HWND window;
        int x, y;
        LRESULT expected;
    };
    const Case cases[] = {
        {box.GetHWND(), 50 + 5, 60 + 150, HTCAPTION},     {box.GetHWND(), 50 + 120, 60 + 120, HTCAPTION},
        {box.GetHWND(), 50 + 226, 60 + 17, HTCLIENT},     {box.GetHWND(), 50 + 120, 60 + 200, HTCLIENT},
        {mask.GetHWND(), 300 + 300, 60 + 200, HTCAPTION}, {mask.GetHWND(), 300 + 588, 60 + 16, HTCLIENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageW(c.window, WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y)), c.expected) << c.x << "," << c.y;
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

// Counts the killfocus notifications it gets, outside itself.
class FocusCounter : public SkinWindow {
public:
    explicit FocusCounter(int* count) : SkinWindow(L"pym_redeembox", L"redeembox.xml") {
        MapNotify(uikit::kNotifyKillFocus, [count](uikit::Notification&) { ++*count; });
    }
};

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

    Owner owner;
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

// How a box was ended, and the result its modal loop returns.
TEST_F(Kit, MessageBoxResults) {
    Owner owner;
    struct Case {
        const char* what;
        std::function<void(CMessageBoxWnd&)> end;
        int result;
    };
    const Case cases[] = {
        {"OK button", [](CMessageBoxWnd& b) { PostClick(b, L"btn_ok"); }, 1},
        {"cancel button", [](CMessageBoxWnd& b) { PostClick(b, L"btn_cancel"); }, 2},
        {"its own close button", [](CMessageBoxWnd& b) { PostClick(b, L"btn_close"); }, 8},
        {"closed by the system", [](CMessageBoxWnd& b) { PostMessageW(b.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0); }, 0},
        {"WM_CLOSE from outside", [](CMessageBoxWnd& b) { PostMessageW(b.GetHWND(), WM_CLOSE, 0, 0); }, 0},
        {"Escape and Return do not close it",
         [](CMessageBoxWnd& b) {
             for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
                 PostMessageW(b.GetHWND(), WM_KEYDOWN, key, 0);
                 PostMessageW(b.GetHWND(), WM_KEYUP, key, 0);
             }
             PostClick(b, L"btn_close");
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageBoxWnd box(owner.Handle(), L"Warning", 1, L"Are you sure?", L"OK", L"Cancel");
        box.CenterWindow();
        c.end(box);
        EXPECT_EQ(box.ShowModal(), c.result);
        EXPECT_FALSE(IsWindow(box.GetHWND()));
        EXPECT_TRUE(IsWindowEnabled(owner.Handle())) << "the owner is enabled again";
    }
    // An owner that was disabled before stays disabled.
    EnableWindow(owner.Handle(), FALSE);
    CMessageBoxWnd box(owner.Handle(), L"", 0, L"Text", L"OK", L"");
    PostClick(box, L"btn_ok");
    EXPECT_EQ(box.ShowModal(), 1);
    EXPECT_FALSE(IsWindowEnabled(owner.Handle()));
    EnableWindow(owner.Handle(), TRUE);
}

TEST_F(Kit, MessageBoxOnAWorkerThread) {
    Owner owner;
    std::atomic<int> result{-1};
    std::atomic<HWND> boxWindow{nullptr};
    std::atomic<bool> ownerDisabledMeanwhile{false};
    std::thread worker([&] {
        CMessageBoxWnd box(owner.Handle(), L"Error", 2, L"Not enough disk space.", L"Clean Disk", L"");
        boxWindow = box.GetHWND();
        PostClick(box, L"btn_ok");
        result = box.ShowModal();
    });
    // The owner's thread keeps its messages flowing meanwhile.
    EXPECT_TRUE(PumpUntil([&] {
        if (boxWindow.load() != nullptr && IsWindow(boxWindow.load()) && !IsWindowEnabled(owner.Handle())) {
            ownerDisabledMeanwhile = true;
        }
        return result.load() >= 0;
    }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

// A box opened from a box: the inner one disables the outer one, and each
// loop returns its own result.
TEST_F(Kit, NestedBoxes) {
    Owner owner;
    CMessageBoxWnd outer(owner.Handle(), L"Warning", 1, L"Outer", L"OK", L"Cancel");
    static CMessageBoxWnd* s_outer;
    static CMessageBoxWnd* s_innerBox;
    static int s_inner;
    static bool s_outerDisabled;
    s_outer = &outer;
    s_inner = -1;
    s_outerDisabled = false;
    struct Inner {
        // Inside the outer box's loop: the inner box.
        static void CALLBACK Run(HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            CMessageBoxWnd inner(s_outer->GetHWND(), L"", 0, L"Inner", L"OK", L"");
            s_innerBox = &inner;
            SetTimer(nullptr, 0, 50, Check);
            s_inner = inner.ShowModal();
            PostClick(*s_outer, L"btn_cancel");
        }
        // Inside the inner box's loop.
        static void CALLBACK Check(HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            s_outerDisabled = IsWindowEnabled(s_outer->GetHWND()) == FALSE;
            PostClick(*s_innerBox, L"btn_ok");
        }
    };
    SetTimer(nullptr, 0, 50, Inner::Run);
    EXPECT_EQ(outer.ShowModal(), 2);
    EXPECT_EQ(s_inner, 1);
    EXPECT_TRUE(s_outerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

// Boxes of two threads on one owner: it is enabled again only when both are gone.
TEST_F(Kit, BoxesOfTwoThreadsShareTheirOwner) {
    Owner owner;
    HANDLE closeFirst = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> open{0}, done{0};
    auto run = [&](bool first) {
        CMessageBoxWnd box(owner.Handle(), L"", 1, first ? L"First" : L"Second", L"OK", L"");
        ++open;
        if (first) {
            // Closes once the other box is up.
            std::thread([&, hwnd = box.GetHWND()] {
                WaitForSingleObject(closeFirst, 10000);
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }).detach();
        }
        box.ShowModal();
        ++done;
    };
    std::thread a(run, true);
    std::thread b(run, false);
    ASSERT_TRUE(PumpUntil([&] { return open.load() == 2 && !IsWindowEnabled(owner.Handle()); }));
    Pump(100);
    SetEvent(closeFirst);
    ASSERT_TRUE(PumpUntil([&] { return done.load() == 1; }));
    Pump(100);
    EXPECT_FALSE(IsWindowEnabled(owner.Handle())) << "the second box still runs";
    for (HWND hwnd : uikit::LiveWindows()) {
        wchar_t cls[64] = {};
        GetClassNameW(hwnd, cls, 64);
        if (wcscmp(cls, L"pym_messagebox") == 0) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return done.load() == 2; }));
    a.join();
    b.join();
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    CloseHandle(closeFirst);
}

TEST_F(Kit, ProbeDumpsClicksAndAnswersTheNextBox) {
    ASSERT_TRUE(uikit_probe::StartProbe());
    Owner owner;
    // The next box, on a worker thread, is answered without a click.
    EXPECT_EQ(uikit_probe::HandleCommand("answer 8"), R"({"answer":8})");
    std::atomic<int> result{-1};
    std::thread worker([&] {
        CMessageBoxWnd box(owner.Handle(), L"", 1, L"Answered by the probe", L"OK", L"Cancel");
        result = box.ShowModal();
    });
    EXPECT_TRUE(PumpUntil([&] { return result.load() >= 0; }));
    worker.join();
    EXPECT_EQ(result.load(), 8);

    // A click by name while the box's loop runs on the main thread.
    CMessageBoxWnd box(owner.Handle(), L"Probe", 0, L"Click me", L"OK", L"Cancel");
    std::thread prober([] {
        Sleep(100);
        uikit_probe::HandleCommand("click pym_messagebox btn_cancel");
    });
    EXPECT_EQ(box.ShowModal(), 2);
    prober.join();

    CMessageBoxWnd shown(owner.Handle(), L"Dump", 1, L"Dumped", L"OK", L"");
    shown.ShowWindow(true, false);
    std::string dump;
    std::thread reader([&] { dump = uikit_probe::HandleCommand("dump"); });
    ASSERT_TRUE(PumpUntil([&] { return !dump.empty(); }));
    reader.join();
    const nlohmann::json parsed = nlohmann::json::parse(dump);
    bool seen = false;
    for (const auto& w : parsed["windows"]) {
        if (w["class"] != "pym_messagebox") continue;
        seen = true;
        EXPECT_TRUE(w["answered"].get<bool>());
        std::map<std::string, nlohmann::json> byName;
        for (const auto& c : w["controls"]) byName[c["name"].get<std::string>()] = c;
        EXPECT_EQ(byName["lbl_title"]["text"], "Dump");
        EXPECT_EQ(byName["btn_ok"]["rect"], nlohmann::json::array({24, 192, 224, 224}));
        EXPECT_EQ(byName["btn_cancel"]["visible"], false);
        EXPECT_EQ(byName["edit_content"]["enabled"], false);
        EXPECT_EQ(byName["edit_content"]["class"], "RichEdit");
    }
    EXPECT_TRUE(seen);
    EXPECT_NE(uikit_probe::HandleCommand("click pym_messagebox no_such").find("error"), std::string::npos);
    EXPECT_NE(uikit_probe::HandleCommand("click pym_messagebox btn_cancel").find("not shown"), std::string::npos);
    EXPECT_NE(uikit_probe::HandleCommand("launch calc").find("unknown"), std::string::npos);
}

// A main window of the test, which moves its mask along as the main window does.
class MainWithMask : public SkinWindow {
public:
    MainWithMask() : SkinWindow(L"pym_test_main", L"skin.xml") {}
    CMaskWnd* mask = nullptr;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_MOVE && mask != nullptr && mask->GetHWND() != nullptr) {
            RECT r;
            GetWindowRect(GetHWND(), &r);
            SetWindowPos(mask->GetHWND(), GetHWND(), r.left, r.top, 0, 0, SWP_NOSIZE);
            return 0;
        }
        return SkinWindow::HandleMessage(message, wParam, lParam);
    }
};

POINT TopLeft(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return {r.left, r.top};
}

TEST_F(Kit, MaskFollowsTheMainWindowAndTheMainWindowFollowsTheMask) {
    MainWithMask main;
    ASSERT_NE(main.Create(nullptr, L"main", kStyle, 0, 40, 40, 500, 400), nullptr);
    main.ShowWindow(true, false);
    CMaskWnd mask;
    const POINT at = TopLeft(main.GetHWND());
    ASSERT_NE(mask.Create(main.GetHWND(), L"pym_mask", kStyle, 0, at.x, at.y, 640, 300), nullptr);
    mask.SetOwnerWindow(main.GetHWND());
    main.mask = &mask;
    mask.FindControl(L"btn_minimal")->SetFixedXY({568, 4});
    mask.FindControl(L"btn_close")->SetVisible(false);
    mask.ShowWindow(true, false);
    RECT r;
    GetClientRect(mask.GetHWND(), &r);
    EXPECT_EQ(r.right, 600);
    EXPECT_EQ(r.bottom, 330);
    EXPECT_EQ(GetWindow(mask.GetHWND(), GW_OWNER), main.GetHWND());

    SetWindowPos(main.GetHWND(), nullptr, at.x + 10, at.y + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump(100);
    EXPECT_EQ(TopLeft(mask.GetHWND()).x, at.x + 10);
    EXPECT_EQ(TopLeft(mask.GetHWND()).y, at.y + 20);
    SetWindowPos(mask.GetHWND(), nullptr, at.x + 50, at.y + 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump(100);
    EXPECT_EQ(TopLeft(main.GetHWND()).x, at.x + 50) << "dragging the mask drags the main window";
    EXPECT_EQ(TopLeft(main.GetHWND()).y, at.y + 5);

    // Its buttons talk to the owner, synchronously.
    PostClick(mask, L"btn_minimal");
    Pump(200);
    EXPECT_EQ(main.customMessages, std::vector<UINT>{WM_MINIMIZE_TRAY});
    mask.FindControl(L"btn_close")->SetVisible(true);
    mask.FindControl(L"btn_close")->SetFixedXY({540, 4});  // the skin keeps it outside the mask
    PostClick(mask, L"btn_close");
    Pump(200);
    EXPECT_EQ(main.customMessages, (std::vector<UINT>{WM_MINIMIZE_TRAY, WM_APPLY_FINISH}));

    // The bubble: shown with its text, hidden by its cross or by timer 1.
    EXPECT_FALSE(mask.FindControl(L"lbl_tips_bkg")->IsVisible());
    mask.PopRedeemTips(u8"Failed to obtain free member benefits, please contact customer service!");
    for (const wchar_t* name : {L"lbl_tips_bkg", L"lbl_tips", L"btn_close_tip"}) {
        EXPECT_TRUE(mask.FindControl(name)->IsVisible()) << WideToUtf8(name);
    }
    EXPECT_NE(mask.FindControl(L"lbl_tips")->GetTextFormat() & uikit::kWordBreak, 0u);
    PostClick(mask, L"btn_close_tip");
    Pump(200);
    EXPECT_FALSE(mask.FindControl(L"lbl_tips_bkg")->IsVisible());
    mask.PopRedeemTips("Again");
    SendMessageW(mask.GetHWND(), WM_TIMER, 1, 0);
    EXPECT_FALSE(mask.FindControl(L"lbl_tips")->IsVisible()) << "timer 1 hides the bubble";

    // Layered pixels: nothing fully transparent (the pointer finds the mask
    // everywhere), the bubble opaque, and what the text changed opaque after
    // the repair (GDI leaves it at alpha 0).
    mask.PopRedeemTips("Failed to obtain free member benefits!");
    mask.PaintNow();
    uikit::Size size;
    const std::vector<uint32_t> pixels = mask.BackBuffer(&size);
    ASSERT_EQ(size.cx, 600);
    ASSERT_EQ(pixels.size(), 600u * 330u);
    const auto at_ = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 600 + x]; };
    EXPECT_EQ(at_(300, 200) >> 24, 1u);
    EXPECT_EQ(at_(100, 50) >> 24, 255u);
    size_t transparent = 0;
    for (uint32_t p : pixels) transparent += (p >> 24) == 0;
    EXPECT_EQ(transparent, 0u);
    mask.FindControl(L"lbl_tips")->SetText(L"");
    mask.PaintNow();
    const std::vector<uint32_t> withoutText = mask.BackBuffer(&size);
    size_t text = 0, faint = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == withoutText[i]) continue;
        ++text;
        if ((pixels[i] >> 24) != 255) ++faint;
    }
    EXPECT_EQ(faint, 0u) << "every pixel of the text is opaque";
    EXPECT_GT(text, 100u) << "the tip's text is drawn, opaque";
}

TEST_F(Kit, PicturesThroughGdiPlusAndOpaqueBoxes) {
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

    // A box on the screen is opaque everywhere: no pixel shows black.
    CMessageBoxWnd box(nullptr, L"Reminder", 0, L"Sent. Thank you for your feedback.", L"OK", L"");
    box.ShowWindow(true, false);
    box.PaintNow();
    uikit::Size size;
    const std::vector<uint32_t> pixels = box.BackBuffer(&size);
    ASSERT_EQ(size.cx, 248);
    size_t notOpaque = 0;
    for (uint32_t p : pixels) notOpaque += (p >> 24) != 255;
    EXPECT_EQ(notOpaque, 0u);
    EXPECT_NE(uikit::FirstFrameCounter(), 0);
}

// The texts of the boxes fit their controls, measured with the real fonts.
TEST_F(Kit, BoxTextsFitTheirControls) {
    const struct {
        int kind;
        const wchar_t *title, *content;
    } boxes[] = {
        {1, L"Warning", L"Are you sure to cancel the process? If so, the installation will be stopped."},
        {3, L"Keep your free member benefits",
         L"An account will be automatically created for you if you do not have one registered. The account "
         L"password will be sent to you by email."},
        {2, L"Error",
         L"There is not enough disk space avaliable to install the product. Please change install "
         L"location or clean the disk. There is not enough disk space avaliable to install the product."},
    };
    for (const auto& b : boxes) {
        CMessageBoxWnd box(nullptr, b.title, b.kind, b.content, L"OK", L"Cancel");
        uikit::PaintManager& pm = box.Manager();
        pm.LayoutIfDue();
        for (const wchar_t* name : {L"lbl_title", L"edit_content"}) {
            Control* c = pm.FindControl(name);
            const uikit::Size text = pm.MeasureText(c->GetFont(), c->GetText(), c->GetPos().Width(), uikit::kWordBreak);
            EXPECT_LE(text.cy, c->GetPos().Height()) << WideToUtf8(name) << " of kind " << b.kind;
            EXPECT_LE(text.cx, c->GetPos().Width()) << WideToUtf8(name);
        }
        RECT client;
        GetClientRect(box.GetHWND(), &client);
        EXPECT_GE(client.bottom, pm.FindControl(L"btn_cancel")->GetPos().bottom + 32);
    }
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
    const std::wstring gallery = GetParentFolder(self) + L"uikit_gallery.exe";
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
        std::wstring commandLine = L"\"" + gallery + L"\" once";
        STARTUPINFOW startup = {sizeof(startup)};
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(CreateProcessW(gallery.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, &environment[0], nullptr, &startup, &info));
        ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(info.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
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
