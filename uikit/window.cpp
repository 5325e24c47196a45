/*
 * Runs the kit's top-level windows on Win32: the window procedure finds the Window object in the
 * handle's user data and passes messages to it, which drive a tree of controls painted into a
 * 32-bit back buffer. That buffer is then copied to the screen, or handed to the system as a
 * layered window. The skin is built inside WM_CREATE, so a skin that fails makes the creation
 * fail; WM_DESTROY and WM_NCDESTROY undo what the window gathered. State shared by threads (live
 * windows, waiting calls, owners' enabled states) sits behind mutexes, and other threads reach a
 * window through registered messages. The list of windows for key filtering is kept per thread and
 * needs no lock.
 */
#include "uikit/window.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "foundation/kit_log.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/gdi_text.h"
#include "uikit/modal_owners.h"

namespace uikit {
namespace {

// The kit's own messages: registered, so they never meet a window's own numbers.
UINT KitMessage(const wchar_t* name) { return RegisterWindowMessageW(name); }
// Sent with the number of a waiting call in lParam, not a pointer, so a message that comes late or
// from elsewhere finds no call and does nothing.
const UINT kCallMessage = KitMessage(L"pym_uikit_call");
const UINT kCloseMessage = KitMessage(L"pym_uikit_close");
const UINT kLayeredPaintMessage = KitMessage(L"pym_uikit_layered_paint");
const UINT kEndEditMessage = KitMessage(L"pym_uikit_end_edit");
const UINT kOwnerStateMessage = KitMessage(L"pym_uikit_owner_state");
constexpr int kEditChildId = 0x7F01;

std::atomic<WindowObserver*> g_observer{nullptr};
// The performance counter at the first frame any kit window showed; 0 means none yet.
std::atomic<LONGLONG> g_firstFrame{0};

// One lock guards both lists. A window is listed from the end of its skin building until
// WM_DESTROY.
struct Registry {
    std::mutex lock;
    std::vector<std::pair<HWND, Window*>> windows;
    std::set<std::wstring> classes;
};

// Built on first use, so it does not depend on the order in which static objects of other sources
// are set up.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Calls handed to windows' threads, by number: the window, the call (owned
// by its waiting caller) and whether the window's thread has begun it.
struct PendingCalls {
    // The function is only borrowed from CallOnWindowThread's caller. The pointer stays good
    // because that function does not return while `running` is set and the entry is still there.
    struct Call {
        HWND hwnd;
        const std::function<void()>* call;
        bool running;
    };
    std::mutex lock;
    std::map<LPARAM, Call> calls;
    // The last number given out; 0 is never given.
    LPARAM last = 0;
};

PendingCalls& ThePendingCalls() {
    static PendingCalls calls;
    return calls;
}

// On the window's thread: the waiting call of that number, when it is one
// for this window that has not begun.
bool RunPendingCall(HWND hwnd, LPARAM id) {
    PendingCalls& p = ThePendingCalls();
    const std::function<void()>* call = nullptr;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        const auto found = p.calls.find(id);
        if (found == p.calls.end() || found->second.hwnd != hwnd || found->second.running) return false;
        // Marked under the lock, so the waiting caller either sees the call as begun and waits for
        // its end, or has already dropped it and the search above fails.
        found->second.running = true;
        call = found->second.call;
    }
    (*call)();
    // The call ran without the lock, so it may itself call into other windows. Removing the entry
    // is what tells the waiting caller that it has ended, so this must come after the call.
    std::lock_guard<std::mutex> guard(p.lock);
    p.calls.erase(id);
    return true;
}

// The windows of this thread whose keys the message loop shows them first.
thread_local std::vector<Window*> t_windows;

HWND HwndOf(ModalOwners::Owner owner) { return static_cast<HWND>(const_cast<void*>(owner)); }

// The enabled states that kit windows of other threads are to take: a box's
// thread never enables or disables a window of another thread itself, as
// that call waits for the window's thread (which may be waiting for the
// box's). It leaves the state here and posts the window a message that only
// asks it to take it; a message from elsewhere finds nothing to take.
struct OwnerStates {
    std::mutex lock;
    std::map<HWND, bool> pending;
};

OwnerStates& TheOwnerStates() {
    static OwnerStates states;
    return states;
}

// A state still on its way counts before the system's. If a box has just asked for another
// thread's window to be disabled, IsWindowEnabled may still say true while the entry here already
// says false.
bool OwnerIsEnabled(HWND hwnd) {
    OwnerStates& states = TheOwnerStates();
    {
        std::lock_guard<std::mutex> guard(states.lock);
        const auto found = states.pending.find(hwnd);
        if (found != states.pending.end()) return found->second;  // the state it is about to take
    }
    return IsWindowEnabled(hwnd) != FALSE;
}

void EnableOwner(HWND hwnd, bool enable) {
    // On the window's own thread, or a window that is not the kit's (it knows
    // no message to take a state by): the system's call.
    OwnerStates& states = TheOwnerStates();
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId() || WindowFromHandle(hwnd) == nullptr) {
        {
            // A state left earlier is older than this one.
            std::lock_guard<std::mutex> guard(states.lock);
            states.pending.erase(hwnd);
        }
        EnableWindow(hwnd, enable);
        return;
    }
    std::lock_guard<std::mutex> guard(states.lock);
    // A newer state replaces one not yet taken. With a disable followed at once by an enable, one
    // entry (true) is left for two messages: the first takes it, the second finds nothing. A
    // failed post withdraws the entry under the same lock, so it is not read later as a state to
    // come.
    states.pending[hwnd] = enable;
    if (!PostMessageW(hwnd, kOwnerStateMessage, 0, 0)) states.pending.erase(hwnd);
}

// A window that goes takes no state any more (its handle may come again).
void ForgetOwnerState(HWND hwnd) {
    OwnerStates& states = TheOwnerStates();
    std::lock_guard<std::mutex> guard(states.lock);
    states.pending.erase(hwnd);
}

// On the window's thread: the state left for it, if any.
void TakeOwnerState(HWND hwnd) {
    bool enable = false;
    {
        OwnerStates& states = TheOwnerStates();
        std::lock_guard<std::mutex> guard(states.lock);
        const auto found = states.pending.find(hwnd);
        if (found == states.pending.end()) return;
        enable = found->second;
        states.pending.erase(found);
    }
    // Called after the lock is released: EnableWindow sends messages to the window at once, and
    // their handlers may ask for these states again.
    EnableWindow(hwnd, enable);
}

// The owners of the modal loops of every thread.
ModalOwners& TheModalOwners() {
    // The owners' states are read and set through the two functions above, so a state that is only
    // posted so far is taken into account.
    static ModalOwners owners([](ModalOwners::Owner owner) { return OwnerIsEnabled(HwndOf(owner)); },
                              [](ModalOwners::Owner owner, bool enable) { EnableOwner(HwndOf(owner), enable); });
    return owners;
}

// Signed to match the %d of the trace lines.
int ThreadId() { return static_cast<int>(GetCurrentThreadId()); }

// The casts to short keep negative coordinates, which come while the pointer is captured and left
// of or above the window: a low word of 0xFFFB is -5, not 65531.
Point PointOf(LPARAM lParam) { return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}; }

}  // namespace

// The native edit child while an edit has the focus.
class NativeEdit : public IEditPeer {
public:
    // The control holds a bare pointer to this object until the destructor clears it, and the
    // destructor uses the control, so the control must outlive its peer.
    NativeEdit(HWND hwnd, EditControl* edit) : m_hwnd(hwnd), m_edit(edit) { edit->SetPeer(this); }
    ~NativeEdit() override {
        // Set first, because destroying the child can notify the parent while DestroyWindow still
        // runs. With the flag up, such a notice neither changes the control's text nor posts
        // another end of the edit.
        m_closing = true;
        m_edit->SetPeer(nullptr);
        DestroyWindow(m_hwnd);
    }
    void ShowText(const std::wstring& text) override {
        // An edit can report EN_CHANGE from within SetWindowTextW. The flag keeps text that the
        // control set itself from coming back to it as the user's typing.
        m_quiet = true;
        SetWindowTextW(m_hwnd, text.c_str());
        m_quiet = false;
    }
    void OnChange() {
        if (m_quiet || m_closing) return;
        const int length = GetWindowTextLengthW(m_hwnd);
        // One character more for the terminating null that GetWindowTextW writes: "abc" has length
        // 3, is read into 4 characters and cut back to 3.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(m_hwnd, &text[0], length + 1);
        text.resize(static_cast<size_t>(length));
        m_edit->OnUserEdit(text);
    }
    HWND Handle() const { return m_hwnd; }
    EditControl* Edit() const { return m_edit; }
    bool Closing() const { return m_closing; }

private:
    HWND m_hwnd;
    EditControl* m_edit;
    bool m_quiet = false;
    bool m_closing = false;
};

// The observer is not owned: it must live until another one, or null, has taken its place. It is
// called on the thread of the window concerned.
void SetWindowObserver(WindowObserver* observer) { g_observer = observer; }

namespace {
std::atomic<MessageGuard> g_messageGuard{nullptr};
}  // namespace

// The guard gets a function and its context and has to return that function's result, as this
// becomes the answer to the message. WM_NCDESTROY and messages before WM_NCCREATE do not pass
// through it.
void SetMessageGuard(MessageGuard guard) { g_messageGuard = guard; }

// A copy taken under the lock: a window may be gone by the time the caller uses its handle.
std::vector<HWND> LiveWindows() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<HWND> handles;
    for (const auto& w : r.windows) handles.push_back(w.first);
    return handles;
}

// Null for a foreign window and also for a kit window whose skin is still being built. The lock
// covers the search, not the use of the result, so the object is to be used on its window's own
// thread.
Window* WindowFromHandle(HWND hwnd) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& w : r.windows) {
        if (w.first == hwnd) return w.second;
    }
    return nullptr;
}

LONGLONG FirstFrameCounter() { return g_firstFrame.load(); }

// True means the key is used up and must not be dispatched.
bool PreTranslate(MSG& msg) {
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
    // Keys for a native child (the edit) pass its window's key filter first.
    const std::vector<Window*> windows = t_windows;
    for (Window* w : windows) {
        // The loop walks a copy because a handler may close or create windows. This check against
        // the live list skips those that went meanwhile, before their pointers are used.
        if (std::find(t_windows.begin(), t_windows.end(), w) == t_windows.end()) continue;
        // Keys sent to the window itself are left out, as HandleMessage shows them to the same
        // filter; otherwise they would be filtered twice.
        if (w->m_hWnd == nullptr || msg.hwnd == w->m_hWnd || !IsChild(w->m_hWnd, msg.hwnd)) continue;
        bool handled = false;
        w->MessageHandler(msg.message, msg.wParam, msg.lParam, handled);
        if (handled) return true;
    }
    return false;
}

int MessageLoop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // This comes before TranslateMessage, so a key press that is used up here produces no
        // WM_CHAR either.
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

Window::Window() : m_manager(nullptr) {
    MapNotify(kNotifyClick, [this](Notification& n) { OnClick(n); });
}

Window::~Window() {
    // A window still there when its object goes (a box whose loop a quit
    // message ended) raises nothing while it is destroyed: the handlers'
    // object is gone by then.
    m_manager.RemoveNotifier(this);
    m_notifyMap.clear();
    // This runs WM_DESTROY and WM_NCDESTROY on the object before it is gone. DestroyWindow works
    // only on the thread that created the window, so the object must be deleted there while its
    // window lives.
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    m_edit.reset();
}

bool Window::RegisterWindowClass() {
    const wchar_t* name = GetWindowClassName();
    Registry& r = TheRegistry();
    // Held through the registration, so two threads creating windows of the same class do not both
    // register it. The class style is taken from the first window of that name and holds for the
    // later ones.
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.classes.count(name) != 0) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = KitInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    // A class of that name already registered for this module counts as success.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    r.classes.insert(name);
    return true;
}

HWND Window::Create(HWND parent, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
    InitKit(nullptr);
    if (m_hWnd != nullptr || !RegisterWindowClass()) return nullptr;
    // The object travels in the last argument and WM_NCCREATE stores the handle in m_hWnd. If
    // OnCreate returns -1, the system destroys the window and WM_NCDESTROY clears m_hWnd again, so
    // returning the member gives null for a failed creation.
    CreateWindowExW(exStyle, GetWindowClassName(), text, style, x, y, cx, cy, parent, nullptr, KitInstance(), this);
    return m_hWnd;
}

LRESULT Window::OnCreate() {
    kitlog::InitKitLog(GetTempDir());
    kitlog::KitTrace("[INFO] %d - OnCreate 1", ThreadId());
    kitlog::KitTrace(GetSkinType().empty() ? "[INFO] %d - OnCreate 3" : "[INFO] %d - OnCreate 2", ThreadId());

    // The creation style may carry a caption: off with it, and children clipped.
    LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
    // WS_CAPTION includes the WS_BORDER bit, so the thin border goes as well.
    style = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, style);

    // The text renderer, the host and the notifier are in place before the skin is built, so
    // controls can use them while they are created.
    m_text.reset(new GdiTextRenderer());
    m_manager.SetHost(this);
    m_manager.AddNotifier(this);
    std::wstring error;
    // Returning -1 from WM_CREATE makes CreateWindowExW fail.
    if (!BuildSkin(GetSkinFile(), GetSkinType(), m_manager, this, &error)) {
        kitlog::KitTrace("[ERROR] %d - skin %s not built: %s", ThreadId(), WideToOem(GetSkinFile()).c_str(),
                         WideToOem(error).c_str());
        return -1;
    }
    const WindowAttributes& attributes = m_manager.Attributes();
    if (attributes.layered) {
        SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    }
    if (attributes.showShadow) {
        // The shadow is a style of the class, not of this window, so other windows with the same
        // class name get it too.
        SetClassLongPtrW(m_hWnd, GCL_STYLE, GetClassLongPtrW(m_hWnd, GCL_STYLE) | CS_DROPSHADOW);
    }
    // SWP_FRAMECHANGED makes the system work out the client area anew; without it the style
    // changed above would not take effect yet.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOMOVE;
    int width = 0, height = 0;
    // The skin's size wins over the one given to Create, but only when both sides are positive: a
    // skin of 600 by 0 keeps the creation size.
    if (attributes.size.cx > 0 && attributes.size.cy > 0) {
        width = attributes.size.cx;
        height = attributes.size.cy;
    } else {
        flags |= SWP_NOSIZE;
    }
    SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, flags);
    // WM_SIZE comes only when the size really changes, so the layout is told its client size here
    // in any case.
    RECT client;
    GetClientRect(m_hWnd, &client);
    m_manager.SetClientSize({client.right, client.bottom});

    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.windows.emplace_back(m_hWnd, this);
    }
    t_windows.push_back(this);
    // By now the controls exist and the window can be found by its handle. The observer is told
    // last, when InitWindow has finished.
    InitWindow();
    if (WindowObserver* observer = g_observer.load()) observer->OnWindowCreated(this);
    return 0;
}

LRESULT CALLBACK Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hWnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE has stored the
    // object.
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (self->m_backDc != nullptr) {
            // The bitmap must leave the device context before it can be deleted, so the one the
            // context was created with is selected back first.
            SelectObject(self->m_backDc, self->m_backOld);
            DeleteDC(self->m_backDc);
            self->m_backDc = nullptr;
        }
        if (self->m_backBitmap != nullptr) DeleteObject(self->m_backBitmap);
        self->m_backBitmap = nullptr;
        self->m_backPixels = nullptr;
        self->m_backSize = Size();
        self->m_hWnd = nullptr;
        // The object's members are not touched after this call, so it may end the object's life;
        // the result was kept in a local for that reason.
        self->OnFinalMessage(hwnd);
        return result;
    }
    const MessageGuard guard = g_messageGuard.load();
    if (guard == nullptr) return self->HandleMessage(message, wParam, lParam);
    // This lives on the stack of WindowProc, so the guard has to run the function before it
    // returns and must not keep the context.
    struct Message {
        Window* window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } call = {self, message, wParam, lParam};
    return guard(
        [](void* context) -> LRESULT {
            const Message* m = static_cast<Message*>(context);
            return m->window->HandleMessage(m->message, m->wParam, m->lParam);
        },
        &call);
}

LRESULT Window::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Keys go to the filter first, then come the kit's own messages, then the switch. A case that
// returns ends the matter; one that breaks goes on to HandleCustomMessage and, if that leaves it
// unhandled, to the system's default.
LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
        const LRESULT result = MessageHandler(message, wParam, lParam, handled);
        if (handled) return result;
    }
    // The registered messages get their numbers at run time, so they are compared here and cannot
    // be case labels.
    if (message == kCallMessage) return RunPendingCall(m_hWnd, lParam) ? 1 : 0;
    if (message == kCloseMessage) {
        // It only asks to close: the result is the one Close left in the
        // object (0 when nobody called it), whoever posted the message.
        SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if (message == kOwnerStateMessage) {
        TakeOwnerState(m_hWnd);
        return 0;
    }
    if (message == kLayeredPaintMessage) {
        // Cleared before painting, so that an Invalidate raised during the painting posts a new
        // message and is not lost.
        m_layeredPaintPosted = false;
        if (IsLayered()) PaintLayered();
        return 0;
    }
    // Posted by EN_KILLFOCUS, not done there, so the focus has settled by now: if the child has it
    // back, or the focus control is another one already, nothing is ended.
    if (message == kEndEditMessage) {
        // The edit child lost the focus to something outside the window's tree.
        if (m_edit && m_edit->Edit() == m_manager.GetFocus() && GetFocus() != m_edit->Handle()) {
            m_manager.SetFocus(nullptr);
        }
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            return OnCreate();
        case WM_NCCALCSIZE:
            if (wParam != FALSE) return 0;  // no frame: the client is the whole window
            break;
        case WM_NCHITTEST: {
            const LRESULT result = OnNcHitTest(message, wParam, lParam, handled);
            if (handled) return result;
            break;
        }
        case WM_SYSCOMMAND: {
            const LRESULT result = OnSysCommand(message, wParam, lParam, handled);
            if (handled) return result;
            break;
        }
        case WM_CLOSE: {
            // The request is used up by one WM_CLOSE. After Close(7) the exchange gives true and
            // the code is 7; a WM_CLOSE from the system, with no request, gives 0 even if an older
            // code is still stored.
            const int code = m_closeRequested.exchange(false) ? m_closeCode.load() : 0;
            EndModal(code);
            DestroyWindow(m_hWnd);
            return 0;
        }
        case WM_DESTROY: {
            ForgetOwnerState(m_hWnd);
            HideToolTip();
            if (m_toolTip != nullptr) DestroyWindow(m_toolTip);
            m_toolTip = nullptr;
            // WM_DESTROY reaches a parent before its children are destroyed, so the edit's child
            // window still exists and is taken down here by its owner.
            m_edit.reset();
            m_manager.OnWindowKillFocus();
            {
                Registry& r = TheRegistry();
                std::lock_guard<std::mutex> guard(r.lock);
                r.windows.erase(std::remove_if(r.windows.begin(), r.windows.end(),
                                               [this](const std::pair<HWND, Window*>& w) { return w.second == this; }),
                                r.windows.end());
            }
            t_windows.erase(std::remove(t_windows.begin(), t_windows.end(), this), t_windows.end());
            // Told after the window has left the registry, so LiveWindows no longer lists it.
            if (WindowObserver* observer = g_observer.load()) observer->OnWindowDestroyed(this);
            // For a window destroyed without WM_CLOSE. After WM_CLOSE the loop already has its
            // result, and this call changes nothing.
            EndModal(0);
            break;
        }
        case WM_SIZE:
            m_manager.SetClientSize({LOWORD(lParam), HIWORD(lParam)});
            Invalidate({0, 0, LOWORD(lParam), HIWORD(lParam)});
            break;
        case WM_ERASEBKGND:
            // Says that the background is done: PaintInto fills the whole dirty area itself, and
            // an erase before it would flicker.
            return 1;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_PRINTCLIENT: {
            RECT client;
            GetClientRect(m_hWnd, &client);
            PaintInto({0, 0, client.right, client.bottom});
            BitBlt(reinterpret_cast<HDC>(wParam), 0, 0, client.right, client.bottom, m_backDc, 0, 0, SRCCOPY);
            return 0;
        }
        case WM_MOUSEMOVE: {
            const Control* hotBefore = m_manager.GetHot();
            m_manager.OnMouseMove(PointOf(lParam));
            // Each control the pointer enters gets a hover of its own.
            if (!m_trackingMouse || m_manager.GetHot() != hotBefore) TrackMouse();
            if (m_tipControl != nullptr && m_manager.GetHot() != m_tipControl) HideToolTip();
            return 0;
        }
        case WM_MOUSEHOVER:
            ShowToolTip(PointOf(lParam));
            return 0;
        case WM_MOUSELEAVE:
            // The system ends its tracking when it sends this message, so the next move has to ask
            // for it again.
            m_trackingMouse = false;
            HideToolTip();
            m_manager.OnMouseLeave();
            return 0;
        case WM_LBUTTONDOWN:
        // In windows that get double clicks, this message replaces the second WM_LBUTTONDOWN;
        // treated as a press, it keeps fast clicks from being lost.
        case WM_LBUTTONDBLCLK:
            HideToolTip();
            if (GetFocus() != m_hWnd) SetFocus(m_hWnd);
            // With the capture the button's release arrives even when the pointer has left the
            // window.
            SetCapture(m_hWnd);
            m_manager.OnLButtonDown(PointOf(lParam));
            return 0;
        case WM_LBUTTONUP:
            // The pointer is let go before the click is raised: a click that
            // runs a modal loop (a box over another window) must not leave
            // this window holding it, or the box would never see its clicks.
            if (GetCapture() == m_hWnd) {
                // ReleaseCapture sends WM_CAPTURECHANGED before it returns. Without the flag that
                // case would take this for a lost pointer, release the pressed control at (-1, -1)
                // and so lose the click.
                m_releasingCapture = true;
                ReleaseCapture();
                m_releasingCapture = false;
            }
            m_manager.OnLButtonUp(PointOf(lParam));
            return 0;
        case WM_CAPTURECHANGED:
            // The pointer was taken away while a control was pressed: no click.
            if (!m_releasingCapture && m_manager.GetPushed() != nullptr) m_manager.OnLButtonUp({-1, -1});
            break;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT && m_manager.GetHot() != nullptr && m_manager.GetHot()->IsHandCursor()) {
                // Returning TRUE keeps the default handling from putting the class's arrow back.
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_TIMER:
            // Timers with other numbers go on to HandleCustomMessage.
            if (m_manager.IsKitTimer(static_cast<unsigned>(wParam))) {
                m_manager.OnTimer(static_cast<unsigned>(wParam));
                return 0;
            }
            break;
        case WM_COMMAND:
            if (m_edit && reinterpret_cast<HWND>(lParam) == m_edit->Handle()) return OnEditCommand(wParam, lParam);
            break;
        case WM_CTLCOLOREDIT:
        // A read-only edit asks for its colours with this message, an editable one with
        // WM_CTLCOLOREDIT.
        case WM_CTLCOLORSTATIC:
            if (m_edit && reinterpret_cast<HWND>(lParam) == m_edit->Handle()) {
                const uint32_t color = m_edit->Edit()->GetTextColor();
                HDC dc = reinterpret_cast<HDC>(wParam);
                // The kit keeps red in the high byte and COLORREF in the low one: 0xFF336699
                // becomes RGB(0x33, 0x66, 0x99), which is 0x00996633. The alpha is dropped.
                SetTextColor(dc, RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
                SetBkColor(dc, RGB(255, 255, 255));
                return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            }
            break;
        default:
            break;
    }
    const LRESULT result = HandleCustomMessage(message, wParam, lParam, handled);
    if (handled) return result;
    return DefaultProc(message, wParam, lParam);
}

LRESULT Window::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

bool Window::IsMultiLineEditFocused() const {
    // With no focused control the cast gives null and the answer is false.
    const auto* edit = dynamic_cast<const EditControl*>(m_manager.GetFocus());
    return edit != nullptr && edit->IsMultiLine();
}

LRESULT Window::MessageHandler(UINT message, WPARAM wParam, LPARAM, bool& handled) {
    // One key press can arrive twice, as WM_KEYDOWN and as the WM_CHAR made from it, so both forms
    // are caught. Enter is let through to a multi-line edit, where it starts a new line.
    if (message == WM_KEYDOWN || message == WM_CHAR) {
        const bool escape = message == WM_KEYDOWN ? wParam == VK_ESCAPE : wParam == 0x1B;
        const bool enter = message == WM_KEYDOWN ? wParam == VK_RETURN : wParam == L'\r';
        if (escape || (enter && !IsMultiLineEditFocused())) handled = true;
    }
    return 0;
}

LRESULT Window::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    // Screen coordinates are negative on a monitor left of or above the primary one, hence the
    // signed casts.
    POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ScreenToClient(m_hWnd, &p);
    // Only the right and bottom edges are compared, so the caption is the area from the window's
    // top left corner. With right 500 and bottom 30, (499, 29) drags the window and (500, 29)
    // belongs to the controls.
    const Rect& caption = m_manager.Attributes().caption;
    return p.x < caption.right && p.y < caption.bottom ? HTCAPTION : HTCLIENT;
}

LRESULT Window::OnSysCommand(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

std::unique_ptr<Control> Window::CreateControl(const std::wstring&) { return nullptr; }

void Window::Notify(Notification& notification) {
    const auto found = m_notifyMap.find(notification.type);
    if (found != m_notifyMap.end()) found->second(notification);
}

void Window::MapNotify(const std::wstring& type, std::function<void(Notification&)> handler) {
    // A type has one handler: a later one replaces the earlier, including the click handler set in
    // the constructor.
    m_notifyMap[type] = std::move(handler);
}

void Window::ShowWindow(bool show, bool activate) {
    if (m_hWnd == nullptr) return;
    // A layered window has no picture until it is given one, so it is painted before it is shown.
    if (show && IsLayered()) PaintLayered();
    ::ShowWindow(m_hWnd, show ? (activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void Window::EndModal(int code) {
    // The first code wins. An ordinary close comes here from WM_CLOSE, again from WM_DESTROY and
    // once more after the loop; only the first call sets the result and restores the owner.
    if (!m_modal || m_modalDone) return;
    m_modalResult = code;
    m_modalDone = true;
    // The owner is enabled again before this window goes, so it gets the activation back.
    TheModalOwners().Restore(m_disabledOwner);
    m_disabledOwner = nullptr;
}

int Window::ShowModal() {
    if (m_hWnd == nullptr || m_modal) return 0;
    // A copy, as m_hWnd becomes null when the window goes, while the loop still has to ask about
    // it. The object itself must outlive the loop, whose end reads its members.
    const HWND hwnd = m_hWnd;
    m_modal = true;
    m_modalDone = false;
    m_modalResult = 0;
    m_disabledOwner = GetWindow(hwnd, GW_OWNER);
    TheModalOwners().Disable(m_disabledOwner);
    if (WindowObserver* observer = g_observer.load()) observer->OnModalStart(this);
    ShowWindow(true, true);
    MSG msg;
    while (!m_modalDone && IsWindow(hwnd)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The quit message is used up by this loop; posted again, it ends the outer loop with
            // the same exit code.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            break;
        }
        if (got < 0) break;
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Does nothing after a normal close. After a quit message or an error it gives the owner back
    // with result 0.
    EndModal(m_modalDone ? m_modalResult : 0);
    m_modal = false;
    return m_modalResult;
}

void Window::Close(int code) {
    if (m_hWnd == nullptr) return;
    // The code is stored before the flag, since WM_CLOSE reads the flag first and then the code.
    // The message is posted, so this returns while the window still exists and can be called from
    // its own handlers.
    m_closeCode = code;
    m_closeRequested = true;
    PostMessageW(m_hWnd, kCloseMessage, 0, 0);
}

// For waiting on a thread that may send messages to this one: a plain wait would leave both
// waiting for each other. True means the object was signalled.
bool WaitHandlingSentMessages(HANDLE object, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x00000010 is 0x20, or 32 ms.
            const DWORD spent = GetTickCount() - start;
            left = spent < timeoutMs ? timeoutMs - spent : 0;
        }
        const DWORD woken = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
        if (woken == WAIT_OBJECT_0) return true;
        if (woken != WAIT_OBJECT_0 + 1) return false;  // the time is up, or the handle is bad
        // Runs the messages other threads sent to this one; posted ones stay queued.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void Window::CenterWindow() {
    if (m_hWnd == nullptr) return;
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    const HWND owner = GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    RECT area = work;
    // A hidden or minimised owner has no useful place on the screen, so the monitor's work area is
    // used for centring then.
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &area);
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // Kept inside the work area. On one from 0 to 1920, a window 500 wide over an owner from 1700
    // to 2100 would start at 1650 and is moved to 1420. The lower bound is applied last, so a
    // window too large for the area keeps its left edge visible.
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::ResizeClient(int cx, int cy) {
    if (m_hWnd == nullptr) return;
    RECT rc = {0, 0, cx, cy};
    AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)) & ~WS_CAPTION, FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
    // Without a frame the adjustment adds nothing; with one it is honoured.
    SetWindowPos(m_hWnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::SetIcon(UINT resourceId) {
    if (m_hWnd == nullptr) return;
    const auto load = [resourceId](int metricX, int metricY) {
        // Shared icons belong to the system and must not be destroyed here. An icon that cannot be
        // loaded leaves the window's present one.
        return static_cast<HICON>(LoadImageW(KitInstance(), MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_SHARED));
    };
    if (HICON big = load(SM_CXICON, SM_CYICON))
        SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = load(SM_CXSMICON, SM_CYSMICON)) {
        SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
}

// True means the call has run to its end, false that it did not run and will not. The time limit
// covers only the wait for its start: once begun, it is waited for however long it takes.
bool CallOnWindowThread(HWND hwnd, const std::function<void()>& call, DWORD timeoutMs) {
    if (hwnd == nullptr || !IsWindow(hwnd)) return false;
    // On the window's own thread the call runs directly, with no entry and no time limit.
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
        call();
        return true;
    }
    PendingCalls& p = ThePendingCalls();
    LPARAM id;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // After the counter has wrapped, 0 and numbers still in use are passed over.
        do {
            id = ++p.last;
        } while (id == 0 || p.calls.count(id) != 0);
        // Entered before the message is sent, so that the window's thread finds it.
        p.calls[id] = {hwnd, &call, false};
    }
    DWORD_PTR result = 0;
    // The result is not looked at: the message may time out while its call is running, so the
    // entry alone decides below.
    SendMessageTimeoutW(hwnd, kCallMessage, 0, id, SMTO_NORMAL, timeoutMs, &result);
    // A call the window's thread has begun runs on after the time is up (its
    // captures are the caller's): wait for its end, taking the messages sent
    // to this thread meanwhile, as the call may send some. One not begun is
    // dropped.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(p.lock);
            const auto found = p.calls.find(id);
            if (found == p.calls.end()) return true;
            if (!found->second.running) {
                // Removed under the lock, so a message delivered later finds no entry and does not
                // touch the caller's function.
                p.calls.erase(found);
                return false;
            }
        }
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // The end of the call wakes nobody, so the entry is looked at again at least every 10 ms,
        // and sooner when a message is sent to this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    }
}

Control* Window::ControlAtScreenPoint(POINT screen) {
    if (m_hWnd == nullptr) return nullptr;
    ScreenToClient(m_hWnd, &screen);
    // A layout still due is done first, so the point is tested against the controls' current
    // places.
    m_manager.LayoutIfDue();
    return m_manager.FindControlAt({screen.x, screen.y});
}

LRESULT Window::DragAreaHitTest(LPARAM lParam, const std::vector<std::wstring>& names) {
    const Control* control =
        ControlAtScreenPoint({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    // HTCAPTION makes the system drag the window from these controls, which then get no client
    // mouse messages there. Empty space and controls with other names answer HTCLIENT.
    if (control != nullptr && std::find(names.begin(), names.end(), control->GetName()) != names.end())
        return HTCAPTION;
    return HTCLIENT;
}

std::vector<uint32_t> Window::BackBuffer(Size* size) const {
    *size = m_backSize;
    if (m_backPixels == nullptr) return std::vector<uint32_t>();
    // GDI may still hold drawing back in its batch; the flush brings it into the pixels before
    // they are read. The copy runs row by row from the top, with no padding.
    GdiFlush();
    return std::vector<uint32_t>(m_backPixels, m_backPixels + static_cast<size_t>(m_backSize.cx) * m_backSize.cy);
}

void Window::TrackMouse() {
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_HOVER, m_hWnd, HOVER_DEFAULT};
    // A hover request is good for one WM_MOUSEHOVER only, so WM_MOUSEMOVE asks again for each new
    // control. If the request fails, the flag stays false and the next move tries once more.
    m_trackingMouse = TrackMouseEvent(&track) != FALSE;
}

namespace {

// The one tool of a window's tooltip window: shown where the kit says
// (tracked), with the hovered control's text.
TOOLINFOW WindowTool(HWND hwnd) {
    TOOLINFOW tool = {};
    // The shorter form of the structure, which older common controls take as well; they refuse the
    // full size.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = hwnd;
    // The window and this number together name the tool, so each message about it must carry the
    // same pair.
    tool.uId = 1;
    return tool;
}

// In pixels.
constexpr int kToolTipMaxWidth = 360;

}  // namespace

void Window::ShowToolTip(Point point) {
    m_manager.LayoutIfDue();
    const Control* control = m_manager.FindControlAt(point);
    const std::wstring text = control != nullptr && control->IsVisible() ? control->GetToolTip() : std::wstring();
    if (text.empty()) {
        HideToolTip();
        return;
    }
    // The same tip is already up: it stays where it is and does not follow the pointer.
    if (control == m_tipControl && text == m_tipText) return;
    // Made at the first tip, then hidden and shown again until WM_DESTROY takes it down.
    if (m_toolTip == nullptr) {
        m_toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                    KitInstance(), nullptr);
        if (m_toolTip == nullptr) return;
        TOOLINFOW tool = WindowTool(m_hWnd);
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(m_toolTip, TTM_SETMAXTIPWIDTH, 0, kToolTipMaxWidth);  // long tips wrap
    }
    m_tipControl = control;
    m_tipText = text;
    TOOLINFOW tool = WindowTool(m_hWnd);
    // The text was found not empty above, so there is a first character to point to.
    tool.lpszText = &m_tipText[0];
    SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // Under the control, at the pointer's column.
    POINT at = {point.x, control->GetPos().bottom + 2};
    ClientToScreen(m_hWnd, &at);
    SendMessageW(m_toolTip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(m_toolTip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

void Window::HideToolTip() {
    // The tooltip window is only deactivated and kept for the next tip. With no tip up, no message
    // is sent.
    if (m_toolTip != nullptr && m_tipControl != nullptr) {
        TOOLINFOW tool = WindowTool(m_hWnd);
        SendMessageW(m_toolTip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
    m_tipControl = nullptr;
    m_tipText.clear();
}

std::wstring Window::ShownToolTip() const {
    if (m_toolTip == nullptr || m_tipControl == nullptr || !IsWindowVisible(m_toolTip)) return std::wstring();
    // Room for 1023 characters and the terminating null.
    wchar_t text[1024] = {};
    TOOLINFOW tool = WindowTool(m_hWnd);
    tool.lpszText = text;
    SendMessageW(m_toolTip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return text;
}

void Window::PaintNow() {
    if (m_hWnd == nullptr) return;
    if (IsLayered()) {
        PaintLayered();
    } else {
        // RDW_UPDATENOW has WM_PAINT handled before this returns, so the frame is complete for the
        // caller.
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    GdiFlush();
}

bool Window::EnsureBackBuffer() {
    RECT client;
    GetClientRect(m_hWnd, &client);
    // At least 1 by 1, as a bitmap without width or height cannot be created.
    const Size size = {std::max<int>(1, client.right), std::max<int>(1, client.bottom)};
    if (m_backPixels != nullptr && size == m_backSize) return true;
    if (m_backDc == nullptr) m_backDc = CreateCompatibleDC(nullptr);
    if (m_backDc == nullptr) return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;  // top-down: row 0 is the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(m_backDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A failure leaves the old buffer, its size and its selection as they were.
    if (bitmap == nullptr) return false;
    HGDIOBJ old = SelectObject(m_backDc, bitmap);
    // The first bitmap pushes out the one the context was created with, which is kept for
    // WM_NCDESTROY. Later ones push out the previous buffer, which is free to be deleted now that
    // it is no longer selected.
    if (m_backBitmap != nullptr) {
        DeleteObject(m_backBitmap);
    } else {
        m_backOld = old;
    }
    m_backBitmap = bitmap;
    m_backPixels = static_cast<uint32_t*>(bits);
    m_backSize = size;
    return true;
}

void Window::PaintInto(const Rect& dirty) {
    if (!EnsureBackBuffer()) return;
    // Rows of 32-bit pixels have no padding, so the stride is the width.
    Canvas canvas(m_backPixels, m_backSize.cx, m_backSize.cy, m_backSize.cx);
    const Rect area = dirty.Intersect({0, 0, m_backSize.cx, m_backSize.cy});
    // The canvas writes to the memory directly, so GDI's waiting output has to land first; the
    // flush at the end does the same for text drawn through the device context.
    GdiFlush();
    canvas.SetRect(area, Background());
    m_text->SetTarget(m_backDc);
    m_manager.Paint(canvas, *m_text, area);
    GdiFlush();
}

// What lies under the controls. An opaque window shows the system's window
// colour where no control paints (a window grown beyond its skin's
// layouts), never the buffer's black; a layered one stays transparent
// there.
uint32_t Window::Background() const {
    if (IsLayered()) return 0;
    const COLORREF color = GetSysColor(COLOR_WINDOW);
    // COLORREF has blue in the high byte, so the channels are turned round and made opaque:
    // 0x00F0FAFF becomes 0xFFFFFAF0.
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(color)) << 16) |
           (static_cast<uint32_t>(GetGValue(color)) << 8) | GetBValue(color);
}

void Window::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (IsLayered()) {
        // BeginPaint and EndPaint are called for a layered window too, because they clear the
        // update region; otherwise WM_PAINT would keep coming.
        EndPaint(m_hWnd, &ps);
        PaintLayered();
        return;
    }
    const Rect dirty = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    PaintInto(dirty);
    if (m_backDc != nullptr) {
        BitBlt(dc, dirty.left, dirty.top, dirty.Width(), dirty.Height(), m_backDc, dirty.left, dirty.top, SRCCOPY);
    }
    EndPaint(m_hWnd, &ps);
    FrameShown();
}

void Window::PaintLayered() {
    if (m_hWnd == nullptr) return;
    RECT client, window;
    GetClientRect(m_hWnd, &client);
    GetWindowRect(m_hWnd, &window);
    // A layered window is painted and handed over whole, whatever part has changed.
    PaintInto({0, 0, client.right, client.bottom});
    if (m_backDc == nullptr) return;
    // The present place is passed on, so the update does not move the window.
    POINT position = {window.left, window.top};
    SIZE size = {m_backSize.cx, m_backSize.cy};
    POINT source = {0, 0};
    // The skin's opacity is held to 0..255 and applied on top of each pixel's own alpha: a pixel
    // at 128 with opacity 128 ends near 64.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0,
                           static_cast<BYTE>(std::max(0, std::min(255, m_manager.Attributes().opacity))), AC_SRC_ALPHA};
    HDC screen = GetDC(nullptr);
    UpdateLayeredWindow(m_hWnd, screen, &position, &size, m_backDc, &source, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    FrameShown();
}

void Window::FrameShown() {
    if (g_firstFrame.load() != 0) return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    LONGLONG none = 0;
    // Stores only while the value is still 0, so when two threads show frames at once, the first
    // to get here sets the time.
    g_firstFrame.compare_exchange_strong(none, now.QuadPart);
}

void Window::Invalidate(const Rect& rect) {
    if (m_hWnd == nullptr || rect.IsEmpty()) return;
    if (IsLayered()) {
        // One message stands for all requests until it is handled: three calls in a row give one
        // painting. If the post fails, the flag stays false and the next call tries again.
        if (!m_layeredPaintPosted) m_layeredPaintPosted = PostMessageW(m_hWnd, kLayeredPaintMessage, 0, 0) != FALSE;
        return;
    }
    RECT r = {rect.left, rect.top, rect.right, rect.bottom};
    InvalidateRect(m_hWnd, &r, FALSE);
}

bool Window::StartTimer(unsigned kitId, unsigned milliseconds) {
    // The kit's number is also the system's timer number and comes back in WM_TIMER's wParam.
    // Starting a number that already runs replaces that timer.
    return m_hWnd != nullptr && ::SetTimer(m_hWnd, kitId, milliseconds, nullptr) != 0;
}

void Window::StopTimer(unsigned kitId) {
    if (m_hWnd != nullptr) ::KillTimer(m_hWnd, kitId);
}

// Null until OnCreate has made the renderer.
ITextRenderer* Window::TextRenderer() { return m_text.get(); }

void Window::BeginEdit(EditControl* edit) {
    // There is at most one native edit, so the old one goes first, even when no new one can
    // follow.
    m_edit.reset();
    if (m_hWnd == nullptr || edit == nullptr) return;
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (edit->IsMultiLine()) {
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
    } else {
        style |= ES_AUTOHSCROLL;
    }
    if (edit->IsReadOnly()) style |= ES_READONLY;
    if (edit->GetTextFormat() & kAlignCenter) style |= ES_CENTER;
    if (edit->GetTextFormat() & kAlignRight) style |= ES_RIGHT;
    const Rect r = edit->TextRect();
    const FontSpec& font = m_manager.GetFont(edit->GetFont());
    int top = r.top, height = r.Height();
    if (!edit->IsMultiLine()) {
        // One line, centred in the field as the painted text is.
        height = std::min(r.Height(), m_text->Measure(font, L"Ag", 0, 0).cy + 2);
        // In a field 30 high with "Ag" measuring 16, the child is 18 high and starts 6 below the
        // field's top.
        top = r.top + (r.Height() - height) / 2;
    }
    HWND child = CreateWindowExW(0, L"EDIT", edit->GetText().c_str(), style, r.left, top, r.Width(), height, m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditChildId)), KitInstance(), nullptr);
    if (child == nullptr) return;
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_text->Font(font)), FALSE);
    SendMessageW(child, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    // A limit of 0 gives the edit control its own largest size.
    SendMessageW(child, EM_LIMITTEXT, static_cast<WPARAM>(edit->GetMaxChar()), 0);
    // Set only now, so notices the child sent while it was being set up found no edit and were not
    // taken for typing.
    m_edit.reset(new NativeEdit(child, edit));
    const int length = GetWindowTextLengthW(child);
    // Puts the caret at the end of the text with nothing selected.
    SendMessageW(child, EM_SETSEL, static_cast<WPARAM>(length), length);
    ::SetFocus(child);
    edit->Invalidate();
}

void Window::EndEdit(EditControl* edit) {
    if (!m_edit || m_edit->Edit() != edit) return;
    // Asked before the child is destroyed, since it loses the focus then. The window takes the
    // focus only if the edit had it, so it is not pulled away from another window.
    const bool hadFocus = GetFocus() == m_edit->Handle();
    m_edit.reset();
    if (hadFocus && m_hWnd != nullptr) ::SetFocus(m_hWnd);
    edit->Invalidate();
}

// Called only while m_edit is set and the notice comes from its child window.
LRESULT Window::OnEditCommand(WPARAM wParam, LPARAM) {
    switch (HIWORD(wParam)) {
        case EN_CHANGE:
            m_edit->OnChange();
            break;
        case EN_KILLFOCUS:
            if (!m_edit->Closing()) PostMessageW(m_hWnd, kEndEditMessage, 0, 0);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace uikit
