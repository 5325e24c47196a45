#include "app/browser_view.h"

#include <exdispid.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class NoOpener : public script_bridge::IUrlOpener {
public:
    bool Open(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::wstring> opened;
};

BridgePages Pages() {
    BridgePages pages;
    pages.currentPageUrl = [] { return std::wstring(L"https://banner.example.com/b.html"); };
    pages.bannerUrl = [] { return std::wstring(L"https://banner.example.com/b.html"); };
    pages.licenseUrl = [] { return std::wstring(); };
    return pages;
}

template <typename Interface>
Interface* Query(IUnknown* object, REFIID iid) {
    Interface* result = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(&result))) ? result : nullptr;
}

// A variant argument by reference, as the browser passes its events' values.
VARIANT ReferenceTo(VARIANT* value) {
    VARIANT reference;
    VariantInit(&reference);
    V_VT(&reference) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&reference) = value;
    return reference;
}

class BrowserViewTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
    NoOpener opener;
};

// What the document host answers the browser control, for each kind.
TEST_F(BrowserViewTest, DocumentHostAnswers) {
    struct Case {
        BrowserViewKind kind;
        DWORD flags;
        HRESULT contextMenu;
    };
    const Case cases[] = {{BrowserViewKind::kBanner, 0x24000F, S_OK}, {BrowserViewKind::kLicense, 0x28000C, S_FALSE}};
    for (const Case& c : cases) {
        BrowserView view(c.kind, Pages(), opener);
        IDocHostUIHandler* host = Query<IDocHostUIHandler>(view.Site(), IID_IDocHostUIHandler);
        ASSERT_NE(host, nullptr);
        // The flags are added to those already set; the size is the
        // structure's (20 bytes in this 32-bit program).
        DOCHOSTUIINFO info = {};
        info.dwFlags = DOCHOSTUIFLAG_OPENNEWWIN;
        info.dwDoubleClick = DOCHOSTUIDBLCLK_SHOWCODE;
        EXPECT_EQ(host->GetHostInfo(&info), S_OK);
        EXPECT_EQ(info.cbSize, 20u);
        EXPECT_EQ(info.dwFlags, c.flags | DOCHOSTUIFLAG_OPENNEWWIN);
        EXPECT_EQ(info.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT));
        POINT point = {1, 1};
        EXPECT_EQ(host->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr), c.contextMenu);

        // window.external is the script bridge.
        IDispatch* external = nullptr;
        ASSERT_EQ(host->GetExternal(&external), S_OK);
        ASSERT_NE(external, nullptr);
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"QVClientFunction")};
        DISPID id = 0;
        EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, 500);
        // No document yet: the bridge refuses whatever the pages say.
        VARIANT request;
        VariantInit(&request);
        V_VT(&request) = VT_BSTR;
        V_BSTR(&request) = SysAllocString(
            L"{\"action\":\"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"https://banner.example.com/\"}");
        DISPPARAMS params = {&request, nullptr, 1, 0};
        EXPECT_EQ(
            external->Invoke(500, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            E_ACCESSDENIED);
        VariantClear(&request);
        EXPECT_TRUE(opener.opened.empty());
        external->Release();
        host->Release();
    }
}

// The browser's events reach the window's handler with the top-level flag;
// another document's (a frame's) do not count as top level.
TEST_F(BrowserViewTest, EventsReachTheHandler) {
    struct Seen : IWebViewEvents {
        void DocumentComplete(IWebView&, const std::wstring& url, bool topLevel) override {
            log.push_back(L"complete " + url + (topLevel ? L" top" : L" frame"));
        }
        void NavigateError(IWebView&, const std::wstring& url, bool topLevel, long status) override {
            log.push_back(L"error " + url + (topLevel ? L" top " : L" frame ") + std::to_wstring(status));
        }
        std::vector<std::wstring> log;
    } seen;
    BrowserView view(BrowserViewKind::kBanner, Pages(), opener);
    view.SetEvents(&seen);
    IDispatch* sink = Query<IDispatch>(view.Site(), DIID_DWebBrowserEvents2);
    ASSERT_NE(sink, nullptr);

    // Without a created control no document is the view's own.
    BSTR url = SysAllocString(L"https://banner.example.com/b.html");
    VARIANT urlValue;
    VariantInit(&urlValue);
    V_VT(&urlValue) = VT_BSTR;
    V_BSTR(&urlValue) = url;
    const VARIANT urlRef = ReferenceTo(&urlValue);
    VARIANT document;
    VariantInit(&document);
    V_VT(&document) = VT_DISPATCH;
    V_DISPATCH(&document) = sink;  // some other document
    VARIANT complete[2] = {urlRef, document};
    DISPPARAMS completeParams = {complete, nullptr, 2, 0};
    EXPECT_EQ(
        sink->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &completeParams, nullptr, nullptr, nullptr),
        S_OK);

    VARIANT status;
    VariantInit(&status);
    V_VT(&status) = VT_I4;
    V_I4(&status) = 404;
    const VARIANT statusRef = ReferenceTo(&status);
    VARIANT cancel;
    VariantInit(&cancel);
    VARIANT frame;
    VariantInit(&frame);
    VARIANT error[5] = {cancel, statusRef, frame, urlRef, document};
    DISPPARAMS errorParams = {error, nullptr, 5, 0};
    EXPECT_EQ(sink->Invoke(DISPID_NAVIGATEERROR, IID_NULL, 0, DISPATCH_METHOD, &errorParams, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(seen.log, (std::vector<std::wstring>{L"complete https://banner.example.com/b.html frame",
                                                   L"error https://banner.example.com/b.html frame 404"}));
    SysFreeString(url);
    sink->Release();
}

// The control itself: made and placed in a window where the system has it.
// (Wine here has no rendering engine: the control may refuse, and then
// nothing is left behind.)
TEST_F(BrowserViewTest, CreatedInAWindowOrRefusedCleanly) {
    HWND parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 400, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    {
        BrowserView view(BrowserViewKind::kLicense, Pages(), opener);
        view.SetHomePage(L"about:blank");
        view.SetUserData(L"banner");
        EXPECT_EQ(view.UserData(), L"banner");
        const RECT rect = {16, 20, 584, 152};
        if (view.Create(parent, rect)) {
            ASSERT_NE(view.Window(), nullptr);
            EXPECT_EQ(GetParent(view.Window()), parent);
            RECT placed = {};
            GetWindowRect(view.Window(), &placed);
            EXPECT_EQ(placed.right - placed.left, 568);
            view.NavigateHome();
            view.Destroy();
        }
        EXPECT_EQ(view.Window(), nullptr);
        EXPECT_EQ(view.CurrentTopLevelUrl(), L"");
        std::wstring error;
        EXPECT_FALSE(view.CallScript(L"QVAppInvoke", L"{}", &error));
    }
    DestroyWindow(parent);
}

}  // namespace
