// pym_gallery: every skinned window of the program shown at once, at fixed
// places of the screen, for the screenshot checks (app/screenshots.sh) and
// for looking at them (test program, with the window-state probe).
//
//   pym_gallery boxes   the message box of each kind, the e-mail, privacy and folder boxes
//   pym_gallery main    the main window's skin over its background picture
//
// It runs until the probe's "quit" (or the windows are all closed).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/message_box_wnd.h"
#include "foundation/lang_mgr.h"
#include "uikit/controls.h"
#include "uikit/probe/probe.h"
#include "uikit/skin_window.h"
#include "uikit/window.h"

namespace {

constexpr DWORD kStyle = 0x80B;

void Place(uikit::Window& window, int x, int y) {
    SetWindowPos(window.GetHWND(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    window.ShowWindow(true, false);
}

std::unique_ptr<uikit_test::SkinWindow> Skin(const wchar_t* cls, const wchar_t* skin) {
    auto window = std::make_unique<uikit_test::SkinWindow>(cls, skin);
    window->Create(nullptr, cls, kStyle, 0, 0, 0, 0, 0);
    return window;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    const std::wstring scene = commandLine != nullptr ? commandLine : L"";
    uikit::InitKit(instance);
    if (!uikit::LoadSkinArchive(instance, 133)) return 3;
    LangMgr lang;
    lang.loadLangXML(L"Brantivo");
    const auto text = [&lang](const wchar_t* key) { return lang.GetString(key); };

    std::vector<std::unique_ptr<uikit::Window>> windows;
    if (scene == L"main") {
        auto main = Skin(L"pym_gallery_main", L"skin.xml");
        Place(*main, 8, 8);
        windows.push_back(std::move(main));
    } else {
        struct Box {
            const wchar_t* name;
            int kind;
            const wchar_t *title, *content, *ok, *cancel;
        };
        const Box boxes[] = {
            {L"information", 0, L"information", L"reported_tip", L"ok", nullptr},
            {L"warning", 1, L"warning", L"tipmsg_close", L"ok", L"cancel"},
            {L"offer", 3, nullptr, L"redeem_tip", L"continue_to_install", L"give_up"},
            {L"error", 2, L"error", L"errmsg_pathnoexist", L"ok", nullptr},
        };
        int x = 8;
        for (const Box& b : boxes) {
            const std::wstring title = b.title != nullptr ? text(b.title) : L"Keep your free member benefits";
            auto box = std::make_unique<CMessageBoxWnd>(nullptr, title, b.kind, text(b.content), text(b.ok),
                                                        b.cancel != nullptr ? text(b.cancel) : std::wstring());
            SetWindowTextW(box->GetHWND(), b.name);  // the probe tells them apart by it
            Place(*box, x, 8);
            x += 256;
            windows.push_back(std::move(box));
        }
        // The e-mail and privacy boxes with their texts (their own logic lays them out later).
        auto redeem = Skin(L"pym_redeembox", L"redeembox.xml");
        redeem->FindControl(L"lbl_content")->SetText(text(L"redeem_tip"));
        redeem->FindControl(L"btn_ok")->SetText(text(L"continue_to_install"));
        redeem->FindControl(L"btn_cancel")->SetText(text(L"give_up"));
        static_cast<uikit::EditControl*>(redeem->FindControl(L"edit_email"))->SetPromptText(text(L"email_address"));
        Place(*redeem, 8, 380);
        auto privacy = Skin(L"pym_privacybox", L"privacybox.xml");
        privacy->FindControl(L"lbl_title")->SetText(text(L"privacy_wnd_title"));
        privacy->FindControl(L"btn_agree_install")->SetText(text(L"privacy_wnd_agree_install"));
        privacy->FindControl(L"btn_not_agree")->SetText(text(L"privacy_wnd_not_agree"));
        Place(*privacy, 312, 380);
        auto folder = Skin(L"pym_selectfolder", L"selectfolder.xml");
        Place(*folder, 576, 380);
        windows.push_back(std::move(redeem));
        windows.push_back(std::move(privacy));
        windows.push_back(std::move(folder));
    }
    // Every window on the screen before the probe answers, so a shot taken
    // as soon as a window is found shows it painted.
    for (const auto& window : windows) window->PaintNow();
    GdiFlush();
    uikit_probe::StartProbe();
    return uikit::MessageLoop();
}
