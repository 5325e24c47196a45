/*
 * Runs the dialog that asks for an e-mail address and reports the outcome as its close code.
 * Construction stores the texts and creates the window, InitWindow looks up the controls, and
 * SetTexts then supplies the prompts and error texts that later steps show. Clicks travel from
 * Notify through OnClick to OnContinue, which either shows an error and keeps the box open or
 * stores the address and closes.
 */
#include "app/redeem_box_wnd.h"

#include "app/email_rule.h"
#include "app/box_log.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "uikit/controls.h"

namespace {

constexpr DWORD kBoxStyle = 0x80B;

}  // namespace

CRedeemBoxWnd::CRedeemBoxWnd(RedeemApi& offer, std::function<bool()> agreed, std::function<int()> askAgreement,
                             HWND owner, const std::wstring& title, const std::wstring& content,
                             const std::wstring& okText, const std::wstring& cancelText)
    : m_wstrTitle(title),
      m_wstrContent(content),
      m_wstrBtnOk(okText),
      m_wstrBtnCancel(cancelText),
      m_offer(offer),
      m_agreed(std::move(agreed)),
      m_askAgreement(std::move(askAgreement)) {
    LogBoxText("wstrTitle", title);
    LogBoxText("wstrContent", content);
    LogBoxText("wstrBtnOk", okText);
    LogBoxText("wstrBtnCancel", cancelText);
    // Create comes last because InitWindow reads the texts stored by the initialisers above.
    Create(owner, L"redeembox", kBoxStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
}

// Needs the controls InitWindow looked up, so it follows construction. The three error texts are
// only kept here, until OnContinue picks one.
void CRedeemBoxWnd::SetTexts(const std::wstring& inputEmail, const std::wstring& inputCorrectEmail,
                             const std::wstring& lessThanFifty, const std::wstring& emailAddress,
                             const std::wstring& tip) {
    LogBoxText("inputEmail", inputEmail);
    LogBoxText("inputCorrectEmail", inputCorrectEmail);
    LogBoxText("lessThanFifty", lessThanFifty);
    LogBoxText("emailAddress", emailAddress);
    LogBoxText("tip", tip);
    m_inputEmail = inputEmail;
    m_inputCorrectEmail = inputCorrectEmail;
    m_lessThanFifty = lessThanFifty;
    m_emailAddress = emailAddress;
    m_tip = tip;
    // The cast gives null for a missing control as well as for one that is no edit control; both
    // simply get no prompt.
    if (auto* edit = dynamic_cast<uikit::EditControl*>(m_pEditEmail)) edit->SetPromptText(emailAddress);
    if (m_pLblTip != nullptr) {
        m_pLblTip->SetText(tip);
        m_pLblTip->SetAttribute(L"align", L"left");
    }
}

void CRedeemBoxWnd::InitWindow() {
    m_pLblContent = FindControl(L"lbl_content");
    m_pLblTip = FindControl(L"lbl_tip");
    m_pLblErrorTip = FindControl(L"lbl_error_tip");
    m_pEditEmail = FindControl(L"edit_email");
    m_pBtnClose = FindControl(L"btn_close");
    m_pBtnOk = FindControl(L"btn_ok");
    m_pBtnCancel = FindControl(L"btn_cancel");
    if (m_pLblContent != nullptr) m_pLblContent->SetText(m_wstrContent);
    if (m_pBtnOk != nullptr) m_pBtnOk->SetText(m_wstrBtnOk);
    if (m_pBtnCancel != nullptr) m_pBtnCancel->SetText(m_wstrBtnCancel);
}

void CRedeemBoxWnd::Notify(uikit::Notification& n) {
    // Returning to the field undoes what a failed check did to the two labels, so the error does
    // not stay while the user corrects the address.
    if (n.type == uikit::kNotifySetFocus && n.sender != nullptr && n.sender == m_pEditEmail) {
        if (m_pLblErrorTip != nullptr) m_pLblErrorTip->SetVisible(false);
        if (m_pLblTip != nullptr) m_pLblTip->SetVisible(true);
        return;
    }
    if (n.type == uikit::kNotifyClick) OnClick(n);
}

void CRedeemBoxWnd::OnClick(uikit::Notification& n) {
    // A button that was not found is a null member, and a null sender would compare equal to it
    // and set off its action.
    if (n.sender == nullptr) return;
    if (n.sender == m_pBtnOk) {
        OnContinue();
    } else if (n.sender == m_pBtnCancel) {
        Close(2);
    } else if (n.sender == m_pBtnClose) {
        Close(8);
    }
}

void CRedeemBoxWnd::OnContinue() {
    const std::wstring address = m_pEditEmail != nullptr ? m_pEditEmail->GetText() : std::wstring();
    const int check = ValidateEmailText(address);
    if (check != kEmailValid) {
        // Whatever is neither empty nor too long but still invalid gets the general correction
        // text.
        const std::wstring& error = check == kEmailEmpty     ? m_inputEmail
                                    : check == kEmailTooLong ? m_lessThanFifty
                                                             : m_inputCorrectEmail;
        if (m_pLblTip != nullptr) m_pLblTip->SetVisible(false);
        if (m_pLblErrorTip != nullptr) {
            m_pLblErrorTip->SetText(error);
            m_pLblErrorTip->SetVisible(true);
        }
        return;
    }
    // Takes away the error of an earlier attempt.
    if (m_pLblErrorTip != nullptr) m_pLblErrorTip->SetVisible(false);
    // Without an `agreed` function the question is skipped and the address accepted.
    if (m_agreed && !m_agreed()) {
        // The box stays in its modal loop, hidden, under the agreement's box.
        ShowWindow(false);
        // A missing `askAgreement` counts as a refusal, like any answer but 1. Both ways out close
        // the box, so it is never shown again after being hidden.
        if (!m_askAgreement || m_askAgreement() != 1) {
            Close(2);
            return;
        }
    }
    // Stored before closing, so a caller that sees 1 finds the address already in the client.
    m_offer.SetEmail(WideToAcp(address));
    Close(1);
}

LRESULT CRedeemBoxWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    return DragAreaHitTest(lParam, {L"lay_main"});
}
