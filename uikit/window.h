// The window host on Windows: one native top-level window around one control
// tree (a PaintManager). It registers the window class under the name the
// window gives, builds the tree from the window's skin file when the window
// is created (the caption is taken off, so the window has neither caption
// nor frame, and the skin's size replaces the creation size), turns the
// system's messages into the tree's pointer, focus and timer events, paints
// the tree double-buffered (a 32-bit back buffer over the system's window
// colour; a layered window's starts transparent and is shown with its
// per-pixel alpha), shows the native edit child while an edit has the
// focus, and shows a control's tooltip in a native tooltip window when the
// pointer rests on it (until it leaves the control or presses a button).
//
// How a window is made: derive from Window, give the class name and the
// skin file, find the controls in InitWindow and react in OnClick (or map
// other notifications with MapNotify):
//
//   class CMessageBoxWnd : public uikit::Window {
//       const wchar_t* GetWindowClassName() const override { return L"pym_messagebox"; }
//       std::wstring GetSkinFile() override { return L"messagebox.xml"; }
//       void InitWindow() override { m_ok = FindControl(L"btn_ok"); ... }
//       void OnClick(uikit::Notification& n) override { if (n.sender == m_ok) Close(1); }
//   };
//   CMessageBoxWnd box;  box.Create(owner, L"messagebox", 0x80B, 0, 0, 0, 0, 0);
//   box.CenterWindow();  int result = box.ShowModal();
//
// ShowModal runs a message loop on the calling thread until Close(code)
// (result `code`, kept in the object: the kit's close message carries
// nothing, so no other process can choose a box's result) or any other
// close (result 0); the owner is disabled meanwhile and gets its enabled
// state back afterwards, also when boxes of several threads share it. A box
// on another thread than its owner's never waits for the owner's thread:
// the owner takes its new state when its thread next runs its messages. It
// works on any thread and nests. Neither Escape nor Return closes a window.
//
// A window and its controls belong to the thread that created the window;
// CallOnWindowThread runs code there from any thread. The kit's state shared
// by all threads (the class registrations, the list of live windows, the
// owners' disable counts, the image cache, the skin archive) is locked; the
// list of windows whose messages the message loop looks at first is kept
// per thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/skin_builder.h"

namespace uikit {

class Window;
class GdiTextRenderer;
class NativeEdit;

// Set-up of the kit for the process: the module resources come from, GDI+
// and the image loader. Window::Create calls it too; any thread, idempotent.
void InitKit(HINSTANCE instance);
HINSTANCE KitInstance();

// Makes the program's skin archive (resource `id` of type "ZIPRES" in
// `module`) the kit's resource source, read in place; false when it is
// missing or empty.
bool LoadSkinArchive(HMODULE module, int id);

// The kit's message loop for the calling thread, until WM_QUIT; its code.
int MessageLoop();

// Seen by test probes: windows coming and going, modal loops starting.
class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void OnWindowCreated(Window* window) = 0;
    virtual void OnWindowDestroyed(Window* window) = 0;
    // On the box's thread, right before its modal loop runs.
    virtual void OnModalStart(Window* window) = 0;
};
void SetWindowObserver(WindowObserver* observer);

// Every kit window's messages run through the guard when one is set: it
// calls `call(context)` (the window's own handling) and decides what an
// exception leaving it does (the program's crash path), so none unwinds
// into the system's code. Set once, before the first window.
using MessageGuard = LRESULT (*)(LRESULT (*call)(void* context), void* context);
void SetMessageGuard(MessageGuard guard);

// The handles of the process's live kit windows, in creation order.
std::vector<HWND> LiveWindows();
// The kit window of a handle, only to be used on that window's thread.
Window* WindowFromHandle(HWND hwnd);

// Runs `call` on the thread of the kit window `hwnd` and waits for it; false
// when the window is gone or its thread did not begin the call in time (a
// call that began runs to its end first, and one that did not never runs).
// The message that carries it names a waiting call by number, never by
// address, so the same message from elsewhere runs nothing.
bool CallOnWindowThread(HWND hwnd, const std::function<void()>& call, DWORD timeoutMs = INFINITE);

// Waits for `object` (a worker's end, an event) while running the messages
// other threads send to this one, so a worker that sends to a window of this
// thread (a box disabling its owner, a call onto this thread) is never stuck
// on the waiting thread; posted messages wait for the loop. True when the
// object was signalled within the time.
bool WaitHandlingSentMessages(HANDLE object, DWORD timeoutMs);

// The moment the first frame of any kit window reached the screen
// (QueryPerformanceCounter), 0 before.
LONGLONG FirstFrameCounter();

class Window : public INotify, public IControlFactory, protected IHost {
public:
    Window();
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the window; null when the class, the window or its skin fails.
    HWND Create(HWND parent, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y, int cx, int cy);
    HWND GetHWND() const { return m_hWnd; }
    void ShowWindow(bool show = true, bool activate = true);
    int ShowModal();
    // Ends the window (and its modal loop, with `code`) from any thread.
    void Close(int code = 0);
    // Over the owner when it is visible, else on the monitor's work area.
    void CenterWindow();
    void ResizeClient(int cx, int cy);
    void SetIcon(UINT resourceId);
    bool IsModal() const { return m_modal; }
    bool IsLayered() const { return m_manager.Attributes().layered; }

    PaintManager& Manager() { return m_manager; }
    Control* FindControl(const wchar_t* name) { return m_manager.FindControl(name); }
    bool SetTimer(Control* control, UINT id, UINT milliseconds) {
        return m_manager.SetTimer(control, id, milliseconds);
    }
    bool KillTimer(Control* control, UINT id) { return m_manager.KillTimer(control, id); }

    // Runs `call` on the window's thread and waits for it (see the function above).
    bool CallOnWindowThread(const std::function<void()>& call, DWORD timeoutMs = INFINITE) {
        return uikit::CallOnWindowThread(m_hWnd, call, timeoutMs);
    }

    // The control under a point of the screen, in this window.
    Control* ControlAtScreenPoint(POINT screen);
    // The hit test of windows dragged by their background: HTCAPTION when the
    // control under the point (lParam of WM_NCHITTEST) has one of `names`,
    // else HTCLIENT.
    LRESULT DragAreaHitTest(LPARAM lParam, const std::vector<std::wstring>& names);
    // A copy of the back buffer as last painted (premultiplied ARGB); window thread.
    std::vector<uint32_t> BackBuffer(Size* size) const;
    // Paints now and waits until the frame is on the screen.
    void PaintNow();
    // The tooltip shown now (the hovered control's), empty when none is.
    std::wstring ShownToolTip() const;

protected:
    virtual const wchar_t* GetWindowClassName() const = 0;
    virtual std::wstring GetSkinFile() = 0;
    virtual std::wstring GetSkinType() { return std::wstring(); }
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    // After the skin is built, inside Create.
    virtual void InitWindow() {}
    virtual void OnClick(Notification& notification) { (void)notification; }
    // Every notification; the default dispatches through the notification map.
    void Notify(Notification& notification) override;
    void MapNotify(const std::wstring& type, std::function<void(Notification&)> handler);

    // Every message of the window: the kit's handling. Windows that handle
    // messages of their own override it and call it for the rest.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Messages the kit does not handle itself.
    virtual LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // Keys, before the kit and the native edit child see them. The default
    // swallows Escape and Return outside multi-line edits.
    virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // The default: the caption area of the skin is HTCAPTION, the rest HTCLIENT.
    virtual LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // After the window is gone (WM_NCDESTROY); a window may delete itself here.
    virtual void OnFinalMessage(HWND hwnd) { (void)hwnd; }
    // The skin builder asks the window for elements the kit does not know.
    std::unique_ptr<Control> CreateControl(const std::wstring& className) override;
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);

    // IHost.
    void Invalidate(const Rect& rect) override;
    bool StartTimer(unsigned kitId, unsigned milliseconds) override;
    void StopTimer(unsigned kitId) override;
    ITextRenderer* TextRenderer() override;
    void BeginEdit(EditControl* edit) override;
    void EndEdit(EditControl* edit) override;

private:
    friend bool PreTranslate(MSG& msg);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool RegisterWindowClass();
    LRESULT OnCreate();
    void OnPaint();
    void PaintLayered();
    bool EnsureBackBuffer();
    void PaintInto(const Rect& dirty);
    uint32_t Background() const;
    void FrameShown();
    void EndModal(int code);
    LRESULT OnEditCommand(WPARAM wParam, LPARAM lParam);
    void TrackMouse();
    void ShowToolTip(Point point);
    void HideToolTip();
    bool IsMultiLineEditFocused() const;

    HWND m_hWnd = nullptr;
    PaintManager m_manager;
    std::unique_ptr<GdiTextRenderer> m_text;
    std::map<std::wstring, std::function<void(Notification&)>> m_notifyMap;

    HDC m_backDc = nullptr;
    HBITMAP m_backBitmap = nullptr;
    HGDIOBJ m_backOld = nullptr;
    uint32_t* m_backPixels = nullptr;
    Size m_backSize;
    bool m_layeredPaintPosted = false;

    std::unique_ptr<NativeEdit> m_edit;
    bool m_trackingMouse = false;
    // The native tooltip window (made on the first hover over a control
    // with a tooltip) and the control whose tip it shows; only compared.
    HWND m_toolTip = nullptr;
    const Control* m_tipControl = nullptr;
    std::wstring m_tipText;
    bool m_releasingCapture = false;

    bool m_modal = false;
    bool m_modalDone = false;
    int m_modalResult = 0;
    HWND m_disabledOwner = nullptr;
    // Left by Close (any thread) for the window's closing.
    std::atomic<bool> m_closeRequested{false};
    std::atomic<int> m_closeCode{0};
};

}  // namespace uikit
