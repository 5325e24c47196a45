#include "app/script_external.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace script_bridge;

class RecordingOpener : public IUrlOpener {
public:
    bool Open(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::wstring> opened;
};

const wchar_t kRequest[] =
    L"{\"action\":\"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"https://www.example.com/buy\"}";

// One argument array of a call, in the dispatch order (the script's first
// argument last), owning its strings.
class Arguments {
public:
    // The script's arguments in the script's order.
    explicit Arguments(std::vector<VARIANT> scriptOrder) : m_values(scriptOrder.rbegin(), scriptOrder.rend()) {
        m_params.cArgs = static_cast<UINT>(m_values.size());
        m_params.rgvarg = m_values.empty() ? nullptr : m_values.data();
    }
    ~Arguments() {
        for (VARIANT& v : m_values) VariantClear(&v);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    DISPPARAMS* Params() { return &m_params; }

private:
    std::vector<VARIANT> m_values;
    DISPPARAMS m_params = {};
};

VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
    return v;
}
VARIANT OfType(VARTYPE type) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = type;
    return v;
}
VARIANT Number(LONG n) {
    VARIANT v = OfType(VT_I4);
    V_I4(&v) = n;
    return v;
}
VARIANT Omitted() {
    VARIANT v = OfType(VT_ERROR);
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

class ScriptExternalTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        BridgePages pages;
        pages.currentPageUrl = [this] { return page; };
        pages.bannerUrl = [] { return std::wstring(L"https://banner.example.com/b/index.html"); };
        pages.licenseUrl = [] { return std::wstring(L"https://www.example.com/eula.html"); };
        external = new ScriptExternal(pages, opener);
    }
    void TearDown() override {
        external->Release();
        CoUninitialize();
    }

    HRESULT Call(DISPID id, Arguments& args, VARIANT* result, UINT* argumentError = nullptr) {
        return external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), result, nullptr,
                                argumentError);
    }

    std::wstring page = L"https://banner.example.com/b/index.html";
    RecordingOpener opener;
    IDispatch* external = nullptr;
};

TEST_F(ScriptExternalTest, NamesToIds) {
    struct Case {
        const wchar_t* name;
        HRESULT result;
        DISPID id;
    };
    const Case cases[] = {
        {L"QVClientFunction", S_OK, 500},
        {L"QVClientLabel", S_OK, 501},
        {L"qvclientfunction", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},  // exact letters
        {L"QVClientFunction ", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"QVAppInvoke", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 12345;
        EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    // An argument name: the member resolves, the name does not.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"QVClientFunction"), const_cast<LPOLESTR>(L"text")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 500);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    UINT count = 9;
    EXPECT_EQ(external->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ScriptExternalTest, TheFirstScriptArgumentIsTheRequest) {
    // Called with the request and a second argument: the request is the last
    // element of the array, and it alone counts.
    Arguments args({Text(kRequest), Text(L"{\"action\":\"other\"}")});
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(500, args, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    // Byte for byte, and a string of its own that the caller frees.
    EXPECT_EQ(std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))), std::wstring(kReplyOpened));
    EXPECT_EQ(SysStringByteLen(V_BSTR(&result)), wcslen(kReplyOpened) * sizeof(wchar_t));
    VariantClear(&result);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].rfind(L"https://www.example.com/buy?_t=", 0), 0u) << opener.opened[0];

    // The other order: the second argument is no request.
    Arguments swapped({Text(L"{\"action\":\"other\"}"), Text(kRequest)});
    VariantInit(&result);
    ASSERT_EQ(Call(500, swapped, &result), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&result)), std::wstring(kReplyUnsupported));
    VariantClear(&result);
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(ScriptExternalTest, ArgumentsOfEveryKind) {
    struct Case {
        const char* what;
        std::vector<VARIANT> (*args)();
        HRESULT result;
        const wchar_t* reply;  // null: no result written
        UINT argumentError;
    };
    const Case cases[] = {
        {"no argument", [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND, nullptr, 77},
        {"an omitted argument", [] { return std::vector<VARIANT>{Omitted()}; }, DISP_E_MEMBERNOTFOUND, nullptr, 77},
        {"null", [] { return std::vector<VARIANT>{OfType(VT_NULL)}; }, DISP_E_TYPEMISMATCH, nullptr, 0},
        {"null first, a request second",
         [] {
             return std::vector<VARIANT>{OfType(VT_NULL), Text(kRequest)};
         },
         DISP_E_TYPEMISMATCH, nullptr, 1},
        {"undefined (empty)", [] { return std::vector<VARIANT>{OfType(VT_EMPTY)}; }, S_OK, kReplyUnsupported, 77},
        {"a number", [] { return std::vector<VARIANT>{Number(42)}; }, S_OK, kReplyUnsupported, 77},
        {"a null string", [] { return std::vector<VARIANT>{OfType(VT_BSTR)}; }, S_OK, kReplyUnsupported, 77},
        {"a request without url",
         [] { return std::vector<VARIANT>{Text(L"\"action\":\"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\"")}; }, S_OK,
         kReplyNotOpened, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arguments args(c.args());
        VARIANT result;
        VariantInit(&result);
        UINT argumentError = 77;
        EXPECT_EQ(Call(500, args, &result, &argumentError), c.result);
        EXPECT_EQ(argumentError, c.argumentError);
        if (c.reply == nullptr) {
            EXPECT_EQ(V_VT(&result), VT_EMPTY);
        } else {
            ASSERT_EQ(V_VT(&result), VT_BSTR);
            EXPECT_EQ(std::wstring(V_BSTR(&result)), std::wstring(c.reply));
        }
        VariantClear(&result);
    }
    EXPECT_TRUE(opener.opened.empty());

    // A string by reference is its text; no result asked for is fine.
    BSTR request = SysAllocString(kRequest);
    VARIANT byRef;
    VariantInit(&byRef);
    V_VT(&byRef) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&byRef) = &request;
    DISPPARAMS params = {&byRef, nullptr, 1, 0};
    EXPECT_EQ(external->Invoke(500, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    SysFreeString(request);
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(ScriptExternalTest, OtherMembersAndForeignPages) {
    VARIANT result;
    VariantInit(&result);
    Arguments args({Text(kRequest)});
    EXPECT_EQ(Call(501, args, &result), DISP_E_MEMBERNOTFOUND);  // QVClientLabel does nothing
    EXPECT_EQ(Call(7, args, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);

    // The licence page may ask too; a page elsewhere may not, nor a page
    // before any document.
    page = L"https://www.example.com/eula.html";
    EXPECT_EQ(Call(500, args, &result), S_OK);
    VariantClear(&result);
    for (const wchar_t* foreign :
         {L"https://evil.example/", L"https://banner.example.com@evil.example/", L"about:blank", L""}) {
        page = foreign;
        EXPECT_EQ(Call(500, args, &result), E_ACCESSDENIED);
        EXPECT_EQ(V_VT(&result), VT_EMPTY);
    }
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(ScriptExternalTest, ComIdentity) {
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(external->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(dispatch, external);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(external->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(external));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(external->QueryInterface(IID_IOleWindow, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(dispatch->Release(), 1u);
}

// Resolved by name and called with an argument oleaut32 copied and as both
// method and property get (as script engines call); the reply converts.
TEST_F(ScriptExternalTest, ResolvedByNameWithOleautCopies) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"QVClientFunction")};
    DISPID id = 0;
    ASSERT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    VARIANT request;
    VariantInit(&request);
    V_VT(&request) = VT_BSTR;
    V_BSTR(&request) =
        SysAllocString(L"{\"action\":\"QV_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"ftp://x/\"}");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &request), S_OK);  // oleaut32's copy is what reaches the call
    DISPPARAMS params = {&copy, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                               &result, nullptr, nullptr),
              S_OK);
    VARIANT asText;
    VariantInit(&asText);
    ASSERT_EQ(VariantChangeType(&asText, &result, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&asText)), std::wstring(kReplyNotOpened));
    VariantClear(&asText);
    VariantClear(&result);
    VariantClear(&copy);
    VariantClear(&request);
    EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
