#include "app/pym_wnd.h"

#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/browser_view.h"
#include "app/crash_filter.h"
#include "app/message_box_wnd.h"
#include "app/privacy_box_wnd.h"
#include "app/redeem_box_wnd.h"
#include "app/web_view_control.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/simple_log.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/reporters.h"
#include "services/sensors_mgr.h"

using pym_window::CloseWay;
using pym_window::Page;

namespace {

constexpr DWORD kWindowStyle = 0x80B;
constexpr UINT kNcTestMessage = WM_APP + 1;  // 0x8001: answered 0
constexpr int kReportSlowMs = 10000;
// How long a click waits for the Prepare thread.
constexpr int kPrepareWaitMs = 500;

// The window lives after start-up has made the logger; the test stays for
// code that could run without one.
#define PYM_LOG(...)                                                 \
    do {                                                             \
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(__VA_ARGS__); \
    } while (0)

SensorsMgr& Sensors() { return SensorsMgr::Instance(); }
InstallStats& Stats() { return InstallStats::Global(); }

void ClickEvent(const char* value) { Sensors().TrackEvent("downloader_click", "button", value); }

// The text the window asks about for each of the flow's boxes.
struct FlowBox {
    const char* name;
    int type;
    const wchar_t *title, *text, *ok;
};
const FlowBox kFlowBoxes[] = {
    {"not_support_x86", 1, L"install_error", L"not_support_x86", nullptr},
    {"not_enough_disk_space", 1, L"install_error", L"not_enough_disk_space", L"clean_disk"},
    {"errmsg_pathnoexist", 2, nullptr, L"errmsg_pathnoexist", L"ok"},
};

}  // namespace

PymWnd::PymWnd(HINSTANCE instance, LangMgr& lang, PymMgr& mgr)
    : m_hInstance(instance),
      m_lang(lang),
      m_mgr(mgr),
      m_flow(mgr, lang, *this, Sensors(), Stats()),
      m_urlOpener(new script_bridge::ManagerUrlOpener(mgr)),
      m_preinstall(new PymWndPreinstall(*this, mgr, nullptr)) {
    m_trayData.cbSize = sizeof(m_trayData);
    const ProductConfig& product = m_mgr.GetProductConfig();
    m_nProductId = LeadingInt(product.ProductID);
    m_strBrand = product.ProductBrand;
    m_strProductName = product.ProductName;
    m_flow.SetThreadGuard([](const std::function<void()>& work) { CallGuarded(work); });
    m_mgr.SetNotifyHandler(&m_flow);
    MapNotify(uikit::kNotifyItemSelect, [this](uikit::Notification& n) {
        if (n.sender != cmb_language || cmb_language == nullptr) return;
        const std::wstring name = cmb_language->GetText();
        m_mgr.StoreSelectLang(name);
        m_lang.SetCurLang(name);
    });
    MapNotify(uikit::kNotifyTextChanged, [this](uikit::Notification& n) {
        if (n.sender != edit_contact || edit_contact == nullptr) return;
        std::wstring contact = edit_contact->GetText();
        btn_send_report->SetEnabled(!TrimChars(contact, L" ").empty());
    });
}

PymWnd::~PymWnd() {
    RemoveTrayIcon();
    if (m_hPause != nullptr) CloseHandle(m_hPause);
}

bool PymWnd::CreateMainWindow(const std::wstring& productName) {
    if (Create(nullptr, productName.c_str(), kWindowStyle, 0, 0, 0, 500, 400) == nullptr) {
        PYM_LOG(1, "[ERROR] create PymWnd failed! (the window or its skin)");
        return false;
    }
    if (!m_bControlsComplete) {
        // InitWindow logged the missing control.
        DestroyWindow(GetHWND());
        return false;
    }
    return true;
}

bool PymWnd::FindControls() {
    bool complete = true;
    const auto find = [this, &complete](auto*& pointer, const wchar_t* name) {
        uikit::Control* c = FindControl(name);
        using T = std::remove_reference_t<decltype(*pointer)>;
        pointer = dynamic_cast<T*>(c);
        if (pointer == nullptr) {
            PYM_LOG(1, "[ERROR] PymWnd, control %s missing from the skin!", WideToAcp(name).c_str());
            complete = false;
        }
    };
    find(lay_caption, L"lay_caption");
    find(btn_close, L"btn_close");
    find(btn_minimal, L"btn_minimal");
    find(cbx_ext_install, L"cbx_ext_install");
    find(btn_install, L"btn_install");
    find(btn_run, L"btn_run");
    find(lbl_agree, L"lbl_agree");
    find(btn_privacy, L"btn_privacy");
    find(btn_eula, L"btn_eula");
    find(lbl_tail, L"lbl_tail");
    find(btn_settings, L"btn_settings");
    find(btn_downIcon, L"btn_downIcon");
    find(btn_upIcon, L"btn_upIcon");
    find(lbl_language, L"lbl_language");
    find(lbl_install_dir, L"lbl_install_dir");
    find(lbl_folder_bk, L"lbl_folder_bk");
    find(edit_install_dir, L"edit_install_dir");
    find(btn_select_dir, L"btn_select_dir");
    find(progress_download, L"progress_download");
    find(lbl_progress_tip, L"lbl_progress_tip");
    find(lbl_progress_value, L"lbl_progress_value");
    find(lbl_wait_for_time_tip, L"lbl_wait_for_time_tip");
    find(edit_package, L"edit_package");
    find(lay_before, L"lay_before");
    find(lay_download, L"lay_download");
    find(lay_after, L"lay_after");
    find(lay_failed, L"lay_failed");
    find(lbl_title, L"lbl_title");
    find(lbl_install_failed, L"lbl_install_failed");
    find(lbl_tip1, L"lbl_tip1");
    find(lbl_tip2, L"lbl_tip2");
    find(lbl_tip3, L"lbl_tip3");
    find(lbl_tip4, L"lbl_tip4");
    find(btn_download_pkg, L"btn_download_pkg");
    find(lbl_contact, L"lbl_contact");
    find(edit_contact, L"edit_contact");
    find(edit_remark, L"edit_remark");
    find(btn_help, L"btn_help");
    find(btn_send_report, L"btn_send_report");
    find(lay_license, L"lay_license");
    find(cbx_agree, L"cbx_agree");
    find(lbl_and, L"lbl_and");
    // Tolerated when missing: the web views and the language list.
    web_banner = FindControl(L"web_banner");
    web_license = FindControl(L"web_license");
    cmb_language = dynamic_cast<uikit::Combo*>(FindControl(L"cmb_language"));
    return complete;
}

std::unique_ptr<uikit::Control> PymWnd::CreateControl(const std::wstring& className) {
    if (EqualsNoCase(className, L"WebBrowserEx")) return std::make_unique<WebViewControl>();
    return nullptr;
}

// ------------------------------------------------------------ creation

void PymWnd::InitWindow() {
    GetWindowRect(GetHWND(), &m_rcWindow);
    m_bControlsComplete = FindControls();
    if (!m_bControlsComplete) return;
    AttachWebViews();
    btn_install->SetEnabled(true);
    lbl_folder_bk->SetAttribute(L"bkimage", L"file='folder_bk.png' corner='5,5,5,5'");
    edit_install_dir->SetAttribute(L"pos", L"174,404,442,428");
    if (m_mgr.GetSelectLang().empty()) m_mgr.StoreSelectLang(m_lang.GetCurLang());
    m_lang.SetCurLang(m_mgr.GetSelectLang());
    FilterLanglist(m_mgr.GetProductConfig().Languages);
    if (cmb_language != nullptr) {
        cmb_language->SetDropBoxSize({cmb_language->GetFixedWidth(), cmb_language->GetCount() * 32 + 2});
        cmb_language->SetItemSelectedBkColor(0xFF1398F0u);
        cmb_language->SetItemHotBkColor(0xFFAFDCFAu);
    }
    LoadTexts();
    m_hTrayIcon = LoadIconW(m_hInstance, MAKEINTRESOURCEW(101));
    ShowBeforePage();
    const std::wstring path = m_mgr.GetInstallPath();
    edit_install_dir->SetText(!path.empty() ? path : m_mgr.GetProgramFilesDir());
    cbx_ext_install->Selected(!m_mgr.GetAgreeExtInstall().empty());
    PostMessageW(GetHWND(), WM_PREPARE_START, 0, 0);
    if (!m_mgr.IsFork() && !m_mgr.IsResume())
        SetTimer(web_license != nullptr ? web_license : btn_run, kLicenseTimer, 10);
    if (m_mgr.GetProductConfig().FoldBottom == L"0") ShowExtendAera(1);
    LayoutAgreeLine();
}

void PymWnd::LoadTexts() {
    const auto text = [this](const wchar_t* key) { return m_lang.GetString(key); };
    btn_install->SetText(text(L"Btn_Install"));
    btn_run->SetText(text(L"Btn_Run"));
    btn_settings->SetText(text(L"Btn_Modify"));
    lbl_install_dir->SetText(text(L"Lbl_InstallFolder"));
    m_wstrTrayTip1 = text(L"TrayIconTip1");
    m_wstrTrayTip2 = text(L"TrayIconTip2");
    m_wstrTrayTip3 = text(L"TrayIconTip3");
    lbl_language->SetText(text(L"Lbl_selectlang"));
    progress_download->SetValue(0);
    lbl_progress_tip->SetText(L"");
    lbl_progress_value->SetText(L"");
    lbl_install_failed->SetText(text(L"install_failed"));
    lbl_tip1->SetText(text(L"if_install_failed_tip"));
    lbl_tip2->SetText(text(L"check_network"));
    lbl_tip3->SetText(text(L"check_disk"));
    lbl_tip4->SetText(text(L"retry"));
    btn_download_pkg->SetText(text(L"download_pkg"));
    lbl_contact->SetText(text(L"report_contact_tip"));
    edit_contact->SetPromptText(text(L"contact_tip"));
    edit_contact->SetToolTip(text(L"contact_tip"));
    edit_remark->SetPromptText(text(L"remark_tip"));
    edit_remark->SetToolTip(text(L"remark_tip"));
    // The problem description is the user's own words: longer than a line.
    edit_remark->SetAttribute(L"maxchar", L"4000");
    btn_help->SetText(text(L"get_help"));
    btn_send_report->SetText(text(L"send_error_report"));
}

void PymWnd::FilterLanglist(const std::wstring& list) {
    std::vector<std::wstring> names;
    for (const auto& entry : m_lang.GetLangList()) names.push_back(entry.first);
    const pym_window::LanguageChoice choice =
        pym_window::FilterLanguages(names, list, m_mgr.GetSelectLang(), m_lang.GetCurLang());
    if (choice.removedCurrentIndex >= 0) PYM_LOG(3, "[INFO] FilterLanglist set: %d", choice.removedCurrentIndex);
    if (choice.currentChanged) m_lang.SetCurLang(choice.chosen);
    m_mgr.StoreSelectLang(choice.chosen);
    m_lang.SetCurLang(m_mgr.GetSelectLang());
    if (cmb_language != nullptr) {
        cmb_language->RemoveAll();
        for (const std::wstring& item : choice.items) cmb_language->AddItem(item, 32);
        if (choice.selected >= 0) {
            cmb_language->SelectItem(choice.selected, false);
            PYM_LOG(3, "[INFO] FilterLanglist select: %d", choice.selected);
        }
    }
    // The flow's start language: what the list showed when it was filled.
    m_flow.SetStartLanguage(m_lang.GetCurLang());
}

void PymWnd::LayoutAgreeLine() {
    uikit::Control* parts[] = {lbl_agree, btn_privacy, lbl_and, btn_eula, lbl_tail};
    for (uikit::Control* c : parts) c->SetAttribute(L"textcolor", L"#7a7b7f");
    lbl_agree->SetText(m_lang.GetString(L"main_privacy_tip"));
    btn_privacy->SetText(m_lang.GetString(L"privacy_wnd_privacy"));
    lbl_and->SetText(m_lang.GetString(L"privacy_wnd_and"));
    btn_eula->SetText(m_lang.GetString(L"privacy_wnd_eula"));
    lbl_tail->SetText(m_lang.GetStringOrEmpty(L"main_privacy_tip_tail"));
    const auto measure = [this](uikit::Control* c) {
        if (c->GetText().empty()) return pym_window::TextBox{};
        const uikit::Size s = Manager().MeasureText(c->GetFont(), c->GetText(), 0, 0);
        return pym_window::TextBox{s.cx, s.cy};
    };
    const pym_window::AgreeLine line = pym_window::LayoutAgreeLine(
        measure(lbl_agree), measure(btn_privacy), measure(lbl_and), measure(btn_eula), measure(lbl_tail));
    PYM_LOG(3, "[INFO] totalWidth = %d", line.total);
    PYM_LOG(3, "[INFO] firstLineWidth = %d", line.first);
    PYM_LOG(3, "[INFO] secondLineWidth = %d", line.second);
    const auto place = [](uikit::Control* c, const pym_window::PlacedBox& b) {
        c->SetFixedXY({b.x, b.y});
        c->SetFixedWidth(b.cx);
        c->SetFixedHeight(b.cy);
    };
    place(cbx_agree, line.check);
    cbx_agree->SetText(L"");
    place(lbl_agree, line.agree);
    place(btn_privacy, line.privacy);
    place(lbl_and, line.andText);
    place(btn_eula, line.eula);
    lbl_tail->SetVisible(line.tailShown);
    if (line.tailShown) place(lbl_tail, line.tail);
}

int PymWnd::GetSettingsHeight() const {
    return cbx_ext_install->IsVisible() ? pym_window::kHeightFolderWithOffer : pym_window::kHeightFolder;
}

void PymWnd::ShowExtendAera(int mode) {
    PYM_LOG(3, "[INFO] ShowExtendAera, flag=[%d].", mode);
    lbl_language->SetVisible(false);
    if (cmb_language != nullptr) cmb_language->SetVisible(false);
    const pym_window::ExtendAreaStep step = pym_window::ExtendArea(mode, m_nHeight, GetSettingsHeight(), m_nExtendMode);
    m_nExtendMode = step.extendMode;
    if (step.navigate && web_license != nullptr) {
        // The licence view shows the page when the program has a browser
        // control; the slot keeps the address.
        web_license->SetUserData(mode == 2 ? L"protocol" : L"privacy");
        web_license->SetToolTip(m_mgr.GetLicenseUrl() + step.anchor);
        if (IWebView* view = LicenseView()) view->SetUserData(mode == 2 ? L"protocol" : L"privacy");
        NavigateLicense(m_mgr.GetLicenseUrl() + step.anchor);
    }
    if (!step.changeControls) return;
    btn_downIcon->SetVisible(step.downIcon);
    btn_upIcon->SetVisible(step.upIcon);
    lbl_install_dir->SetVisible(step.folderControls);
    lbl_folder_bk->SetVisible(step.folderControls);
    edit_install_dir->SetVisible(step.folderControls);
    btn_select_dir->SetVisible(step.folderControls);
    lay_license->SetVisible(step.license);
    m_nHeight = step.height;
    ResizeClient(m_rcWindow.right - m_rcWindow.left, m_nHeight);
    SyncWebViews();
}

// What the Prepare thread found, shown on the first page.
void PymWnd::FillPreparedParts() {
    const std::wstring path = m_mgr.GetInstallPath();
    edit_install_dir->SetText(!path.empty() ? path : m_mgr.GetProgramFilesDir());
    if (CurrentPage() == Page::Before) FilterLanglist(m_mgr.GetLanguages());
    if (m_mgr.HasPendingForkInstall()) {
        const std::wstring text = m_lang.GetStringOrEmpty(L"Lbl_Install_Mhb");
        if (!text.empty()) {
            cbx_ext_install->SetText(text);
            cbx_ext_install->SetVisible(true);
            if (m_nHeight == pym_window::kHeightFolder) ShowExtendAera(1);
        }
    }
}

// ------------------------------------------------------------ pages

void PymWnd::SetPage(Page page) {
    m_page = static_cast<int>(page);
    SyncWebViews();
}

void PymWnd::ShowBeforePage() {
    lay_before->SetVisible(true);
    lay_caption->SetVisible(true);
    lay_download->SetVisible(false);
    lay_after->SetVisible(false);
    lay_failed->SetVisible(false);
    if (m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(false);
    // The area is collapsed at 400: its controls say so.
    btn_downIcon->SetVisible(true);
    btn_upIcon->SetVisible(false);
    lbl_install_dir->SetVisible(false);
    lbl_folder_bk->SetVisible(false);
    edit_install_dir->SetVisible(false);
    btn_select_dir->SetVisible(false);
    lay_license->SetVisible(false);
    m_nExtendMode = 0;
    m_nHeight = pym_window::kHeightCollapsed;
    ResizeClient(m_rcWindow.right - m_rcWindow.left, m_nHeight);
    SetTimer(btn_run, kFlashTimer, 500);
    m_nFlashTicks = 0;
    SetPage(Page::Before);
}

void PymWnd::ShowDownloadingPage() {
    KillTimer(btn_run, kFlashTimer);
    lay_before->SetVisible(false);
    lay_caption->SetVisible(false);
    lay_download->SetVisible(true);
    lay_license->SetVisible(false);
    m_nHeight = pym_window::kHeightCollapsed;
    ResizeClient(m_rcWindow.right - m_rcWindow.left, m_nHeight);
    if (m_maskWnd.GetHWND() == nullptr) {
        RECT rc;
        GetWindowRect(GetHWND(), &rc);
        if (m_maskWnd.Create(GetHWND(), L"pym_mask", kWindowStyle, 0, rc.left, rc.top, 640, 300) != nullptr) {
            m_maskWnd.SetOwnerWindow(GetHWND());
            if (uikit::Control* minimal = m_maskWnd.FindControl(L"btn_minimal")) minimal->SetFixedXY({568, 4});
            if (uikit::Control* close = m_maskWnd.FindControl(L"btn_close")) close->SetVisible(false);
        } else {
            PYM_LOG(2, "[WARN] PymWnd, the mask window cannot be created.");
        }
    }
    // The mask lies over a window that is seen; a hidden one (the forked
    // copy, a window in the tray) gets none.
    if (m_maskWnd.GetHWND() != nullptr && IsWindowVisible(GetHWND())) m_maskWnd.ShowWindow(true, true);
    SetPage(Page::Download);
}

void PymWnd::ShowFinishPage() {
    lay_before->SetVisible(false);
    lay_caption->SetVisible(true);
    lay_download->SetVisible(false);
    lay_after->SetVisible(true);
    lay_license->SetVisible(false);
    if (m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(false);
    edit_package->SetText(m_lang.GetString(L"Lbl_offlineInstaller") + L" " + m_mgr.GetSaveFolder());
    edit_package->SetVisible(true);
    m_nHeight = pym_window::kHeightCollapsed;
    ResizeClient(m_rcWindow.right - m_rcWindow.left, m_nHeight);
    SetPage(Page::After);
    Sensors().TrackEvent("downloader_finish_pop", "", "");
}

void PymWnd::ShowFailedPageNow() {
    lbl_title->SetText(m_mgr.GetProductName());
    lay_before->SetVisible(false);
    lay_caption->SetVisible(true);
    lay_download->SetVisible(false);
    lay_after->SetVisible(false);
    lay_failed->SetVisible(true);
    lay_license->SetVisible(false);
    if (m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(false);
    KillTimer(progress_download, kProgressTimer);
    SetPage(Page::Failed);
    Sensors().TrackEvent("downloader_error_pop", "", "");
}

// ------------------------------------------------------------ FlowWindow

void PymWnd::PostInstallSuccess() { PostMessageW(GetHWND(), WM_INSTALL_SUCCESS, 0, 0); }

void PymWnd::PostExit() { PostMessageW(GetHWND(), WM_EXIT_APP, 0, 0); }

void PymWnd::ShowFailedPage() {
    RunOnMain([this] {
        if (!m_mgr.IsFork()) {
            RemoveTrayIcon();
            ShowWindow(true, true);
            CenterWindowOnScreen(GetHWND());
        }
        ShowFailedPageNow();
        SetTaskbarProgress(false, 0);
    });
}

int PymWnd::AskUser(const std::string& box) {
    for (const FlowBox& b : kFlowBoxes) {
        if (box != b.name) continue;
        return ShowMessageBox(b.type, b.title != nullptr ? m_lang.GetString(b.title) : std::wstring(),
                              m_lang.GetString(b.text), b.ok != nullptr ? m_lang.GetString(b.ok) : std::wstring(),
                              std::wstring());
    }
    PYM_LOG(2, "[WARN] PymWnd, no box %s.", box.c_str());
    return 0;
}

void PymWnd::RunDiskCleaner(const std::wstring& saveFolder) {
    PYM_LOG(3, "[INFO] downloading, call clean_mgr, ret=[%d].", RunDiskCleanUp(saveFolder));
}

bool PymWnd::IsHostWindowAlive(int window) {
    HWND host = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
    wchar_t name[257] = {};
    return host != nullptr && IsWindow(host) && GetClassNameW(host, name, 256) > 0 && std::wstring(name) == L"PYM";
}

void PymWnd::Note(const std::string&, int, int64_t, int64_t) {}

void PymWnd::OnPrepared() {
    RunOnMain([this] { FillPreparedParts(); });
}

void PymWnd::ShowDownloadPage() {
    RunOnMain([this] {
        ShowDownloadingPage();
        SetTimer(progress_download, kProgressTimer, 1000);
    });
}

void PymWnd::ShowFirstPage() {
    RunOnMain([this] {
        KillTimer(progress_download, kProgressTimer);
        ShowBeforePage();
    });
}

void PymWnd::LoadBanner(const std::wstring& url) {
    if (url.empty()) {
        // No banner page: the picture of the skin stays.
        m_bBannerFailed = true;
        m_bBannerLoaded = true;
        return;
    }
    IWebView* view = BannerView();
    if (view == nullptr) {
        PYM_LOG(3, "[INFO] PymWnd Download, no view for the banner page.");
        return;
    }
    m_bBannerLoaded = false;
    m_bBannerFailed = false;
    // The page may need TLS 1.1 or 1.2 in the user's Internet settings; they
    // are put back below, or by the closing sequence when it comes first.
    if (m_secureProtocols.Raise()) Sleep(300);
    view->SetHomePage(url);
    view->SetUserData(L"banner");
    view->NavigateHome();
    while (!IsClosing() && !m_bBannerLoaded.load()) Sleep(10);
    if (!IsClosing() && !m_bBannerFailed.load() && CurrentPage() == Page::Download) {
        // Shown first: the page's script is called once it is.
        RunOnMain([this] {
            web_banner->SetVisible(true);
            SyncWebViews();
        });
        PostMessageW(GetHWND(), WM_BANNER_LOADED, 0, 0);
    }
    // Also when the window closed meanwhile: the user's setting is never
    // left changed (the closing sequence may have come before the change).
    m_secureProtocols.Restore();
}

void PymWnd::DocumentComplete(IWebView& view, const std::wstring& url, bool) {
    if (url.empty()) return;
    PYM_LOG(3, "[INFO] DocumentComplete userdata = %s", WideToAcp(view.UserData()).c_str());
    PYM_LOG(3, "[INFO] DocumentComplete: %s", WideToAcp(url).c_str());
    if (!m_mgr.GetBannerUrl().empty() && view.UserData() == L"banner") {
        PYM_LOG(3, "[INFO] DocumentComplete");
        m_bBannerLoaded = true;
    }
}

void PymWnd::NavigateError(IWebView& view, const std::wstring&, bool topLevel, long) {
    if (topLevel && &view == BannerView()) m_bBannerFailed = true;
}

void PymWnd::CallBannerScript() {
    IWebView* view = BannerView();
    if (view == nullptr) return;
    std::wstring error;
    if (view->CallScript(script_bridge::kShowContentFunction, script_bridge::kShowContentArgument, &error)) return;
    if (error.empty()) return;
    OutputDebugStringW(error.c_str());
    PYM_LOG(3, "[INFO] bstrDescription = %s", WideToUtf8(error).c_str());
}

IWebView* PymWnd::BannerView() const {
    const auto* control = dynamic_cast<const WebViewControl*>(web_banner);
    return control != nullptr ? control->View() : nullptr;
}

IWebView* PymWnd::LicenseView() const {
    const auto* control = dynamic_cast<const WebViewControl*>(web_license);
    return control != nullptr ? control->View() : nullptr;
}

void PymWnd::NavigateLicense(const std::wstring& url) {
    IWebView* view = LicenseView();
    if (view == nullptr || url.empty()) return;
    view->SetHomePage(url);
    view->NavigateHome();
}

void PymWnd::AttachWebViews() {
    for (uikit::Control* control : {web_banner, web_license}) {
        auto* slot = dynamic_cast<WebViewControl*>(control);
        if (slot == nullptr) continue;
        const bool banner = control == web_banner;
        std::unique_ptr<IWebView> view;
        WebViewControl::Placement placement;
        if (m_viewFactory) {
            view = m_viewFactory([this](std::function<void()> call) { RunOnMain(std::move(call)); });
        } else {
            BridgePages pages;
            pages.bannerUrl = [this] { return m_mgr.GetBannerUrl(); };
            pages.licenseUrl = [this] { return m_mgr.GetLicenseUrl(); };
            auto browser = std::make_unique<BrowserView>(banner ? BrowserViewKind::kBanner : BrowserViewKind::kLicense,
                                                         pages, *m_urlOpener);
            const uikit::Rect& pos = control->GetPos();
            const RECT rect = {pos.left, pos.top, pos.right, pos.bottom};
            if (!browser->Create(GetHWND(), rect)) {
                PYM_LOG(2, "[WARN] PymWnd, no browser control for %s.", banner ? "web_banner" : "web_license");
                continue;
            }
            BrowserView* raw = browser.get();
            placement = [raw](const RECT& r, bool shown) {
                raw->SetBounds(r);
                ::ShowWindow(raw->Window(), shown ? SW_SHOWNA : SW_HIDE);
            };
            view = std::move(browser);
        }
        if (view == nullptr) continue;
        view->SetEvents(this);
        view->SetHomePage(L"about:blank");
        slot->Attach(std::move(view), std::move(placement));
    }
}

void PymWnd::DetachWebViews() {
    for (uikit::Control* control : {web_banner, web_license}) {
        if (auto* slot = dynamic_cast<WebViewControl*>(control)) slot->Attach(nullptr, nullptr);
    }
}

void PymWnd::SyncWebViews() {
    for (uikit::Control* control : {web_banner, web_license}) {
        if (auto* slot = dynamic_cast<WebViewControl*>(control)) slot->Sync();
    }
}

void PymWnd::Pause(int ms) {
    if (GetWindowThreadProcessId(GetHWND(), nullptr) != GetCurrentThreadId()) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    // On the window's thread: what other threads send it is handled
    // meanwhile (the event is never set: only the time ends the wait).
    if (m_hPause == nullptr) m_hPause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hPause != nullptr) {
        uikit::WaitHandlingSentMessages(m_hPause, static_cast<DWORD>(ms));
    } else {
        Sleep(static_cast<DWORD>(ms));
    }
}

int PymWnd::ShowMessageBox(int type, const std::wstring& title, const std::wstring& text, const std::wstring& okText,
                           const std::wstring& cancelText) {
    if (IsClosing()) return 0;
    std::wstring caption = title;
    if (caption.empty() && type >= 0 && type <= 2) {
        static const wchar_t* const kTitles[] = {L"information", L"warning", L"error"};
        caption = m_lang.GetString(kTitles[type]);
    }
    CMessageBoxWnd box(GetHWND(), caption, type, text, okText, cancelText);
    return RunBox(box, true);
}

int PymWnd::RunBox(uikit::Window& box, bool counted) {
    if (box.GetHWND() == nullptr) return 0;
    box.CenterWindow();
    if (CurrentPage() == Page::Download) {
        SetWindowPos(box.GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    {
        std::lock_guard<std::mutex> guard(m_boxLock);
        if (IsClosing()) return 0;
        m_openBoxes.push_back(&box);
        if (counted) ++m_bBoxOpen;
    }
    const int result = box.ShowModal();
    std::lock_guard<std::mutex> guard(m_boxLock);
    m_openBoxes.erase(std::remove(m_openBoxes.begin(), m_openBoxes.end(), &box), m_openBoxes.end());
    if (counted) --m_bBoxOpen;
    // A box that closing dismissed gives 0, whatever was clicked meanwhile.
    return IsClosing() ? 0 : result;
}

void PymWnd::DismissBoxes() {
    std::lock_guard<std::mutex> guard(m_boxLock);
    for (uikit::Window* box : m_openBoxes) box->Close(0);
}

int PymWnd::ShowPrivacyBox() {
    PrivacyDocuments documents;
    documents.privacyUrl = [this] { return m_mgr.GetPrivacyAgreementUrl(); };
    documents.userAgreementUrl = [this] { return m_mgr.GetUserAgreementUrl(); };
    documents.open = [this](const std::wstring& url) { m_mgr.OpenUrlWithPreferredBrowser(url, false); };
    CPrivacyBoxWnd box(std::move(documents), m_lang, GetHWND(), m_lang.GetString(L"privacy_wnd_title"),
                       m_lang.GetString(L"privacy_wnd_tip"), m_lang.GetString(L"privacy_wnd_agree_install"),
                       m_lang.GetString(L"privacy_wnd_not_agree"));
    return RunBox(box, false);
}

int PymWnd::ShowRedeemBox(const std::string& offerText) {
    CRedeemBoxWnd box(
        m_mgr.GetRedeemApi(), [this] { return cbx_agree->IsSelected(); }, [this] { return ShowPrivacyBox(); },
        GetHWND(), std::wstring(), Utf8ToWideApi(offerText), m_lang.GetString(L"continue_to_install"),
        m_lang.GetString(L"give_up"));
    box.SetTexts(m_lang.GetString(L"please_input_email"), m_lang.GetString(L"please_input_correct_email"),
                 m_lang.GetString(L"email_long_than_50"), m_lang.GetString(L"email_address"),
                 m_lang.GetString(L"redeem_tip"));
    return RunBox(box, false);
}

int PymWnd::ShowRedeem() {
    const std::string title = m_mgr.GetRedeemTipsTitle();
    const std::string text = m_mgr.GetRedeemTipsContent();
    const int type = m_mgr.GetRedeemApi().GetRedeemType();
    if (type == 0) {
        PYM_LOG(3, "[INFO] ShowRedeem nRedeemType = 0 , no need show redeem");
        return -1;
    }
    PYM_LOG(3, "[INFO] OnClick close, show redeem type=[%d].", type);
    if (type == 1) {
        if (title.empty() || text.empty()) return -1;
        static const char kPage[] = "product_value_redeem";
        Sensors().TrackEvent("pop_view", "page", kPage);
        const int answer = ShowMessageBox(3, Utf8ToWideApi(title), Utf8ToWideApi(text),
                                          m_lang.GetString(L"continue_to_install"), m_lang.GetString(L"give_up"));
        if (answer != 1) {
            PYM_LOG(3, "[INFO] OnClick close, btn give up.");
            Sensors().TrackPopClick(kPage, "give_up");
            return 2;
        }
        PYM_LOG(3, "[INFO] OnClick close, btn continue install.");
        Sensors().TrackPopClick(kPage, "continue_to_install");
        if (!cbx_agree->IsSelected() && ShowPrivacyBox() != 1) return 2;
        OnInstallClicked();
        return 1;
    }
    if (type == 2) {
        static const char kPage[] = "free_membership_benefits";
        if (text.empty()) PYM_LOG(1, "[ERROR] strContent is empty");
        Sensors().TrackEvent("pop_view", "page", kPage);
        if (ShowRedeemBox(text) != 1) {
            PYM_LOG(3, "[INFO] OnClick close, benefits, btn give up.");
            Sensors().TrackPopClick(kPage, "give_up");
            return 2;
        }
        PYM_LOG(3, "[INFO] OnClick close, benefits, btn continue install.");
        Sensors().TrackPopClick(kPage, "continue_to_install");
        OnInstallClicked();
        std::thread(&PymWnd::RedeemThread, GetHWND(), std::ref(m_mgr.GetRedeemApi()), m_mgr.GetRedeemEmail()).detach();
        return 1;
    }
    return -1;
}

void PymWnd::RedeemThread(HWND window, RedeemApi& offer, std::string email) {
    offer.SetApplyResult(offer.ApplyRedeem(email));
    PostMessageW(window, WM_APPLY_FINISH, 0, 0);
}

void PymWnd::OnApplyFinish() {
    const int error = m_mgr.GetRedeemApi().GetApplyResult();
    PYM_LOG(3, "[INFO] WM_APPLY_FINISH nErr = %d", error);
    if (error == 0) return;
    Sensors().TrackRedeemFailed("free_membership_benefits", error);
    const std::wstring tip =
        m_lang.GetString(error == kRedeemAlreadyClaimed ? L"redeem_tip_not_again" : L"redeem_tip_fail");
    const std::string text = WideToUtf8Api(tip);
    m_maskWnd.PopRedeemTips(text);
    PYM_LOG(3, "[INFO] WM_APPLY_FINISH tipsText = %s", text.c_str());
}

void PymWnd::RunOnMain(std::function<void()> call) {
    if (IsClosing()) return;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(std::move(call));
    }
    PostMessageW(GetHWND(), WM_RUN_QUEUED, 0, 0);
}

void PymWnd::RunQueued() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_queue.empty() || IsClosing()) {
                m_queue.clear();
                return;
            }
            call = std::move(m_queue.front());
            m_queue.pop_front();
        }
        call();
    }
}

// ------------------------------------------------------------ clicks

void PymWnd::OnClick(uikit::Notification& n) {
    uikit::Control* sender = n.sender;
    // While a box of the window is open the window is the box's disabled
    // owner: a click that still arrives (posted from outside) does nothing.
    if (sender == nullptr || IsClosing() || m_bBoxOpen.load()) return;
    if (sender == btn_close) {
        Close(CloseWay::CloseButton);
    } else if (sender == btn_install) {
        // The flow logs the click and sends its event once agreed.
        if (cbx_agree->IsSelected() || ShowPrivacyBox() == 1) {
            OnInstallClicked();
        } else {
            ClickEvent("install");
            PYM_LOG(3, "[INFO] OnClick install. user not agree privacy and eula");
        }
    } else if (sender == btn_settings || sender == btn_downIcon || sender == btn_upIcon) {
        PYM_LOG(3, "[INFO] OnClick ext_btn.");
        ShowExtendAera(m_nHeight == GetSettingsHeight() ? 0 : 1);
        m_flow.WaitPrepared(kPrepareWaitMs);
        ClickEvent("settings");
    } else if (sender == btn_eula || sender == btn_privacy) {
        const bool eula = sender == btn_eula;
        PYM_LOG(3, eula ? "[INFO] OnClick license." : "[INFO] OnClick privacy.");
        const std::wstring url = eula ? m_mgr.GetUserAgreementUrl() : m_mgr.GetPrivacyAgreementUrl();
        const int mode = eula ? 2 : 3;
        if (!url.empty()) {
            m_mgr.OpenUrlWithPreferredBrowser(url, false);
        } else {
            ShowExtendAera(m_nHeight == pym_window::kHeightLicense && m_nExtendMode == mode ? 0 : mode);
        }
        m_flow.WaitPrepared(kPrepareWaitMs);
        ClickEvent(eula ? "eula" : "privacy_policy");
    } else if (sender == btn_select_dir) {
        PYM_LOG(3, "[INFO] OnClick slect folder.");
        OnSelectFolder();
    } else if (sender == btn_minimal) {
        PYM_LOG(3, "[INFO] OnClick minmal.");
        MinimizeToTray();
    } else if (sender == btn_run) {
        // The flow logs the click and sends its event.
        btn_run->SetEnabled(false);
        ShowWindow(false);
        RemoveTrayIcon();
        m_flow.ClickRun();
    } else if (sender == btn_download_pkg) {
        PYM_LOG(3, "[INFO] on download pgk.");
        ClickEvent("re-download");
        Stats().SetInt("closetype", 8);
        m_mgr.OpenPackagePage();
    } else if (sender == btn_help) {
        PYM_LOG(3, "[INFO] on help");
        ClickEvent("help");
        m_mgr.OpenInstallErrorPage();
    } else if (sender == btn_send_report) {
        PYM_LOG(3, "[INFO] on send report");
        ClickEvent("send_error_report");
        m_mgr.UpdateTaskStatistics();
        const std::wstring contact = edit_contact->GetText();
        const std::wstring remark = edit_remark->GetText();
        const std::string productId = Stats().GetString("product_id");
        std::string version = Stats().GetString("prodcutver");
        if (version.empty()) version = Stats().GetString("xmlprodcutver");
        const std::string downCode = Stats().GetString("downcode");
        const std::string installCode = Stats().GetString("installcode");
        const std::wstring attachment =
            !installCode.empty() && installCode != "0" ? Stats().GetInstallLogPath() : std::wstring();
        const std::wstring contents = MbToWideLocale("download error_code=[ " + downCode + " ];" +
                                                     "install  error_code=[ " + installCode + " ].\r\n\r\n") +
                                      remark + L"\r\n\r\n";
        ShowWindow(false);
        const auto start = std::chrono::steady_clock::now();
        // The contact goes into the ticket only, never into the log.
        CSupportReporter reporter(WideToUtf8(m_mgr.Platform().ClientSign(m_strBrand)),
                                  WideToUtf8(m_mgr.GetPymVersion(true)));
        if (!productId.empty()) reporter.SetSupportProductId(productId);
        if (!version.empty()) reporter.SetProductVersion(version);
        reporter.SetTicket(L"PYM Install Failed", contents, contact);
        if (reporter.SendLogs(attachment)) {
            Sensors().TrackEvent("sent_log_pop", "", "");
            const auto took = std::chrono::steady_clock::now() - start;
            if (took > std::chrono::milliseconds(kReportSlowMs)) {
                PYM_LOG(2, "[WARN] report error log, takes more than 10 seconds.");
            } else {
                ShowMessageBox(0, L"", m_lang.GetString(L"reported_tip"), m_lang.GetString(L"ok"), L"");
            }
        } else {
            PYM_LOG(1, "[ERROR] report error log failed!");
        }
        Exit(10);
    }
}

void PymWnd::OnInstallClicked() {
    KillTimer(btn_run, kFlashTimer);
    m_flow.SetExtInstall(cbx_ext_install->IsSelected());
    // After the wait for Prepare: the installed version, a running product,
    // the folder (allowed, writable, large enough) and its creation.
    // What the workers handed over runs first, so the folder field holds what
    // Prepare found.
    m_flow.ClickInstall([this] {
        RunQueued();
        return !IsClosing() && m_preinstall->Checks().BeforeDownload();
    });
}

void PymWnd::SetInstallSpaceCheck(const InstallSpaceCheck& check) {
    m_preinstall.reset(new PymWndPreinstall(*this, m_mgr, check));
}

void PymWnd::OnSelectFolder() {
    std::wstring folder = BrowseForFolder(GetHWND(), m_lang.GetString(L"SelectFolderTip"));
    if (folder.empty()) return;
    if (!m_preinstall->Checks().CheckAdminPath(folder)) return;
    if (folder.back() != L'\\') folder += L'\\';
    if (!m_mgr.CheckInstallFolder(folder)) {
        AskUser("errmsg_pathnoexist");
        return;
    }
    edit_install_dir->SetText(folder);
    m_mgr.SetInstallPath(folder);
}

void PymWnd::Close(CloseWay way) {
    const Page page = CurrentPage();
    static const char* const kPageNames[] = {"none", "before", "download", "after", "failed"};
    PYM_LOG(3, "[INFO] OnClick close, page %s.", kPageNames[static_cast<int>(page)]);
    const bool installed = HasInstalledProductVersion(m_strBrand, m_nProductId);
    pym_window::CloseDecision d = pym_window::DecideClose(page, way, installed);
    if (d.event != nullptr) ClickEvent(d.event);
    if (way == CloseWay::CloseButton && page == Page::Before) {
        // The retention offer first: going on installing keeps the window,
        // giving up closes it without the question.
        const int offer = ShowRedeem();
        if (offer == 1) return;
        if (offer != -1) d.askFirst = false;
    }
    if (way == CloseWay::TrayExit) {
        PYM_LOG(3, "[INFO] HandleCustomMessage exit.");
        Sensors().TrackEvent("downloader_click", "button", "tray_exit");
        m_flow.SetTrayExit();
    }
    if (d.hideOnly) {
        RemoveTrayIcon();
        ShowWindow(false);
        if (m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(false);
        return;
    }
    if (d.askFirst) {
        PYM_LOG(2, "[WARN] OnClick close, get product installed failed!");
        if (ShowMessageBox(1, L"", m_lang.GetString(L"tipmsg_close"), m_lang.GetString(L"ok"),
                           m_lang.GetString(L"cancel")) != 1) {
            PYM_LOG(3, "[INFO] OnClick close, tipmsg1 btn cancel.");
            return;
        }
    }
    if (d.waitPrepare) m_flow.WaitPrepared(kPrepareWaitMs);
    if (d.openPages) m_mgr.OpenJumpAndInstallPages();
    ShowWindow(false);
    Exit(d.closeType);
}

void PymWnd::Exit(int closeType) {
    if (IsClosing()) return;
    if (closeType >= 0) Stats().SetInt("closetype", closeType);
    PostExit();
}

// ------------------------------------------------------------ timers

void PymWnd::Notify(uikit::Notification& n) {
    if (n.type == uikit::kNotifyTimer) {
        if (n.sender == progress_download && n.wParam == kProgressTimer) return OnProgressTick();
        if (n.sender == btn_run && n.wParam == kFlashTimer) return OnFlashTick();
        if (n.wParam == kLicenseTimer) {
            // The licence view's page is set once after a normal start.
            if (web_license != nullptr) web_license->SetUserData(m_mgr.GetProductConfig().Url_License);
            NavigateLicense(m_mgr.GetProductConfig().Url_License);
            KillTimer(n.sender, kLicenseTimer);
            return;
        }
    }
    uikit::Window::Notify(n);
}

void PymWnd::OnProgressTick(bool finished) {
    const pym_window::ProgressView v =
        finished ? m_progress.Finish()
                 : m_progress.Tick(m_flow.DownPercent(), m_bBoxOpen.load(), m_mgr.GetInstallTimeLimit(),
                                   m_nInstallerPercent, m_mgr.GetPackageSize());
    m_nShownPercent = v.overall;
    if (!finished && v.overall >= 90 && m_nInstallerPercent > 0)
        PYM_LOG(3, "[INFO] transfer install progress = %d", v.percentText);
    progress_download->SetValue(v.bar);
    lbl_progress_value->SetText(std::to_wstring(v.percentText) + L"%");
    const std::wstring tip = m_lang.GetString(v.installing ? L"new_install_time_tip" : L"new_download_time_tip");
    lbl_wait_for_time_tip->SetVisible(false);
    lbl_progress_tip->SetText(FillUiText(tip, {v.remainingSeconds / 60, v.remainingSeconds % 60}));
    SetTaskbarProgress(true, v.bar);
    SetTrayTip(FillUiText(m_wstrTrayTip2, {m_strProductName, v.overall, L"%"}));
}

void PymWnd::OnFlashTick() {
    ++m_nFlashTicks;
    if (m_nFlashTicks >= 6) FlashTaskbar(m_nFlashTicks % 2 == 0);
    if (m_nFlashTicks >= 12) m_nFlashTicks = 0;
    if (GetFocus() == GetHWND()) {
        FlashTaskbar(false);
        m_nFlashTicks = 0;
    }
}

// ------------------------------------------------------------ messages

LRESULT PymWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOVE:
            if (m_maskWnd.GetHWND() != nullptr) {
                RECT rc;
                GetWindowRect(GetHWND(), &rc);
                SetWindowPos(m_maskWnd.GetHWND(), GetHWND(), rc.left, rc.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
            }
            return 0;
        case WM_NCLBUTTONDBLCLK:
        case kNcTestMessage:
            return 0;
        case WM_DESTROY:
            // The browser controls go while their windows still exist.
            DetachWebViews();
            return uikit::Window::HandleMessage(message, wParam, lParam);
        case WM_CLOSE:
            // Whoever closes the window this way gets the exit sequence.
            if (!IsClosing()) Close(CloseWay::PlainClose);
            return 0;
        default:
            return uikit::Window::HandleMessage(message, wParam, lParam);
    }
}

LRESULT PymWnd::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& handled) {
    if ((wParam & 0xFFF0) != SC_CLOSE) {
        handled = false;
        return 0;
    }
    handled = true;
    if (!IsClosing()) Close(CloseWay::SystemClose);
    return 0;
}

LRESULT PymWnd::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
        handled = true;
        return 1;
    }
    return uikit::Window::MessageHandler(message, wParam, lParam, handled);
}

LRESULT PymWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    return DragAreaHitTest(lParam,
                           {L"lay_main", L"lay_caption", L"lay_before", L"lay_download", L"lay_after", L"lay_failed"});
}

LRESULT PymWnd::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (message) {
        case WM_RUN_QUEUED:
            RunQueued();
            return 0;
        case WM_INSTALL_PROGRESS: {
            PYM_LOG(3, "[INFO] receive install progress = %d.", static_cast<int>(wParam));
            int percent = 0;
            if (pym_window::InstallerPercent(wParam, &percent)) m_nInstallerPercent = percent;
            handled = false;
            return 0;
        }
        case WM_COPYDATA: {
            const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data != nullptr && data->lpData != nullptr && m_events.Take()) {
                Stats().AddEvent(pym_window::CopyDataText(data->lpData, data->cbData));
            }
            handled = false;
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kTrayExitCommand && HIWORD(wParam) == 0) {
                if (!IsClosing()) Close(CloseWay::TrayExit);
                return 0;
            }
            handled = false;
            return 0;
        case WM_PREPARE_START: {
            FlowChoices choices;
            choices.extInstall = cbx_ext_install->IsSelected();  // the forked copy and a resumed run
            m_flow.Start(choices);
            return 0;
        }
        case WM_DOWNLOAD_START:
        case WM_RESTART_DOWN:
            // The flow starts a download once the Install click or the
            // start-up asks; a second start while one runs is dropped there.
            return 0;
        case WM_INSTALL_SUCCESS:
            if (IsClosing()) return 0;
            KillTimer(progress_download, kProgressTimer);
            if (m_mgr.IsFork()) {
                m_flow.OnInstallSuccess();
                return 0;
            }
            m_flow.OnInstallSuccess();
            OnProgressTick(true);  // the bar full before the finish page shows
            ShowFinishPage();
            RemoveTrayIcon();
            ShowWindow(true, true);
            SetTaskbarProgress(true, 100);
            SetWindowPos(GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            SetWindowPos(GetHWND(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            SetTimer(btn_run, kFlashTimer, 500);
            return 0;
        case WM_BANNER_LOADED:
            CallBannerScript();
            return 0;
        case WM_MINIMIZE_TRAY:
            if (!m_bBoxOpen.load()) MinimizeToTray();
            handled = false;
            return 0;
        case WM_APPLY_FINISH:
            OnApplyFinish();
            return 0;
        case WM_TRAY_NOTIFY:
            if (wParam == kTrayId) OnTrayNotify(static_cast<UINT>(lParam));
            return 0;
        case WM_EXIT_APP:
            if (m_bExitHandled) return 0;
            m_bExitHandled = true;
            m_nClosing = 1;
            DismissBoxes();
            {
                std::lock_guard<std::mutex> guard(m_queueLock);
                m_queue.clear();
            }
            KillTimer(progress_download, kProgressTimer);
            ClosePym();
            RemoveTrayIcon();
            PostQuitMessage(0);
            return 0;
        default:
            handled = false;
            return 0;
    }
}

void PymWnd::ClosePym() {
    PYM_LOG(3, "[INFO] PymWnd ClosePYM, page_visible=[%d][%d][%d][%d].", lay_before->IsVisible() ? 1 : 0,
            lay_download->IsVisible() ? 1 : 0, lay_after->IsVisible() ? 1 : 0, lay_failed->IsVisible() ? 1 : 0);
    const std::wstring program = m_mgr.Platform().ProgramPath();
    const size_t slash = program.find_last_of(L'\\');
    if (lay_after->IsVisible()) {
        DeleteDesktopShortcut();
    } else if (!m_mgr.IsFork() && slash != std::wstring::npos) {
        // A user who leaves before the end finds the downloader on the desktop.
        CreateDesktopShortcut(program.substr(slash + 1), program.substr(0, slash));
    }
    m_flow.Close();
    m_secureProtocols.Restore();
}

bool PymWnd::JoinWorkers(DWORD ms) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return false;
    std::thread joiner([this, done] {
        CallGuarded([this] { m_flow.Join(); });
        SetEvent(done);
    });
    const bool joined = uikit::WaitHandlingSentMessages(done, ms);
    if (!joined) {
        // The process ends without waiting for it; the event stays for it.
        joiner.detach();
        return false;
    }
    joiner.join();
    CloseHandle(done);
    return true;
}

// ------------------------------------------------------------ tray and taskbar

void PymWnd::MinimizeToTray() {
    const Page page = CurrentPage();
    std::wstring text;
    if (page == Page::Before) {
        text = FillUiText(m_wstrTrayTip1, {m_strProductName});
    } else if (page == Page::After) {
        text = FillUiText(m_wstrTrayTip3, {m_strProductName});
    } else {
        text = FillUiText(m_wstrTrayTip2, {m_strProductName, m_nShownPercent, L"%"});
    }
    if (AddTrayIcon(text, m_strProductName)) {
        ShowWindow(false);
        if (m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(false);
    }
}

bool PymWnd::AddTrayIcon(const std::wstring& balloonText, const std::wstring& balloonTitle) {
    m_trayData.hWnd = GetHWND();
    m_trayData.uID = kTrayId;
    m_trayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    m_trayData.uCallbackMessage = WM_TRAY_NOTIFY;
    m_trayData.hIcon = m_hTrayIcon;
    m_trayData.uTimeout = 1000;
    m_trayData.dwInfoFlags = NIIF_NOSOUND;
    lstrcpynW(m_trayData.szInfo, balloonText.substr(0, 254).c_str(), 255);
    lstrcpynW(m_trayData.szInfoTitle, balloonTitle.substr(0, 62).c_str(), 63);
    lstrcpynW(m_trayData.szTip, m_strProductName.substr(0, 127).c_str(), 128);
    if (!m_bTrayIcon) m_bTrayIcon = Shell_NotifyIconW(NIM_ADD, &m_trayData) != FALSE;
    return m_bTrayIcon;
}

bool PymWnd::RemoveTrayIcon() {
    if (!m_bTrayIcon) return false;
    m_trayData.uFlags = 0;
    m_bTrayIcon = false;
    return Shell_NotifyIconW(NIM_DELETE, &m_trayData) != FALSE;
}

bool PymWnd::SetTrayTip(const std::wstring& text) {
    if (!m_bTrayIcon || text.empty()) return false;
    m_trayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    lstrcpynW(m_trayData.szTip, text.substr(0, 127).c_str(), 128);
    return Shell_NotifyIconW(NIM_MODIFY, &m_trayData) != FALSE;
}

void PymWnd::RestoreFromTray() {
    ::ShowWindow(GetHWND(), IsIconic(GetHWND()) ? SW_RESTORE : SW_SHOW);
    SetWindowPos(GetHWND(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(GetHWND());
    CenterWindowOnScreen(GetHWND());
    SetActiveWindow(GetHWND());
    RemoveTrayIcon();
    if (lay_download->IsVisible() && m_maskWnd.GetHWND() != nullptr) m_maskWnd.ShowWindow(true, true);
}

void PymWnd::OnTrayNotify(UINT mouseMessage) {
    POINT cursor = {};
    GetCursorPos(&cursor);
    switch (mouseMessage) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case NIN_BALLOONUSERCLICK:
            RestoreFromTray();
            break;
        case WM_RBUTTONUP:
            ShowTrayMenu(cursor.x, cursor.y);
            break;
        default:
            break;
    }
}

void PymWnd::ShowTrayMenu(int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_STRING, kTrayExitCommand, m_lang.GetString(L"TrayMenuTxt").c_str());
    // The window in front first, and a message after: the menu closes when
    // the user clicks elsewhere.
    SetForegroundWindow(GetHWND());
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, GetHWND(), nullptr);
    PostMessageW(GetHWND(), WM_NULL, 0, 0);
    DestroyMenu(menu);
}

namespace {

// The taskbar button's progress through the shell's taskbar list, made for
// the call; nothing when it cannot be made.
void WithTaskbar(HWND window, TBPFLAG state, int value, bool setValue) {
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar))) ||
        taskbar == nullptr) {
        return;
    }
    taskbar->SetProgressState(window, state);
    if (setValue) taskbar->SetProgressValue(window, static_cast<ULONGLONG>(value), 100);
    taskbar->Release();
}

}  // namespace

void PymWnd::SetTaskbarProgress(bool normal, int value) {
    WithTaskbar(GetHWND(), normal ? TBPF_NORMAL : TBPF_ERROR, value, normal);
}

void PymWnd::FlashTaskbar(bool on) { WithTaskbar(GetHWND(), TBPF_NORMAL, on ? 100 : 0, true); }
