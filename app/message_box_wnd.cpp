#include "app/message_box_wnd.h"

namespace {

// The creation style every box is given; the kit takes the caption off.
constexpr DWORD kBoxStyle = 0x80B;

}  // namespace

CMessageBoxWnd::CMessageBoxWnd(HWND owner, const std::wstring& title, int kind, const std::wstring& content,
                               const std::wstring& okText, const std::wstring& cancelText) {
    m_texts.title = title;
    m_texts.kind = kind;
    m_texts.content = content;
    m_texts.okText = okText;
    m_texts.cancelText = cancelText;
    Create(owner, L"messagebox", kBoxStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
}

void CMessageBoxWnd::InitWindow() {
    m_pLblTitle = FindControl(L"lbl_title");
    m_pLabIcon = FindControl(L"lab_icon");
    m_pEditContent = FindControl(L"edit_content");
    m_pBtnClose = FindControl(L"btn_close");
    m_pBtnOk = FindControl(L"btn_ok");
    m_pBtnCancel = FindControl(L"btn_cancel");
    const uikit::Size size = LayoutMessageBox(Manager(), m_texts);
    ResizeClient(size.cx, size.cy);
}

void CMessageBoxWnd::OnClick(uikit::Notification& notification) {
    if (notification.sender == nullptr) return;
    if (notification.sender == m_pBtnOk) {
        Close(1);
    } else if (notification.sender == m_pBtnCancel) {
        Close(2);
    } else if (notification.sender == m_pBtnClose) {
        Close(8);
    }
}

LRESULT CMessageBoxWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    return DragAreaHitTest(lParam, {L"lay_main"});
}
