// The paint manager: one per window, it owns the window's control tree and
// does for it what does not depend on the system. It finds controls by name
// and by point, keeps the skin's window attributes and font table, lays the
// tree out for the client size, paints it onto a canvas, follows the pointer
// (hot, pushed and focused controls), raises the notifications and runs the
// control timers.
//
// The window that hosts it (uikit::Window on Windows, a stand-in in native
// tests) implements IHost: repainting, system timers, text measuring and
// the native edit child. The window's logic receives notifications through
// INotify:
//   "click"          a button or check box was clicked
//   "selectchanged"  a check box's selection changed
//   "itemselect"     a combo box's selection changed (wParam new, lParam old)
//   "textchanged"    the user changed an edit's text
//   "setfocus", "killfocus"  an edit gained or lost the keyboard focus
//   "timer"          a control timer ticked (wParam: the timer's id)
// Control timers run on system timers whose ids the manager hands out from
// kFirstKitTimerId up, so they never clash with a window's own timers (the
// mask's timer 1); the same id on two controls are two timers.
//
// A manager and its tree belong to the window's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uikit/control.h"
#include "uikit/named_map.h"
#include "uikit/text_render.h"

namespace uikit {

extern const wchar_t kNotifyClick[];
extern const wchar_t kNotifySelectChanged[];
extern const wchar_t kNotifyItemSelect[];
extern const wchar_t kNotifyTextChanged[];
extern const wchar_t kNotifySetFocus[];
extern const wchar_t kNotifyKillFocus[];
extern const wchar_t kNotifyTimer[];

constexpr unsigned kFirstKitTimerId = 0x1000;

struct Notification {
    std::wstring type;
    Control* sender = nullptr;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    Point ptMouse;
};

class INotify {
public:
    virtual ~INotify() = default;
    virtual void Notify(Notification& notification) = 0;
};

class EditControl;

class IHost {
public:
    virtual ~IHost() = default;
    virtual void Invalidate(const Rect& rect) = 0;
    virtual bool StartTimer(unsigned kitId, unsigned milliseconds) = 0;
    virtual void StopTimer(unsigned kitId) = 0;
    virtual ITextRenderer* TextRenderer() = 0;
    // An edit gained or lost the focus: show or remove the native edit child.
    virtual void BeginEdit(EditControl* edit) { (void)edit; }
    virtual void EndEdit(EditControl* edit) { (void)edit; }
};

// What a window skin says about the window itself.
struct WindowAttributes {
    Size size;
    Rect caption;
    uint32_t bkColor = 0;
    bool layered = false;
    int opacity = 255;
    bool showShadow = false;
    int shadowSize = 0;
    int shadowDarkness = 0;
    Point shadowPosition;
    uint32_t shadowColor = 0;
};

class PaintManager {
public:
    explicit PaintManager(IHost* host = nullptr);
    ~PaintManager();
    PaintManager(const PaintManager&) = delete;
    PaintManager& operator=(const PaintManager&) = delete;

    IHost* GetHost() const { return m_host; }
    void SetHost(IHost* host) { m_host = host; }

    // The tree; its named controls become findable (a name seen twice keeps
    // the first control and is reported by DuplicateNames).
    void SetRoot(std::unique_ptr<Control> root);
    Control* GetRoot() const { return m_root.get(); }
    Control* FindControl(const std::wstring& name) const;
    Control* FindControlAt(Point point) const;
    const std::vector<std::wstring>& DuplicateNames() const { return m_duplicateNames; }

    WindowAttributes& Attributes() { return m_attributes; }
    const WindowAttributes& Attributes() const { return m_attributes; }

    // The font table of the skin.
    void AddFont(int id, const FontSpec& font, bool isDefault);
    // The font of that id; the default font for -1 or an unknown id.
    const FontSpec& GetFont(int id) const;
    bool HasFont(int id) const { return m_fonts.count(id) != 0; }

    // Client size and layout. Whatever makes a layout due repaints the whole
    // client, so laying the controls out repaints nothing more (a layout runs
    // inside a paint, where it would only ask for a second one).
    void SetClientSize(Size size);
    Size GetClientSize() const { return m_clientSize; }
    void NeedLayout();
    void LayoutIfDue();

    // Everything of the tree inside `dirty`, onto the canvas.
    void Paint(Canvas& canvas, ITextRenderer& text, const Rect& dirty);
    void Invalidate(const Rect& rect);

    // Pointer and focus, in client coordinates.
    void OnMouseMove(Point point);
    void OnMouseLeave();
    void OnLButtonDown(Point point);
    void OnLButtonUp(Point point);
    // The window lost the keyboard focus or is going away.
    void OnWindowKillFocus() { SetFocus(nullptr); }
    void SetFocus(Control* control);
    Control* GetFocus() const { return m_focus; }
    Control* GetHot() const { return m_hot; }
    Control* GetPushed() const { return m_pushed; }

    // Notifications. A notifier added again is still called once.
    void AddNotifier(INotify* notifier);
    void RemoveNotifier(INotify* notifier);
    void SendNotify(Control* sender, const wchar_t* type, uintptr_t wParam = 0, intptr_t lParam = 0);

    // Control timers.
    bool SetTimer(Control* control, unsigned id, unsigned milliseconds);
    bool KillTimer(Control* control, unsigned id);
    void KillTimers(Control* control);
    bool IsKitTimer(unsigned kitId) const { return m_timers.count(kitId) != 0; }
    // A system timer of the manager ticked: the "timer" notification.
    bool OnTimer(unsigned kitId);
    size_t TimerCount() const { return m_timers.size(); }

    // Text size in a font of the table (word-wrapped to maxWidth with kWordBreak).
    Size MeasureText(int fontId, const std::wstring& text, int maxWidth, unsigned format) const;

    // What the skin builder met that it did not know (skin checks).
    std::vector<std::wstring>& Problems() { return m_problems; }

    // A control is being destroyed: forget it everywhere, its timers too.
    void ForgetControl(Control* control);
    // A control was hidden: it and what it holds lose the pointer and the focus.
    void ControlHidden(Control* control);

private:
    void RegisterNames(Control* control);
    void SetHot(Control* control);

    IHost* m_host;
    std::unique_ptr<Control> m_root;
    NamedMap<Control*> m_names;
    std::vector<std::wstring> m_duplicateNames;
    WindowAttributes m_attributes;
    std::map<int, FontSpec> m_fonts;
    int m_defaultFont = -1;
    FontSpec m_fallbackFont;
    Size m_clientSize;
    bool m_layoutDue = true;

    Control* m_hot = nullptr;
    Control* m_pushed = nullptr;
    Control* m_focus = nullptr;
    std::vector<INotify*> m_notifiers;

    struct Timer {
        Control* control;
        unsigned id;
    };
    std::map<unsigned, Timer> m_timers;
    unsigned m_nextTimerId = kFirstKitTimerId;
    std::vector<std::wstring> m_problems;
};

}  // namespace uikit
