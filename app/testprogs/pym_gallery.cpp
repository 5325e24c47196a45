// pym_gallery: every skinned window of the program shown at once, at fixed
// places of the screen, for the screenshot checks (app/screenshots.sh) and
// for looking at them (test program, with the window-state probe).
//
//   pym_gallery boxes [LANGUAGE]   the message box of each kind, the e-mail, privacy and
//                                  folder boxes, filled as the program fills them, for a
//                                  user of that language (its display name; default: the
//                                  machine's): the offer's texts, which the server sends in
//                                  the user's language (the program's own are English)
//   pym_gallery main               the main window's skin over its background picture
//
// It runs until the probe's "quit" (or the windows are all closed).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/message_box_wnd.h"
#include "app/privacy_box_wnd.h"
#include "app/redeem_box_wnd.h"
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
    const std::wstring line = commandLine != nullptr ? commandLine : L"";
    const size_t space = line.find(L' ');
    const std::wstring scene = line.substr(0, space);
    const std::wstring language = space == std::wstring::npos ? L"" : line.substr(space + 1);
    uikit::InitKit(instance);
    if (!uikit::LoadSkinArchive(instance, 133)) return 3;
    LangMgr lang;
    lang.loadLangXML(L"Brantivo");
    if (!language.empty()) lang.SetCurLang(language);
    const bool german = lang.GetCurLang() == L"Deutsch";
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
            {L"offer", 3, nullptr, nullptr, L"continue_to_install", L"give_up"},
            {L"error", 2, L"error", L"errmsg_pathnoexist", L"ok", nullptr},
        };
        // The offer's texts come from the server, in the user's language.
        const std::wstring offerTitle =
            german ? L"Behalten Sie Ihre kostenlosen Mitgliedsvorteile" : L"Keep your free member benefits";
        const std::wstring offerText =
            german ? L"Installieren Sie jetzt und erhalten Sie einen Monat Plus mit allen Funktionen kostenlos."
                   : L"Install now and get one month of Plus with every feature for free.";
        int x = 8;
        for (const Box& b : boxes) {
            const std::wstring title = b.title != nullptr ? text(b.title) : offerTitle;
            const std::wstring content = b.content != nullptr ? text(b.content) : offerText;
            auto box = std::make_unique<CMessageBoxWnd>(nullptr, title, b.kind, content, text(b.ok),
                                                        b.cancel != nullptr ? text(b.cancel) : std::wstring());
            SetWindowTextW(box->GetHWND(), b.name);  // the probe tells them apart by it
            Place(*box, x, 8);
            x += 256;
            windows.push_back(std::move(box));
        }
        // The e-mail box of the free-benefit offer and the privacy box, as
        // the main window fills them.
        static RedeemApi offer;
        auto redeem = std::make_unique<CRedeemBoxWnd>(
            offer, [] { return true; }, [] { return 1; }, nullptr, std::wstring(), offerText,
            text(L"continue_to_install"), text(L"give_up"));
        redeem->SetTexts(text(L"please_input_email"), text(L"please_input_correct_email"), text(L"email_long_than_50"),
                         text(L"email_address"), text(L"redeem_tip"));
        Place(*redeem, 8, 380);
        auto privacy = std::make_unique<CPrivacyBoxWnd>(PrivacyDocuments(), lang, nullptr, text(L"privacy_wnd_title"),
                                                        text(L"privacy_wnd_tip"), text(L"privacy_wnd_agree_install"),
                                                        text(L"privacy_wnd_not_agree"));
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
