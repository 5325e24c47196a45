// The program's main window PymWnd (class "PYM", skin "skin.xml"): the first
// page with the agreement line and the extendable area below it (install
// folder, licence view), the download page under the mask, the finish page
// and the failed page, a caption strip with close and minimise, the tray
// icon and the taskbar button's progress.
//
// The installation itself is the flow's (InstallFlow): its Prepare,
// Download and Install threads call the manager, and the manager's
// notifications reach the flow; the window plays the flow's FlowWindow. What
// the window decides is in window_rules.h; here it is carried out on the
// controls.
//
// Threads: the window and its controls belong to the main thread. Worker
// threads never touch a control: what they ask of the window is posted as a
// closure (RunOnMain) that the main thread runs in order, and that is dropped
// once closing has begun; they read the page shown from an atomic copy.
// Boxes they show run modally on their own thread.
//
// Closing: every way out ends in WM_EXIT_APP, handled once: closing set, the
// desktop shortcut, the flow's clean-up (tasks removed, the statistics record
// sent, the analytics given up to 5 seconds), the tray icon removed, the
// quit message. After the loop the caller joins the workers within a limit,
// shuts the manager down, and only then destroys the window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/mask_wnd.h"
#include "app/pym_wnd_preinstall.h"
#include "app/script_bridge.h"
#include "app/secure_protocols.h"
#include "app/web_view.h"
#include "app/window_rules.h"
#include "foundation/lang_mgr.h"
#include "installer/pym_mgr.h"
#include "app/install_flow.h"
#include "uikit/controls.h"
#include "uikit/window.h"

// The window's own messages (WM_APP + 100 ...).
constexpr UINT WM_INSTALL_PROGRESS = WM_USER + 111;  // 0x46F, from the installers
constexpr UINT WM_PREPARE_START = WM_APP + 100;
constexpr UINT WM_DOWNLOAD_START = WM_APP + 101;
constexpr UINT WM_INSTALL_SUCCESS = WM_APP + 102;
constexpr UINT WM_RESTART_DOWN = WM_APP + 103;
constexpr UINT WM_BANNER_LOADED = WM_APP + 104;
constexpr UINT WM_EXIT_APP = 0x81BC;
constexpr UINT WM_TRAY_NOTIFY = 0x87C0;
constexpr UINT WM_RUN_QUEUED = WM_APP + 120;  // the closures the workers handed over

class PymWnd : public uikit::Window, public FlowWindow, public IWebViewEvents {
public:
    static constexpr UINT kProgressTimer = 1982;
    static constexpr UINT kLicenseTimer = 1988;
    static constexpr UINT kFlashTimer = 1990;
    static constexpr UINT kTrayId = 101;
    static constexpr UINT kTrayExitCommand = 520;

    PymWnd(HINSTANCE instance, LangMgr& lang, PymMgr& mgr);
    ~PymWnd() override;

    // Creates the window with the product name as its text; false (logged)
    // when the window, its skin or a control it needs is missing.
    bool CreateMainWindow(const std::wstring& productName);
    // After the message loop: waits for the worker threads up to `ms`,
    // handling the messages sent to this thread meanwhile; false when one is
    // still running.
    bool JoinWorkers(DWORD ms);

    // ---- FlowWindow (any thread)
    void PostInstallSuccess() override;
    void PostExit() override;
    void ShowFailedPage() override;
    void ShowFirstPage() override;
    void ShowDownloadPage() override;
    void OnPrepared() override;
    void Pause(int ms) override;
    void LoadBanner(const std::wstring& url) override;
    int AskUser(const std::string& box) override;
    void RunDiskCleaner(const std::wstring& saveFolder) override;
    bool IsHostWindowAlive(int window) override;
    void Note(const std::string& what, int id, int64_t a, int64_t b) override;

    // The one way the window asks the user: type 0 information, 1 warning, 2
    // error (an empty title takes the type's UI text); an empty button text
    // hides that button. 1 OK, 2 cancel, 8 the box's close button, 0 else.
    int ShowMessageBox(int type, const std::wstring& title, const std::wstring& text, const std::wstring& okText,
                       const std::wstring& cancelText);
    // The privacy agreement box: 1 agreed, 2 not agreed (0 closed otherwise).
    // Main thread.
    int ShowPrivacyBox();

    // Runs `call` on the main thread, after what was handed over before it;
    // dropped once closing has begun. Any thread.
    void RunOnMain(std::function<void()> call);

    // Replaces the system's browser control of the banner and licence views
    // (test builds); before CreateMainWindow.
    void SetWebViewFactory(const WebViewFactory& factory) { m_viewFactory = factory; }

    // ---- IWebViewEvents (the window's thread)
    void DocumentComplete(IWebView& view, const std::wstring& url, bool topLevel) override;
    void NavigateError(IWebView& view, const std::wstring& url, bool topLevel, long status) override;

    // Replaces the room check of the Install click's checks (test builds).
    void SetInstallSpaceCheck(const InstallSpaceCheck& check);

    pym_window::Page CurrentPage() const { return static_cast<pym_window::Page>(m_page.load()); }
    bool IsClosing() const { return m_nClosing.load() != 0; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"PYM"; }
    std::wstring GetSkinFile() override { return L"skin.xml"; }
    void InitWindow() override;
    void OnClick(uikit::Notification& notification) override;
    void Notify(uikit::Notification& notification) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    std::unique_ptr<uikit::Control> CreateControl(const std::wstring& className) override;

private:
    friend class PymWndPreinstall;

    bool FindControls();
    // The web views: made once the window exists, kept where their controls are.
    void AttachWebViews();
    void SyncWebViews();
    void DetachWebViews();
    IWebView* BannerView() const;
    IWebView* LicenseView() const;
    void NavigateLicense(const std::wstring& url);
    void CallBannerScript();
    // Pages.
    void ShowBeforePage();
    void ShowDownloadingPage();
    void ShowFinishPage();
    void ShowFailedPageNow();
    void SetPage(pym_window::Page page);
    // The first page (texts, language list, agreement line, extendable area).
    void LoadTexts();
    void FilterLanglist(const std::wstring& list);
    void LayoutAgreeLine();
    void ShowExtendAera(int mode);
    int GetSettingsHeight() const;
    void FillPreparedParts();
    // Boxes. Every box is modal to the window, above other windows while the
    // download page shows, and dismissed (result 0) once closing begins;
    // none opens after. `counted`: it counts in m_bBoxOpen.
    int RunBox(uikit::Window& box, bool counted);
    void DismissBoxes();
    // The e-mail box of the free-benefit offer (offerText UTF-8): 1 continue
    // (an address was stored), 2 give up, 8 closed. Main thread.
    int ShowRedeemBox(const std::string& offerText);
    // The retention offer of the first page's close button: -1 none shown, 1
    // the user goes on installing, 2 the user gave up. Main thread.
    int ShowRedeem();
    // The offer's claim, on a detached thread: the reply's code into the
    // offer client, then WM_APPLY_FINISH posted to `window` (a handle: the
    // thread never touches the window object).
    static void RedeemThread(HWND window, RedeemApi& offer, std::string email);
    void OnApplyFinish();
    // Clicks and closing.
    void OnInstallClicked();
    void Close(pym_window::CloseWay way);
    void OnSelectFolder();
    void OnProgressTick(bool finished = false);
    void OnFlashTick();
    void Exit(int closeType);
    void ClosePym();
    void RunQueued();
    // Tray and taskbar (main thread).
    void MinimizeToTray();
    bool AddTrayIcon(const std::wstring& balloonText, const std::wstring& balloonTitle);
    bool RemoveTrayIcon();
    bool SetTrayTip(const std::wstring& text);
    void OnTrayNotify(UINT mouseMessage);
    void ShowTrayMenu(int x, int y);
    void SetTaskbarProgress(bool normal, int value);
    void FlashTaskbar(bool on);
    void RestoreFromTray();

    HINSTANCE m_hInstance;
    LangMgr& m_lang;
    PymMgr& m_mgr;
    InstallFlow m_flow;

    // Controls, found by InitWindow.
    uikit::Control *lay_caption = nullptr, *btn_close = nullptr, *btn_minimal = nullptr;
    uikit::CheckBox* cbx_ext_install = nullptr;
    uikit::Control *btn_install = nullptr, *btn_run = nullptr, *web_banner = nullptr, *lbl_agree = nullptr;
    uikit::Control *btn_privacy = nullptr, *btn_eula = nullptr, *lbl_tail = nullptr, *btn_settings = nullptr;
    uikit::Control *btn_downIcon = nullptr, *btn_upIcon = nullptr, *lbl_language = nullptr;
    uikit::Combo* cmb_language = nullptr;
    uikit::Control *lbl_install_dir = nullptr, *lbl_folder_bk = nullptr, *edit_install_dir = nullptr;
    uikit::Control* btn_select_dir = nullptr;
    uikit::Progress* progress_download = nullptr;
    uikit::Control *lbl_progress_tip = nullptr, *lbl_progress_value = nullptr, *lbl_wait_for_time_tip = nullptr;
    uikit::Control *edit_package = nullptr, *lay_before = nullptr, *lay_download = nullptr, *lay_after = nullptr;
    uikit::Control *lay_failed = nullptr, *lbl_title = nullptr, *lbl_install_failed = nullptr;
    uikit::Control *lbl_tip1 = nullptr, *lbl_tip2 = nullptr, *lbl_tip3 = nullptr, *lbl_tip4 = nullptr;
    uikit::Control *btn_download_pkg = nullptr, *lbl_contact = nullptr;
    uikit::EditControl *edit_contact = nullptr, *edit_remark = nullptr;
    uikit::Control *btn_help = nullptr, *btn_send_report = nullptr, *lay_license = nullptr, *web_license = nullptr;
    uikit::CheckBox* cbx_agree = nullptr;
    uikit::Control* lbl_and = nullptr;
    bool m_bControlsComplete = false;

    std::wstring m_wstrTrayTip1, m_wstrTrayTip2, m_wstrTrayTip3;
    int m_nHeight = pym_window::kHeightCollapsed;
    int m_nExtendMode = 0;
    HICON m_hTrayIcon = nullptr;
    pym_window::ProgressMeter m_progress;
    int m_nInstallerPercent = 0;
    int m_nShownPercent = 0;
    std::atomic<int> m_nClosing{0};
    std::atomic<int> m_page{static_cast<int>(pym_window::Page::None)};
    // How many boxes of ShowMessageBox are open, on any thread (a count: a
    // box closing on one thread leaves another thread's box counted).
    std::atomic<int> m_bBoxOpen{0};
    std::mutex m_boxLock;  // guards m_openBoxes; closing begins under it too
    std::vector<uikit::Window*> m_openBoxes;
    RECT m_rcWindow = {};
    int m_nProductId = 0;
    std::wstring m_strBrand, m_strProductName;
    NOTIFYICONDATAW m_trayData = {};
    bool m_bTrayIcon = false;
    int m_nFlashTicks = 0;
    CMaskWnd m_maskWnd;
    pym_window::EventBudget m_events;
    bool m_bExitHandled = false;
    HANDLE m_hPause = nullptr;
    SecureProtocolsGuard m_secureProtocols;  // the Install click's wait for Prepare
    WebViewFactory m_viewFactory;
    std::unique_ptr<script_bridge::IUrlOpener> m_urlOpener;  // what the pages' scripts may open
    std::atomic<bool> m_bBannerLoaded{false}, m_bBannerFailed{false};
    std::unique_ptr<PymWndPreinstall> m_preinstall;  // the checks before the download

    std::mutex m_queueLock;
    std::deque<std::function<void()>> m_queue;
};
