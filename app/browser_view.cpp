/*
 * Hosts the WebBrowser ActiveX control in a child window and passes its page events to a sink.
 * BrowserView owns the window and the control's interfaces, while the reference-counted
 * BrowserSite is the object the control calls back, for its window, its host flags,
 * window.external and its events. Create builds the chain from window to control to event
 * connection, and Destroy takes it down in reverse. The control is used on the thread that created
 * it, so NavigateHome posts a message when called from another thread; the home page and user data
 * strings are shared between threads under one lock.
 */
#include "app/browser_view.h"

#include <exdispid.h>
#include <mshtml.h>

#include <atomic>

#include "app/crash_filter.h"

namespace {

const wchar_t kViewClass[] = L"pym_webview";
// Posted by NavigateHome from other threads. It carries no parameters, because NavigateNow reads
// the address when the message is handled; a home page set in between is therefore the one that
// opens.
constexpr UINT kNavigateHomeMessage = WM_APP + 40;

// The text of a variant argument (a string or a string by reference).
std::wstring TextOf(const VARIANT* value) {
    // Null pointers, null strings and other variant types all give an empty text, so the caller
    // needs no error path. A variant that refers to another variant is followed by recursion,
    // since event arguments may arrive wrapped that way.
    if (value == nullptr) return std::wstring();
    if (V_VT(value) == (VT_VARIANT | VT_BYREF)) return TextOf(V_VARIANTREF(value));
    if (V_VT(value) == VT_BSTR && V_BSTR(value) != nullptr) return V_BSTR(value);
    if (V_VT(value) == (VT_BSTR | VT_BYREF) && V_BSTRREF(value) != nullptr && *V_BSTRREF(value) != nullptr) {
        return *V_BSTRREF(value);
    }
    return std::wstring();
}

// Works like TextOf, but for a 32-bit integer held directly or by reference. Other types are not
// converted: a VT_I2 holding 404 gives 0, the same as a missing argument.
long NumberOf(const VARIANT* value) {
    if (value == nullptr) return 0;
    if (V_VT(value) == (VT_VARIANT | VT_BYREF)) return NumberOf(V_VARIANTREF(value));
    if (V_VT(value) == VT_I4) return V_I4(value);
    if (V_VT(value) == (VT_I4 | VT_BYREF) && V_I4REF(value) != nullptr) return *V_I4REF(value);
    return 0;
}

// True when the dispatch is the same COM object as the browser.
bool SameObject(IDispatch* dispatch, IUnknown* browser) {
    if (dispatch == nullptr || browser == nullptr) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // COM promises a stable pointer only for IUnknown, so two different interface pointers of one
    // object can differ and comparing them directly would prove nothing. If the second query
    // fails, the first pointer is still released below.
    const bool same = SUCCEEDED(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a))) &&
                      SUCCEEDED(browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b))) && a == b;
    if (a != nullptr) a->Release();
    if (b != nullptr) b->Release();
    return same;
}

}  // namespace

// The control's site: client site, in-place site, document host and event
// sink in one object.
class BrowserSite final : public IOleClientSite, public IOleInPlaceSite, public IDocHostUIHandler, public IDispatch {
public:
    // The site holds one reference to the script bridge from here until its destructor, while the
    // view is kept as a plain pointer that Detach clears.
    BrowserSite(BrowserView& view, BrowserViewKind kind, BridgePages pages, script_bridge::IUrlOpener& opener)
        : m_view(&view), m_kind(kind), m_external(new ScriptExternal(std::move(pages), opener)) {}

    // The view goes first; later calls of the control find no view.
    void Detach() { m_view = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Each cast picks the base whose function table fits the requested interface; returning
        // plain "this" would hand out the wrong table for most of them. IUnknown must give the
        // same pointer on each call, because COM identity, as compared in SameObject, rests on it.
        // The events interface is answered with IDispatch, since its events arrive through Invoke.
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
            *object = static_cast<IOleInPlaceSite*>(this);
        } else if (IsEqualIID(iid, IID_IDocHostUIHandler)) {
            *object = static_cast<IDocHostUIHandler*>(this);
        } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
            *object = static_cast<IDispatch*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone after the delete, when
        // m_references can no longer be read.
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    // Methods here that provide nothing still clear their out pointer, so a caller that ignores
    // the result does not use a stray value.
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker != nullptr) *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container != nullptr) *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        // The control asks for this window during in-place activation and puts its own window
        // inside it. That is why Create makes the window before it activates the control.
        if (window == nullptr) return E_POINTER;
        *window = m_view != nullptr ? m_view->m_window : nullptr;
        return *window != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return m_view != nullptr ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        // There is no frame with menus or toolbars to negotiate with, so both interfaces are null.
        // Position and clip are both the whole client area, which makes the control fill the
        // view's window; without a view they are empty rectangles.
        if (frame != nullptr) *frame = nullptr;
        if (document != nullptr) *document = nullptr;
        RECT client = {};
        if (m_view != nullptr && m_view->m_window != nullptr) GetClientRect(m_view->m_window, &client);
        if (position != nullptr) *position = client;
        if (clip != nullptr) *clip = client;
        if (info != nullptr) {
            info->fMDIApp = FALSE;
            info->hwndFrame = m_view != nullptr ? GetAncestor(m_view->m_window, GA_ROOT) : nullptr;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        // S_OK: handled, so the banner shows none; S_FALSE: the browser's own.
        return m_kind == BrowserViewKind::kBanner ? S_OK : S_FALSE;
    }
    // The flags for this kind of view are added to those already in the structure, not put in
    // their place.
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        if (info == nullptr) return E_POINTER;
        info->cbSize = sizeof(DOCHOSTUIINFO);
        info->dwFlags |= m_kind == BrowserViewKind::kBanner ? kBannerHostFlags : kLicenseHostFlags;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    // S_FALSE means the key was not taken here, so the control goes on to handle it itself.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key != nullptr) *key = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        if (target != nullptr) *target = nullptr;
        return E_NOTIMPL;
    }
    // Pages reach this object as window.external. The reference added here belongs to the caller,
    // so a script may hold the bridge after the site has released its own.
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
        if (external == nullptr) return E_POINTER;
        m_external->AddRef();
        *external = m_external;
        return S_OK;
    }
    // S_FALSE tells the control that the address was left as it is, so navigation goes on
    // unchanged.
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
        if (out != nullptr) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
        if (out != nullptr) *out = nullptr;
        return S_FALSE;
    }

    // IDispatch: the browser's events
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // Events that OnEvent does not handle also get S_OK, and after Detach events are dropped
    // without an error.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // The browser's events: no exception goes back into the control.
        CallGuarded([this, id, params] {
            if (m_view != nullptr) m_view->OnEvent(id, params);
        });
        return S_OK;
    }

private:
    // Private, so the object ends through Release and cannot be deleted while the control still
    // holds it.
    ~BrowserSite() { m_external->Release(); }

    // Starts at one for the reference the view holds, which its destructor gives back.
    std::atomic<ULONG> m_references{1};
    BrowserView* m_view;
    BrowserViewKind m_kind;
    ScriptExternal* m_external;
};

namespace {

// The pages asking through this view's bridge: its own top-level document,
// while the view lives (a page's script may keep window.external longer).
BridgePages OwnPage(BridgePages pages, const std::shared_ptr<const BrowserView*>& view) {
    // The lambda shares ownership of a small cell holding the view's address, not of the view. The
    // view's destructor sets the cell to null, after which the lambda returns an empty address
    // instead of reading a destroyed object.
    pages.currentPageUrl = [view] { return *view != nullptr ? (*view)->CurrentTopLevelUrl() : std::wstring(); };
    return pages;
}

}  // namespace

// m_self is copied while m_site is being built, so it has to be declared before m_site in the
// class; members are initialised in declaration order, whatever the order here.
BrowserView::BrowserView(BrowserViewKind kind, BridgePages pages, script_bridge::IUrlOpener& opener)
    : m_kind(kind),
      m_self(std::make_shared<const BrowserView*>(this)),
      m_site(new BrowserSite(*this, kind, OwnPage(std::move(pages), m_self), opener)) {}

// The control is closed first, while the site can still answer the calls that closing may cause.
// Then both ways back to this object, the shared cell and the site's pointer, are cut. Releasing
// the site comes last and need not delete it, as the control or a script may still hold
// references.
BrowserView::~BrowserView() {
    Destroy();
    *m_self = nullptr;
    m_site->Detach();
    m_site->Release();
}

// The site inherits IUnknown several times, so the cast must name one path; it is the one
// QueryInterface uses. No reference is added for the caller.
IUnknown* BrowserView::Site() const { return static_cast<IOleClientSite*>(m_site); }

LRESULT CALLBACK BrowserView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallGuarded([=] { return HandleWindowMessage(window, message, wParam, lParam); });
}

LRESULT BrowserView::HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This is null for messages that arrive before WM_NCCREATE has stored the view and again once
    // Destroy has cleared it, hence the null checks below.
    auto* view = reinterpret_cast<BrowserView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        // The last argument of CreateWindowExW, the view, arrives here; storing it now makes it
        // available to the messages that follow during creation.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kNavigateHomeMessage && view != nullptr) {
        view->NavigateNow();
        // WM_SIZE also arrives while the window is being created, before there is a control;
        // m_object is null then and the message just goes to the default handling.
        return 0;
    } else if (message == WM_SIZE && view != nullptr && view->m_object != nullptr) {
        IOleInPlaceObject* inPlace = nullptr;
        if (SUCCEEDED(view->m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
            RECT client = {};
            GetClientRect(window, &client);
            inPlace->SetObjectRects(&client, &client);
            inPlace->Release();
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool BrowserView::Create(HWND parent, const RECT& rect) {
    // A second call succeeds without applying its rectangle; SetBounds moves an existing view.
    if (m_window != nullptr) return true;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kViewClass;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&windowClass);  // fails harmlessly when registered already
    m_window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                               GetModuleHandleW(nullptr), this);
    if (m_window == nullptr) return false;

    // The calling thread must have initialised COM. The site is set before activation because
    // activating makes the control ask it for the window and its position. Each step runs only if
    // the one before succeeded.
    bool ready = SUCCEEDED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                            reinterpret_cast<void**>(&m_object))) &&
                 SUCCEEDED(m_object->SetClientSite(static_cast<IOleClientSite*>(m_site)));
    if (ready) {
        RECT client = {};
        GetClientRect(m_window, &client);
        ready = SUCCEEDED(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(m_site), 0,
                                           m_window, &client)) &&
                SUCCEEDED(m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser)));
    }
    if (ready) {
        IConnectionPointContainer* container = nullptr;
        // A failed event connection does not fail Create: the view still shows pages but reports
        // no events. m_events stays set only while m_cookie is valid, which Destroy relies on for
        // Unadvise.
        if (SUCCEEDED(m_browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
            if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_events)) &&
                FAILED(m_events->Advise(static_cast<IDispatch*>(m_site), &m_cookie))) {
                m_events->Release();
                m_events = nullptr;
            }
            container->Release();
        }
        // Silent mode keeps the control from opening its own dialogs, such as script error
        // messages.
        m_browser->put_Silent(VARIANT_TRUE);
    }
    // Destroy checks each part for null, so it also clears up a creation that stopped halfway, and
    // Create can be tried again.
    if (!ready) Destroy();
    return ready;
}

void BrowserView::Destroy() {
    // Events are disconnected first, so that stopping and closing below report nothing to the
    // sink. The connection also holds a reference to the site, which Unadvise gives up.
    if (m_events != nullptr) {
        m_events->Unadvise(m_cookie);
        m_events->Release();
        m_events = nullptr;
    }
    if (m_browser != nullptr) {
        m_browser->Stop();
        m_browser->Release();
        m_browser = nullptr;
    }
    if (m_object != nullptr) {
        m_object->Close(OLECLOSE_NOSAVE);
        // The control and the site refer to each other; clearing the site here breaks that circle
        // so both can be freed.
        m_object->SetClientSite(nullptr);
        m_object->Release();
        m_object = nullptr;
    }
    if (m_window != nullptr) {
        // Messages sent while the window is being destroyed must no longer find the view.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
        m_window = nullptr;
    }
}

void BrowserView::SetBounds(const RECT& rect) {
    if (m_window != nullptr) {
        // MoveWindow takes a size, not a right and bottom edge: left 10 and right 110 give width
        // 100. A changed size sends WM_SIZE, whose handler resizes the control to match.
        MoveWindow(m_window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    }
}

// The sink is not owned: it must outlive the view or be replaced by null, which makes OnEvent
// ignore events.
void BrowserView::SetEvents(IWebViewEvents* events) { m_sink = events; }

// Only stores the address; a page already open stays until NavigateHome is called.
void BrowserView::SetHomePage(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_homePage = url;
}

void BrowserView::NavigateHome() {
    if (m_window == nullptr) return;
    // Control calls belong on the window's thread. From another thread this returns at once,
    // before the navigation has begun.
    if (GetWindowThreadProcessId(m_window, nullptr) == GetCurrentThreadId()) {
        NavigateNow();
    } else {
        PostMessageW(m_window, kNavigateHomeMessage, 0, 0);
    }
}

void BrowserView::NavigateNow() {
    std::wstring home;
    {
        // The address is copied so that the lock is free again before Navigate, which can run
        // other code that needs it.
        std::lock_guard<std::mutex> guard(m_lock);
        home = m_homePage;
    }
    if (m_browser == nullptr || home.empty()) return;
    BSTR url = SysAllocString(home.c_str());
    // Flags, target frame, post data and headers are all left out; an empty variant stands for
    // each.
    VARIANT empty;
    VariantInit(&empty);
    m_browser->Navigate(url, &empty, &empty, &empty, &empty);
    SysFreeString(url);
}

void BrowserView::SetUserData(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userData = text;
}

std::wstring BrowserView::UserData() const {
    // The text is returned as a copy made under the lock, since a reference could be read while
    // SetUserData changes it.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_userData;
}

// Gives an empty text before Create, after Destroy or when the control has no address. The length
// comes from the BSTR itself, and freeing a null BSTR is allowed.
std::wstring BrowserView::CurrentTopLevelUrl() const {
    if (m_browser == nullptr) return std::wstring();
    BSTR url = nullptr;
    std::wstring text;
    if (SUCCEEDED(m_browser->get_LocationURL(&url)) && url != nullptr) text.assign(url, SysStringLen(url));
    SysFreeString(url);
    return text;
}

// Calls a global function of the loaded page with one string argument and discards its return
// value. True means that the call ran without failing. The error text is filled only when the
// script supplies a description, so false with an empty error can mean no browser, no document or
// no such function.
bool BrowserView::CallScript(const std::wstring& function, const std::wstring& argument, std::wstring* error) {
    if (error != nullptr) error->clear();
    if (m_browser == nullptr) return false;
    IDispatch* documentDispatch = nullptr;
    IHTMLDocument2* document = nullptr;
    IDispatch* script = nullptr;
    bool called = false;
    if (SUCCEEDED(m_browser->get_Document(&documentDispatch)) && documentDispatch != nullptr &&
        SUCCEEDED(documentDispatch->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document))) &&
        SUCCEEDED(document->get_Script(&script)) && script != nullptr) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(function.c_str())};
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
            VARIANT text;
            VariantInit(&text);
            V_VT(&text) = VT_BSTR;
            V_BSTR(&text) = SysAllocStringLen(argument.data(), static_cast<UINT>(argument.size()));
            // One positional argument and no named ones.
            DISPPARAMS params = {&text, nullptr, 1, 0};
            EXCEPINFO exception = {};
            VARIANT result;
            VariantInit(&result);
            const HRESULT invoked = script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                                   &exception, nullptr);
            called = SUCCEEDED(invoked);
            if (!called && error != nullptr && exception.bstrDescription != nullptr) *error = exception.bstrDescription;
            // The callee allocates these strings and the caller must free them, also when unused;
            // those left null are harmless.
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
            VariantClear(&result);
            VariantClear(&text);
        }
    }
    // The steps above stop at the first failure, so what was obtained is released here on every
    // path, in reverse order.
    if (script != nullptr) script->Release();
    if (document != nullptr) document->Release();
    if (documentDispatch != nullptr) documentDispatch->Release();
    return called;
}

void BrowserView::OnEvent(DISPID id, DISPPARAMS* params) {
    if (m_sink == nullptr || params == nullptr || params->rgvarg == nullptr) return;
    // The event's arguments in the dispatch order: the first one last.
    const auto argument = [params](UINT index) -> VARIANT* {
        // With two arguments, index 0 reads rgvarg[1] and index 1 reads rgvarg[0]. An index past
        // the count gives null, which the readers turn into an empty text, a zero or a null
        // dispatch.
        return index < params->cArgs ? &params->rgvarg[params->cArgs - 1 - index] : nullptr;
    };
    const auto dispatchOf = [](VARIANT* value) -> IDispatch* {
        return value != nullptr && V_VT(value) == VT_DISPATCH ? V_DISPATCH(value) : nullptr;
    };
    if (id == DISPID_DOCUMENTCOMPLETE && params->cArgs >= 2) {
        // A page with frames completes once per frame as well. The first argument is the browser
        // of the frame concerned, so it equals m_browser only for the whole page.
        const bool topLevel = SameObject(dispatchOf(argument(0)), m_browser);
        m_sink->DocumentComplete(*this, TextOf(argument(1)), topLevel);
    } else if (id == DISPID_NAVIGATEERROR && params->cArgs >= 4) {
        const bool topLevel = SameObject(dispatchOf(argument(0)), m_browser);
        // Argument 3 is the status code, at rgvarg[1] when the event brings its usual five
        // arguments.
        m_sink->NavigateError(*this, TextOf(argument(1)), topLevel, NumberOf(argument(3)));
    }
}
