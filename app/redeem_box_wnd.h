// The e-mail box of the free-benefit offer ("redeembox.xml", window class
// "pym_redeembox"): the offer's text, the address field with its prompt, a
// tip line that an error line replaces while the address is wrong, and the
// continue and give-up buttons (the close button stays hidden).
//
// Continue checks the address (email_rule.h): a wrong one shows its error
// and the box stays. A valid one, when the user has not yet agreed to the
// privacy policy, first runs the window's privacy agreement (the box hidden
// meanwhile); a refusal closes the box with 2. Otherwise the address is
// stored in the offer client (in the ANSI code page, as its request sends
// it) and the box closes with 1. Give up: 2; the close button: 8.
//
//   CRedeemBoxWnd box(mgr.GetRedeemApi(), agreed, ask, owner, L"", text, ok, cancel);
//   box.SetTexts(inputEmail, inputCorrectEmail, lessThanFifty, emailAddress, tip);
//   box.CenterWindow();
//   const int result = box.ShowModal();
#pragma once

#include <functional>
#include <string>

#include "services/redeem_offer.h"
#include "uikit/window.h"

class CRedeemBoxWnd : public uikit::Window {
public:
    // `agreed` tells whether the user has ticked the window's agreement;
    // `askAgreement` runs the window's privacy agreement box (1: agreed).
    // Both run on the box's thread.
    CRedeemBoxWnd(RedeemApi& offer, std::function<bool()> agreed, std::function<int()> askAgreement, HWND owner,
                  const std::wstring& title, const std::wstring& content, const std::wstring& okText,
                  const std::wstring& cancelText);

    // The prompts: the three errors, the field's placeholder and the tip line.
    void SetTexts(const std::wstring& inputEmail, const std::wstring& inputCorrectEmail,
                  const std::wstring& lessThanFifty, const std::wstring& emailAddress, const std::wstring& tip);

protected:
    const wchar_t* GetWindowClassName() const override { return L"pym_redeembox"; }
    std::wstring GetSkinFile() override { return L"redeembox.xml"; }
    void InitWindow() override;
    void OnClick(uikit::Notification& notification) override;
    void Notify(uikit::Notification& notification) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void OnContinue();

    uikit::Control* m_pLblContent = nullptr;
    uikit::Control* m_pLblTip = nullptr;
    uikit::Control* m_pLblErrorTip = nullptr;
    uikit::Control* m_pEditEmail = nullptr;
    uikit::Control* m_pBtnClose = nullptr;
    uikit::Control* m_pBtnOk = nullptr;
    uikit::Control* m_pBtnCancel = nullptr;
    std::wstring m_wstrTitle, m_wstrContent, m_wstrBtnOk, m_wstrBtnCancel;
    std::wstring m_inputEmail, m_inputCorrectEmail, m_lessThanFifty, m_emailAddress, m_tip;
    RedeemApi& m_offer;
    std::function<bool()> m_agreed;
    std::function<int()> m_askAgreement;
};
