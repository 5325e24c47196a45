// The modal message box of the main window ("messagebox.xml", window class
// "pym_messagebox"): a title, an icon by kind, the text and up to two
// buttons, fitted to its texts when it is created (message_box_layout.h).
// Result of the modal run: 1 OK, 2 cancel, 8 the box's own close button, 0
// when it was closed any other way. It runs on the thread that creates it,
// any thread, with its owner disabled meanwhile; dragged by its background.
//
//   CMessageBoxWnd box(owner, title, 1, text, L"OK", L"Cancel");
//   box.CenterWindow();
//   const int result = box.ShowModal();
#pragma once

#include <string>

#include "app/message_box_layout.h"
#include "uikit/window.h"

class CMessageBoxWnd : public uikit::Window {
public:
    // Stores the texts and creates the (hidden) window.
    CMessageBoxWnd(HWND owner, const std::wstring& title, int kind, const std::wstring& content,
                   const std::wstring& okText, const std::wstring& cancelText);

protected:
    const wchar_t* GetWindowClassName() const override { return L"pym_messagebox"; }
    std::wstring GetSkinFile() override { return L"messagebox.xml"; }
    void InitWindow() override;
    void OnClick(uikit::Notification& notification) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    uikit::Control* m_pLblTitle = nullptr;
    uikit::Control* m_pLabIcon = nullptr;
    uikit::Control* m_pEditContent = nullptr;
    uikit::Control* m_pBtnClose = nullptr;
    uikit::Control* m_pBtnOk = nullptr;
    uikit::Control* m_pBtnCancel = nullptr;
    MessageBoxTexts m_texts;
};
