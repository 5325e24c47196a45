// The mask and the message box under Wine: hit tests that drag them by
// their background, the box's modal results (main thread, a worker thread,
// nested boxes, boxes of two threads on one owner, the probe's answers and
// clicks), the mask following its owner and its bubble, the layered mask's
// pixels, opaque boxes and texts that fit; the e-mail box's checks and
// results, the privacy box's texts laid out in the real fonts.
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
#include "app/privacy_box_wnd.h"
#include "app/redeem_box_wnd.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/probe/probe.h"
#include "uikit/skin_window.h"
#include "uikit/window_test_fixture.h"
#include "uikit/window_test_util.h"

namespace {

// The window tests' helpers: pumping, posted clicks, owners, skin windows.
using namespace uikit_test;
using uikit::Control;
using Kit = KitWindowTest;

constexpr DWORD kStyle = 0x80B;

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

// How a box was ended, and the result its modal loop returns.
TEST_F(Kit, MessageBoxResults) {
    OwnerWindow owner;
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
    OwnerWindow owner;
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
    OwnerWindow owner;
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
    OwnerWindow owner;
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
    OwnerWindow owner;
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
    // The system commands that reached it (it closes on none of them).
    std::vector<WPARAM> sysCommands;

protected:
    LRESULT OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& handled) override {
        sysCommands.push_back(wParam & 0xFFF0);
        handled = (wParam & 0xFFF0) == SC_CLOSE;
        return 0;
    }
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

// A box on the screen is opaque everywhere: no pixel shows black.
// The mask is the active window during the download: the system's close
// (Alt+F4, or SC_CLOSE with the low bits the system may set) goes to the
// main window, and the mask stays.
TEST_F(Kit, TheSystemsCloseOnTheMaskGoesToTheMainWindow) {
    MainWithMask main;
    ASSERT_NE(main.Create(nullptr, L"main", kStyle, 0, 40, 40, 500, 400), nullptr);
    main.ShowWindow(true, false);
    CMaskWnd mask;
    ASSERT_NE(mask.Create(main.GetHWND(), L"pym_mask", kStyle, 0, 40, 40, 640, 300), nullptr);
    mask.SetOwnerWindow(main.GetHWND());
    mask.ShowWindow(true, true);
    const LPARAM altF4 = 0x20000000 | (0x3E << 16) | 1;  // F4's scan code, Alt held
    PostMessageW(mask.GetHWND(), WM_SYSKEYDOWN, VK_F4, altF4);
    PostMessageW(mask.GetHWND(), WM_SYSKEYUP, VK_F4, altF4 | 0xC0000000);
    PostMessageW(mask.GetHWND(), WM_SYSCOMMAND, SC_CLOSE | 0x2, 0);
    ASSERT_TRUE(PumpUntil([&] { return main.sysCommands.size() >= 2; }));
    EXPECT_TRUE(IsWindow(mask.GetHWND())) << "the mask is not destroyed";
    EXPECT_TRUE(IsWindowVisible(mask.GetHWND()));
    EXPECT_EQ(main.sysCommands, (std::vector<WPARAM>{SC_CLOSE, SC_CLOSE}));
}

// A tip asked for after the mask's window is gone shows nothing and starts
// no timer (one without a window would be the thread's, never killed).
TEST_F(Kit, ATipAfterTheMaskIsGoneShowsNothing) {
    testing_support::LogCapture log;
    CMaskWnd mask;
    ASSERT_NE(mask.Create(nullptr, L"pym_mask", kStyle, 0, 0, 0, 640, 300), nullptr);
    DestroyWindow(mask.GetHWND());
    ASSERT_EQ(mask.GetHWND(), nullptr);
    mask.PopRedeemTips("Failed to obtain free member benefits!");
    EXPECT_FALSE(mask.FindControl(L"lbl_tips")->IsVisible());
    EXPECT_NE(log.Text().find("[INFO] PopRedeemTips error , the mask window is gone"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("PopRedeemTips width"), std::string::npos);
}

TEST_F(Kit, AMessageBoxIsOpaqueEverywhere) {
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

// The e-mail box: a wrong address shows its error and keeps the box open;
// a valid one goes through the agreement (asked only when not yet given)
// and is stored only when the box closes with 1.
TEST_F(Kit, RedeemBoxChecksTheAddressAndAsksForTheAgreement) {
    const struct {
        const char* name;
        const wchar_t* address;
        bool agreed;
        int agreement;  // what the privacy box answers
        int result;
        const wchar_t* error;  // the error line shown, null: none
        std::string stored;
        int asked;
    } cases[] = {
        {"empty", L"", true, 1, 2, L"enter one", "", 0},
        {"malformed", L"first.last@example.test", true, 1, 2, L"enter a correct one", "", 0},
        {"too long", L"abcdefghijabcdefghijabcdefghijabcdefghij@example.test", true, 1, 2, L"too long", "", 0},
        {"agreed before", L"user@example.test", true, 2, 1, nullptr, "user@example.test", 0},
        {"agreed in the box", L"user@example.test", false, 1, 1, nullptr, "user@example.test", 1},
        {"agreement refused", L"user@example.test", false, 2, 2, nullptr, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RedeemApi offer;
        int asked = 0;
        CRedeemBoxWnd box(
            offer, [&] { return c.agreed; },
            [&] {
                ++asked;
                return c.agreement;
            },
            nullptr, L"", L"Leave your e-mail.", L"Continue", L"Give up");
        box.SetTexts(L"enter one", L"enter a correct one", L"too long", L"Email", L"The tip.");
        ASSERT_NE(box.GetHWND(), nullptr);
        box.FindControl(L"edit_email")->SetText(c.address);
        PostClick(box, L"btn_ok");
        if (c.error != nullptr) PostClick(box, L"btn_cancel");  // the box stayed open
        EXPECT_EQ(box.ShowModal(), c.result);
        Control* error = box.FindControl(L"lbl_error_tip");
        EXPECT_EQ(error->IsVisible(), c.error != nullptr);
        EXPECT_NE(box.FindControl(L"lbl_tip")->IsVisible(), c.error != nullptr);
        if (c.error != nullptr) {
            EXPECT_EQ(WideToUtf8(error->GetText()), WideToUtf8(c.error));
        }
        EXPECT_EQ(offer.GetEmail(), c.stored);
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(box.FindControl(L"btn_close")->IsVisible());
        EXPECT_EQ(box.FindControl(L"edit_email")->GetText(), c.address);
    }
}

// The privacy box with long texts (a German title and tail) in the real
// fonts: each text gets the lines it wraps to, so nothing is cut, and the
// buttons sit below the last text inside the window.
TEST_F(Kit, PrivacyBoxTextsGetTheLinesTheyWrapTo) {
    LangMgr lang;
    ASSERT_TRUE(lang.loadLangXMLFromBytes(
        "<Lang><item name=\"privacy_wnd_privacy\">Datenschutzerkl\xC3\xA4rung</item>"
        "<item name=\"privacy_wnd_and\">und</item><item name=\"privacy_wnd_eula\">Lizenzvereinbarung</item>"
        "<item name=\"privacy_wnd_tip_tail\">zu, bevor Sie mit der Installation fortfahren, und lesen Sie beide "
        "sorgf\xC3\xA4ltig.</item></Lang>",
        L"Brantivo"));
    CPrivacyBoxWnd box(PrivacyDocuments(), lang, nullptr, L"Nutzungsvereinbarung und Datenschutzerkl\u00e4rung",
                       L"Um Ihre Interessen und Rechte zu sch\u00fctzen, lesen Sie bitte die folgenden Dokumente "
                       L"von Brantivo und stimmen Sie ihnen",
                       L"Zustimmen und installieren", L"Nicht zustimmen");
    ASSERT_NE(box.GetHWND(), nullptr);
    uikit::PaintManager& pm = box.Manager();
    pm.LayoutIfDue();
    const PrivacyLayout& layout = box.Layout();
    EXPECT_GE(layout.titleLines, 2);
    EXPECT_TRUE(layout.tailShown);
    for (const wchar_t* name : {L"lbl_title", L"lbl_content", L"box_lbl_tail"}) {
        Control* c = pm.FindControl(name);
        const uikit::Size text = pm.MeasureText(c->GetFont(), c->GetText(), c->GetPos().Width(), uikit::kWordBreak);
        EXPECT_LE(text.cy, c->GetPos().Height()) << WideToUtf8(name);
        EXPECT_TRUE(c->IsVisible()) << WideToUtf8(name);
    }
    for (const wchar_t* name : {L"box_btn_privacy", L"box_lbl_and", L"box_btn_eula"}) {
        Control* c = pm.FindControl(name);
        const uikit::Size text = pm.MeasureText(c->GetFont(), c->GetText(), 0, 0);
        EXPECT_LE(text.cx, c->GetPos().Width()) << WideToUtf8(name);
    }
    RECT client;
    GetClientRect(box.GetHWND(), &client);
    EXPECT_EQ(client.bottom, layout.windowHeight);
    EXPECT_GE(pm.FindControl(L"btn_agree_install")->GetPos().top, pm.FindControl(L"box_lbl_tail")->GetPos().bottom);
    EXPECT_LE(pm.FindControl(L"btn_not_agree")->GetPos().bottom, client.bottom);
    PostClick(box, L"btn_not_agree");
    EXPECT_EQ(box.ShowModal(), 2);
}

}  // namespace
