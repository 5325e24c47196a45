// The tree of a window: Control, the node every kind derives from, and
// Container, the node with children (the skins' "VerticalLayout").
//
// A control has a name (the skins' control names, unique in a window), its
// place, its state and its look. Its place is given as a fixed position in
// its parent (x, y, width, height; `pos` in the skin as left, top, right,
// bottom); a floating control sits at that position, the others of a
// container are stacked from the top. Layout computes every control's
// rectangle in window coordinates (GetPos). State: visible, enabled, mouse
// (a control with mouse="false" lets the pointer through to what lies under
// it) and the pointer states hot, pushed and focused, which the paint
// manager sets. Look: background colour and image, text with font, colour,
// alignment and word breaking, and the status images of the kinds.
//
// Controls live on the thread of their window; nothing here is locked.
// Changing a control invalidates what it covers, so the window repaints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uikit/geometry.h"
#include "uikit/image.h"
#include "uikit/text_render.h"

namespace uikit {

class PaintManager;

struct PaintContext {
    Canvas& canvas;
    ITextRenderer& text;
    PaintManager& manager;
};

class Control {
public:
    // `kind` is the class name the skins use ("Label", "Button", ...).
    explicit Control(const wchar_t* kind = L"Control");
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const wchar_t* GetClass() const { return m_kind; }
    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }
    Control* GetParent() const { return m_parent; }
    PaintManager* GetManager() const { return m_manager; }

    // A skin attribute; false when this kind does not know the name or the
    // value is malformed. Kinds extend it for their own attributes.
    virtual bool SetAttribute(const std::wstring& name, const std::wstring& value);

    // Place.
    bool IsFloat() const { return m_float; }
    void SetFloat(bool value);
    Point GetFixedXY() const { return m_fixedXY; }
    void SetFixedXY(Point xy);
    int GetFixedWidth() const { return m_fixedWidth; }
    void SetFixedWidth(int width);
    int GetFixedHeight() const { return m_fixedHeight; }
    void SetFixedHeight(int height);
    // The rectangle in window coordinates, as the last layout placed it.
    const Rect& GetPos() const { return m_rcItem; }

    // State.
    bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible);
    // Visible, and every container above it too.
    bool IsShown() const;
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled);
    bool IsMouseEnabled() const { return m_mouse; }
    void SetMouseEnabled(bool enabled) { m_mouse = enabled; }
    bool IsHot() const { return m_hot; }
    bool IsPushed() const { return m_pushed; }
    bool IsFocused() const { return m_focused; }

    // Look.
    virtual std::wstring GetText() const { return m_text; }
    virtual void SetText(const std::wstring& text);
    const std::wstring& GetToolTip() const { return m_toolTip; }
    void SetToolTip(const std::wstring& text) { m_toolTip = text; }
    const std::wstring& GetUserData() const { return m_userData; }
    void SetUserData(const std::wstring& data) { m_userData = data; }
    int GetFont() const { return m_font; }  // -1: the window's default font
    void SetFont(int id);
    uint32_t GetTextColor() const { return m_textColor; }
    void SetTextColor(uint32_t argb);
    uint32_t GetBkColor() const { return m_bkColor; }
    void SetBkColor(uint32_t argb);
    const ImageRef& GetBkImage() const { return m_bkImage; }
    bool SetBkImage(const std::wstring& description);
    unsigned GetTextFormat() const { return m_textFormat; }
    const Rect& GetTextPadding() const { return m_textPadding; }
    // The rectangle of the text itself (the control less its text padding).
    Rect TextRect() const;
    bool IsHandCursor() const { return m_handCursor; }

    // The probe's view of the state a kind adds: a selection or a value.
    virtual bool HasSelection() const { return false; }
    virtual bool IsSelected() const { return false; }
    virtual bool HasValue() const { return false; }
    virtual int GetValue() const { return 0; }

    // Tree.
    virtual size_t ChildCount() const { return 0; }
    virtual Control* ChildAt(size_t) const { return nullptr; }

    // The control under a point (window coordinates): the topmost visible
    // one whose rectangle holds it and that takes the mouse; null when none.
    virtual Control* FindControlAt(Point point);

    // Layout: this control gets `rect`; containers place their children.
    virtual void Layout(const Rect& rect);
    // The whole drawing of this control and its children into its rectangle.
    virtual void Paint(PaintContext& context);
    void Invalidate();

    // Pointer and focus events, from the paint manager.
    virtual bool IsFocusable() const { return false; }
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnButtonDown(Point point);
    // `inside`: the button went up over this control.
    virtual void OnButtonUp(Point point, bool inside);
    virtual void OnSetFocus();
    virtual void OnKillFocus();

    // Joins a window (recursively for containers): called when a tree is
    // attached to its paint manager.
    virtual void Attach(PaintManager* manager, Control* parent);

protected:
    virtual void PaintBkColor(PaintContext& context);
    virtual void PaintBkImage(PaintContext& context);
    virtual void PaintStatusImage(PaintContext& context) { (void)context; }
    virtual void PaintText(PaintContext& context);
    void PaintBorder(PaintContext& context);
    // Draws an image description relative to this control.
    bool DrawImage(PaintContext& context, const ImageRef& image);
    // Text of `text` in this control's font, colour and format, in `rect`.
    void DrawText(PaintContext& context, const std::wstring& text, const Rect& rect, uint32_t argb,
                  unsigned format) const;
    // Layout is due (the place changed).
    void NeedParentLayout();

    Rect m_rcItem;
    bool m_hot = false;
    bool m_pushed = false;
    bool m_focused = false;

private:
    friend class PaintManager;
    const wchar_t* m_kind;
    std::wstring m_name;
    PaintManager* m_manager = nullptr;
    Control* m_parent = nullptr;

    bool m_float = false;
    Point m_fixedXY;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;

    bool m_visible = true;
    bool m_enabled = true;
    bool m_mouse = true;
    bool m_handCursor = false;

    std::wstring m_text;
    std::wstring m_toolTip;
    std::wstring m_userData;
    int m_font = -1;
    uint32_t m_textColor = 0xFF000000u;
    uint32_t m_disabledTextColor = 0;  // 0: the enabled colour
    uint32_t m_bkColor = 0;
    ImageRef m_bkImage;
    unsigned m_textFormat = kAlignLeft | kAlignVCenter;
    Rect m_textPadding;
    int m_borderSize = 0;
    uint32_t m_borderColor = 0xFF000000u;
};

// A container: its children are floating (at their fixed position inside
// it) or stacked from its top edge in order, each at its fixed height (or
// an equal share of what the fixed ones leave) and its fixed width (or the
// container's width). Hidden children take no room. Children paint in
// order, so the later ones lie on top and are found first by the pointer.
class Container : public Control {
public:
    explicit Container(const wchar_t* kind = L"VerticalLayout") : Control(kind) {}
    ~Container() override;

    Control* Add(std::unique_ptr<Control> child);
    size_t ChildCount() const override { return m_children.size(); }
    Control* ChildAt(size_t index) const override;

    Control* FindControlAt(Point point) override;
    void Layout(const Rect& rect) override;
    void Paint(PaintContext& context) override;
    void Attach(PaintManager* manager, Control* parent) override;

private:
    std::vector<std::unique_ptr<Control>> m_children;
};

}  // namespace uikit
