// The privacy agreement box ("privacybox.xml", window class
// "pym_privacybox"): a title, a text, the links to the privacy policy and
// the licence agreement with the words around them, and the agree and
// disagree buttons. It lays its texts out itself when it is created
// (privacy_layout.h), growing with them; the links open their documents in
// the browser and leave the box open. Result: 1 agree, 2 disagree (the skin
// has no close button; 0 when it is closed any other way).
//
//   CPrivacyBoxWnd box(documents, lang, owner, title, text, agree, notAgree);
//   box.CenterWindow();
//   const int result = box.ShowModal();
#pragma once

#include <functional>
#include <string>

#include "app/privacy_layout.h"
#include "foundation/lang_mgr.h"
#include "uikit/window.h"

// Where the box's two links lead: the documents' URLs (read when a link is
// clicked) and how a URL is opened.
struct PrivacyDocuments {
    std::function<std::wstring()> privacyUrl;
    std::function<std::wstring()> userAgreementUrl;
    std::function<void(const std::wstring&)> open;
};

class CPrivacyBoxWnd : public uikit::Window {
public:
    CPrivacyBoxWnd(PrivacyDocuments documents, LangMgr& lang, HWND owner, const std::wstring& title,
                   const std::wstring& content, const std::wstring& agreeText, const std::wstring& notAgreeText);

    // The layout the box was given (for tests).
    const PrivacyLayout& Layout() const { return m_layout; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"pym_privacybox"; }
    std::wstring GetSkinFile() override { return L"privacybox.xml"; }
    void InitWindow() override;
    void OnClick(uikit::Notification& notification) override;
    void Notify(uikit::Notification& notification) override;
    LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void AdjustLayout();
    void OpenDocument(const std::function<std::wstring()>& url, const char* logName);

    uikit::Control* m_pLblContent = nullptr;
    uikit::Control* m_pLblTitle = nullptr;
    uikit::Control* m_pBtnAgreeInstall = nullptr;
    uikit::Control* m_pBtnNotAgree = nullptr;
    uikit::Control* m_pBoxBtnPrivacy = nullptr;
    uikit::Control* m_pBoxLblAnd = nullptr;
    uikit::Control* m_pBoxLblTail = nullptr;
    uikit::Control* m_pBoxBtnEula = nullptr;
    std::wstring m_wstrTitle, m_wstrContent, m_wstrBtnAgreeInstall, m_wstrBtnNotAgree;
    PrivacyDocuments m_documents;
    LangMgr& m_lang;
    PrivacyLayout m_layout;
};
