#include "app/mask_wnd.h"

#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace {

constexpr UINT_PTR kTipTimer = 1;
constexpr UINT kTipMilliseconds = 15000;

}  // namespace

void CMaskWnd::InitWindow() {
    m_pBtnMinimal = FindControl(L"btn_minimal");
    m_pBtnClose = FindControl(L"btn_close");
    m_pBtnCloseTip = FindControl(L"btn_close_tip");
    m_pLblBkg = FindControl(L"lbl_tips_bkg");
    m_pLblTip = FindControl(L"lbl_tips");
    ShowRedeemTip(false);
}

void CMaskWnd::ShowRedeemTip(bool show) {
    if (m_pLblBkg == nullptr) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] ShowRedeemTip error , m_pLblBkg is null");
        return;
    }
    if (m_pBtnCloseTip != nullptr) m_pBtnCloseTip->SetVisible(show);
    m_pLblBkg->SetVisible(show);
    if (m_pLblTip != nullptr) m_pLblTip->SetVisible(show);
}

void CMaskWnd::PopRedeemTips(const std::string& text) {
    if (m_pLblTip == nullptr) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] ShowRedeemTip error , m_pLblTip is null");
        return;
    }
    // Without its window the timer would be the thread's, and nothing would kill it.
    if (GetHWND() == nullptr) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] PopRedeemTips error , the mask window is gone");
        return;
    }
    ::SetTimer(GetHWND(), kTipTimer, kTipMilliseconds, nullptr);
    const std::wstring wide = Utf8ToWideApi(text);
    const uikit::Size size = Manager().MeasureText(14, wide, 0, 0);
    if (g_pSimpleLog != nullptr) {
        g_pSimpleLog->Log(3, "[INFO] PopRedeemTips width = %d,height = %d", size.cx, size.cy);
    }
    m_pLblTip->SetAttribute(L"wordbreak", L"true");
    m_pLblTip->SetText(wide);
    ShowRedeemTip(true);
}

LRESULT CMaskWnd::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (message == WM_TIMER && wParam == kTipTimer) {
        ShowRedeemTip(false);
        ::KillTimer(GetHWND(), kTipTimer);
        handled = true;
        return 0;
    }
    return uikit::Window::HandleCustomMessage(message, wParam, lParam, handled);
}

void CMaskWnd::OnClick(uikit::Notification& notification) {
    if (notification.sender == nullptr) return;
    if (notification.sender == m_pBtnMinimal) {
        if (m_hOwner != nullptr) SendMessageW(m_hOwner, WM_MINIMIZE_TRAY, 0, 0);
    } else if (notification.sender == m_pBtnClose) {
        if (m_hOwner != nullptr) SendMessageW(m_hOwner, WM_APPLY_FINISH, 0, 0);
    } else if (notification.sender == m_pBtnCloseTip) {
        ShowRedeemTip(false);
    }
}

// Alt+F4 while the mask is the active window: closing is the main window's
// business (its own closing sequence), so the request goes to it and the
// mask stays.
LRESULT CMaskWnd::OnSysCommand(UINT, WPARAM wParam, LPARAM lParam, bool& handled) {
    if ((wParam & 0xFFF0) != SC_CLOSE) {
        handled = false;
        return 0;
    }
    handled = true;
    if (m_hOwner != nullptr) PostMessageW(m_hOwner, WM_SYSCOMMAND, SC_CLOSE, lParam);
    return 0;
}

LRESULT CMaskWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    return DragAreaHitTest(lParam, {L"lay_main"});
}

LRESULT CMaskWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOVE && m_hOwner != nullptr) {
        RECT mask, owner;
        GetWindowRect(GetHWND(), &mask);
        GetWindowRect(m_hOwner, &owner);
        if (mask.left != owner.left || mask.top != owner.top) {
            // Dragging the mask drags the main window along.
            SetWindowPos(m_hOwner, HWND_TOP, mask.left, mask.top, 0, 0, SWP_NOSIZE);
            return 0;
        }
    }
    return uikit::Window::HandleMessage(message, wParam, lParam);
}
