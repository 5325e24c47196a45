// window.external of the program's web views: the dispatch interface
// through which a page's script reaches the script bridge.
//
// Two names resolve: QVClientFunction (id 500), which hands its first
// argument as text to the bridge and answers with the bridge's reply text,
// and QVClientLabel (id 501), which does nothing and fails with
// DISP_E_MEMBERNOTFOUND. Any other name is unknown. Arguments arrive in the
// dispatch convention: the script's first argument is the LAST element of
// the argument array. A first argument that cannot be text (null, an
// object without a text value) fails with DISP_E_TYPEMISMATCH and does
// nothing; an omitted one counts as none. A page whose top-level document
// is not on the banner's or the licence's host gets E_ACCESSDENIED and
// nothing is opened. Other ids go to the fallback (the view's own event
// dispatch), or fail with DISP_E_MEMBERNOTFOUND without one.
//
// Runs on the thread of the view that owns it (the main thread).
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/script_bridge.h"

// What the bridge asks of its view and the configuration at each call.
struct BridgePages {
    std::function<std::wstring()> currentPageUrl;  // the view's top-level document
    std::function<std::wstring()> bannerUrl;
    std::function<std::wstring()> licenseUrl;
};

class ScriptExternal : public IDispatch {
public:
    // Made with one reference, which its creator owns. The opener and the
    // fallback outlive it; the fallback is not referenced.
    ScriptExternal(BridgePages pages, script_bridge::IUrlOpener& opener, IDispatch* fallback = nullptr);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

private:
    virtual ~ScriptExternal() = default;
    bool PageMayAsk() const;

    std::atomic<ULONG> m_references{1};
    BridgePages m_pages;
    script_bridge::IUrlOpener& m_opener;
    IDispatch* m_fallback;
};

// Opens a URL with the shell's "Open" verb (the user's browser); true when
// the shell's result is above 32.
class ShellUrlOpener : public script_bridge::IUrlOpener {
public:
    bool Open(const std::wstring& url) override;
};
