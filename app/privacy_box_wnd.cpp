#include "app/privacy_box_wnd.h"

#include "app/box_log.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "services/sensors_mgr.h"

namespace {

constexpr DWORD kBoxStyle = 0x80B;
constexpr char kPage[] = "Privacy_Policy";

void Place(uikit::Control* control, const uikit::Rect& rect) {
    if (control == nullptr) return;
    control->SetFixedXY({rect.left, rect.top});
    control->SetFixedWidth(rect.right - rect.left);
    control->SetFixedHeight(rect.bottom - rect.top);
}

}  // namespace

CPrivacyBoxWnd::CPrivacyBoxWnd(PrivacyDocuments documents, LangMgr& lang, HWND owner, const std::wstring& title,
                               const std::wstring& content, const std::wstring& agreeText,
                               const std::wstring& notAgreeText)
    : m_wstrTitle(title),
      m_wstrContent(content),
      m_wstrBtnAgreeInstall(agreeText),
      m_wstrBtnNotAgree(notAgreeText),
      m_documents(std::move(documents)),
      m_lang(lang) {
    LogBoxText("wstrTitle", title);
    LogBoxText("wstrContent", content);
    LogBoxText("m_wstrBtnAgreeInstall", agreeText);
    LogBoxText("m_wstrBtnNotAgree", notAgreeText);
    Create(owner, L"privacybox", kBoxStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
}

void CPrivacyBoxWnd::InitWindow() {
    SensorsMgr::Instance().TrackEvent("pop_view", "page", kPage);
    m_pLblContent = FindControl(L"lbl_content");
    m_pLblTitle = FindControl(L"lbl_title");
    m_pBtnAgreeInstall = FindControl(L"btn_agree_install");
    m_pBtnNotAgree = FindControl(L"btn_not_agree");
    m_pBoxBtnPrivacy = FindControl(L"box_btn_privacy");
    m_pBoxLblAnd = FindControl(L"box_lbl_and");
    m_pBoxLblTail = FindControl(L"box_lbl_tail");
    m_pBoxBtnEula = FindControl(L"box_btn_eula");
    for (uikit::Control* c : {m_pLblContent, m_pBoxBtnPrivacy, m_pBoxLblAnd, m_pBoxBtnEula, m_pBoxLblTail}) {
        if (c != nullptr) c->SetAttribute(L"textcolor", L"#3c3c3c");
    }
    for (uikit::Control* c : {m_pBtnAgreeInstall, m_pBtnNotAgree}) {
        if (c != nullptr) c->SetFont(3);
    }
    const auto set = [](uikit::Control* c, const std::wstring& text) {
        if (c != nullptr) c->SetText(text);
    };
    set(m_pLblTitle, m_wstrTitle);
    set(m_pLblContent, m_wstrContent);
    set(m_pBtnAgreeInstall, m_wstrBtnAgreeInstall);
    set(m_pBtnNotAgree, m_wstrBtnNotAgree);
    set(m_pBoxBtnPrivacy, m_lang.GetStringOrEmpty(L"privacy_wnd_privacy"));
    set(m_pBoxLblAnd, m_lang.GetStringOrEmpty(L"privacy_wnd_and"));
    set(m_pBoxLblTail, m_lang.GetStringOrEmpty(L"privacy_wnd_tip_tail"));
    set(m_pBoxBtnEula, m_lang.GetString(L"privacy_wnd_eula"));
    AdjustLayout();
}

void CPrivacyBoxWnd::AdjustLayout() {
    const auto text = [](const uikit::Control* c) { return c != nullptr ? c->GetText() : std::wstring(); };
    const auto font = [this](const uikit::Control* c, int fallback) {
        return Manager().GetFont(c != nullptr && c->GetFont() >= 0 ? c->GetFont() : fallback);
    };
    PrivacyTexts texts;
    texts.title = text(m_pLblTitle);
    texts.content = text(m_pLblContent);
    texts.privacy = text(m_pBoxBtnPrivacy);
    texts.andText = text(m_pBoxLblAnd);
    texts.eula = text(m_pBoxBtnEula);
    texts.tail = text(m_pBoxLblTail);
    PrivacyFonts fonts;
    fonts.title = font(m_pLblTitle, 4);
    fonts.content = font(m_pLblContent, 3);
    fonts.link = font(m_pBoxBtnPrivacy, 5);
    uikit::ITextRenderer* renderer = TextRenderer();
    if (renderer == nullptr) return;
    m_layout = LayoutPrivacyBox(texts, fonts, *renderer);
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "%s", PrivacyLayoutLogLine(m_layout).c_str());

    Place(m_pLblTitle, m_layout.title);
    Place(m_pLblContent, m_layout.content);
    Place(m_pBoxBtnPrivacy, m_layout.privacy);
    Place(m_pBoxLblAnd, m_layout.andLabel);
    Place(m_pBoxBtnEula, m_layout.eula);
    if (m_pBoxLblTail != nullptr) {
        if (m_layout.tailShown) {
            Place(m_pBoxLblTail, m_layout.tail);
            m_pBoxLblTail->SetAttribute(L"wordbreak", L"true");
        } else {
            m_pBoxLblTail->SetVisible(false);
        }
    }
    ResizeClient(m_layout.windowWidth, m_layout.windowHeight);
    Place(m_pBtnAgreeInstall, m_layout.agree);
    Place(m_pBtnNotAgree, m_layout.notAgree);
}

void CPrivacyBoxWnd::Notify(uikit::Notification& n) {
    if (n.type == uikit::kNotifyClick) OnClick(n);
}

void CPrivacyBoxWnd::OnClick(uikit::Notification& n) {
    if (n.sender == nullptr) return;
    SensorsMgr& sensors = SensorsMgr::Instance();
    if (n.sender == m_pBtnAgreeInstall) {
        sensors.TrackPopClick(kPage, "agree_to_install");
        Close(1);
    } else if (n.sender == m_pBtnNotAgree) {
        sensors.TrackPopClick(kPage, "disagree");
        Close(2);
    } else if (n.sender == m_pBoxBtnPrivacy) {
        sensors.TrackPopClick(kPage, "privacy_policy");
        OpenDocument(m_documents.privacyUrl, "PrivacyAgreementUrl");
    } else if (n.sender == m_pBoxBtnEula) {
        sensors.TrackPopClick(kPage, "user_agreement");
        OpenDocument(m_documents.userAgreementUrl, "UserAgreementUrl");
    }
}

void CPrivacyBoxWnd::OpenDocument(const std::function<std::wstring()>& url, const char* logName) {
    const std::wstring address = url ? url() : std::wstring();
    LogBoxText(logName, address);
    if (!address.empty() && m_documents.open) m_documents.open(address);
}

LRESULT CPrivacyBoxWnd::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    return DragAreaHitTest(lParam, {L"lay_main"});
}
