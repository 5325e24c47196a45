// The mask over the main window while it downloads and installs ("mask.xml",
// window class "pym_mask"): a layered, almost transparent window with the
// hide button and a tip bubble. Its buttons send their requests to the owner
// (the main window) synchronously: btn_minimal WM_MINIMIZE_TRAY (0x8069),
// btn_close WM_APPLY_FINISH (0x806A). Dragging the mask by its background
// drags the owner along. The system's close (Alt+F4 while the mask is
// active) is handed to the owner as SC_CLOSE, and the mask stays. The
// bubble shows a text for 15 seconds (window timer 1; the kit's control
// timers never use that id); without its window the mask starts no timer.
#pragma once

#include <string>

#include "uikit/window.h"

constexpr UINT WM_MINIMIZE_TRAY = WM_APP + 105;
constexpr UINT WM_APPLY_FINISH = WM_APP + 106;

class CMaskWnd : public uikit::Window {
public:
    CMaskWnd() = default;

    // The main window; set right after creating the mask, before showing it.
    void SetOwnerWindow(HWND owner) { m_hOwner = owner; }
    HWND GetOwnerWindow() const { return m_hOwner; }
    // Shows or hides the bubble (its background, text and close button together).
    void ShowRedeemTip(bool show);
    // The text (UTF-8) in the bubble for 15 seconds; a second call restarts the time.
    void PopRedeemTips(const std::string& text);

protected:
    const wchar_t* GetWindowClassName() const override { return L"pym_mask"; }
    std::wstring GetSkinFile() override { return L"mask.xml"; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;
    void OnClick(uikit::Notification& notification) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    HWND m_hOwner = nullptr;
    uikit::Control* m_pBtnMinimal = nullptr;
    uikit::Control* m_pBtnClose = nullptr;
    uikit::Control* m_pBtnCloseTip = nullptr;
    uikit::Control* m_pLblBkg = nullptr;
    uikit::Control* m_pLblTip = nullptr;
};
