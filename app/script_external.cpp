/*
 * Exposes the script bridge to a page as a COM dispatch object. A script's call first has its name
 * turned into an id by GetIDsOfNames and then arrives in Invoke, which checks the page, converts
 * the argument to text and returns the bridge's reply. Calls it does not answer itself go to the
 * fallback dispatch, if there is one. ShellUrlOpener is an opener that leaves the choice of
 * program to the shell.
 */
#include "app/script_external.h"

#include <shellapi.h>

#include <ctime>

#include "app/crash_filter.h"

// The opener is held by reference and has to outlive this object.
ScriptExternal::ScriptExternal(BridgePages pages, script_bridge::IUrlOpener& opener, IDispatch* fallback)
    : m_pages(std::move(pages)), m_opener(opener), m_fallback(fallback) {}

HRESULT ScriptExternal::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        // The caller receives a counted reference and must release it.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ScriptExternal::AddRef() { return ++m_references; }

ULONG ScriptExternal::Release() {
    // Kept in a local because the member is gone after the delete.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT ScriptExternal::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ScriptExternal::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT ScriptExternal::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // Only the first name is a member; further names would be argument
    // names, which no member has.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const std::wstring name = names[0] != nullptr ? names[0] : L"";
    if (name == script_bridge::kClientFunctionName) {
        ids[0] = script_bridge::kClientFunctionId;
    } else if (name == script_bridge::kClientLabelName) {
        ids[0] = script_bridge::kClientLabelId;
    } else {
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // Extra names make the whole lookup fail although the first was found: two names starting with
    // QVClientFunction give the ids 500 and DISPID_UNKNOWN.
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

bool ScriptExternal::PageMayAsk() const {
    // A source that is not set gives an empty address, which allows nothing. The addresses are
    // fetched at each call, so the answer follows the page shown at that moment.
    const auto text = [](const std::function<std::wstring()>& source) { return source ? source() : std::wstring(); };
    return script_bridge::IsBridgePage(text(m_pages.currentPageUrl), text(m_pages.bannerUrl), text(m_pages.licenseUrl));
}

HRESULT ScriptExternal::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT* argumentError) {
    if (id == script_bridge::kClientFunctionId && params != nullptr && params->cArgs >= 1 &&
        params->rgvarg != nullptr) {
        // The script's first argument is the last of the array.
        const UINT first = params->cArgs - 1;
        VARIANTARG& argument = params->rgvarg[first];
        // This is how COM marks an optional argument left out; such a call is treated like one
        // without arguments and goes to the fallback.
        const bool omitted = V_VT(&argument) == VT_ERROR && V_ERROR(&argument) == DISP_E_PARAMNOTFOUND;
        if (!omitted) {
            if (!PageMayAsk()) return E_ACCESSDENIED;
            if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
            VARIANT text;
            VariantInit(&text);
            // Converts into a separate variant and leaves the caller's argument as it was; a
            // number such as 5 arrives as the text "5".
            const HRESULT converted = VariantChangeType(&text, &argument, 0, VT_BSTR);
            if (FAILED(converted) || V_VT(&text) != VT_BSTR) {
                VariantClear(&text);
                if (argumentError != nullptr) *argumentError = first;
                return DISP_E_TYPEMISMATCH;
            }
            const BSTR bstr = V_BSTR(&text);
            // A null BSTR stands for an empty string. The text is copied here because VariantClear
            // frees the BSTR.
            const std::wstring request = bstr != nullptr ? std::wstring(bstr, SysStringLen(bstr)) : std::wstring();
            VariantClear(&text);
            // The page's script called in: no exception goes back into it.
            std::wstring reply;
            CallGuarded([&] {
                reply = script_bridge::HandleClientFunction(
                    request, m_opener, static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr))));
            });
            // A caller with no use for the value may pass null. Otherwise the BSTR allocated here
            // becomes the caller's to free.
            if (result != nullptr) {
                VariantInit(result);
                const BSTR copy = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
                if (copy == nullptr) return E_OUTOFMEMORY;
                V_VT(result) = VT_BSTR;
                V_BSTR(result) = copy;
            }
            return S_OK;
        }
    }
    if (m_fallback != nullptr) {
        return m_fallback->Invoke(id, iid, locale, flags, params, result, exception, argumentError);
    }
    return DISP_E_MEMBERNOTFOUND;
}

bool ShellUrlOpener::Open(const std::wstring& url) {
    const HINSTANCE result = ShellExecuteW(nullptr, L"Open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success with a value above 32; the returned handle is not a real module
    // handle.
    return reinterpret_cast<INT_PTR>(result) > 32;
}
