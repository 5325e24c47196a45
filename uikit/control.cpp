#include "uikit/control.h"

#include <algorithm>

#include "uikit/paint_manager.h"

namespace uikit {

Control::Control(const wchar_t* kind) : m_kind(kind) {}

Control::~Control() {
    if (m_manager != nullptr) m_manager->ForgetControl(this);
}

bool Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"name") {
        m_name = value;
    } else if (name == L"float") {
        SetFloat(ParseBool(value));
    } else if (name == L"pos") {
        Rect r;
        if (!ParseRect(value, &r)) return false;
        m_fixedXY = {r.left, r.top};
        m_fixedWidth = r.Width();
        m_fixedHeight = r.Height();
        NeedParentLayout();
    } else if (name == L"width" || name == L"height") {
        int v;
        if (!ParseInts(value, &v, 1) || v < 0) return false;
        if (name == L"width") {
            SetFixedWidth(v);
        } else {
            SetFixedHeight(v);
        }
    } else if (name == L"visible") {
        SetVisible(ParseBool(value));
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == L"mouse") {
        m_mouse = ParseBool(value);
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        m_toolTip = value;
    } else if (name == L"userdata") {
        m_userData = value;
    } else if (name == L"font") {
        int v;
        if (!ParseInts(value, &v, 1)) return false;
        SetFont(v);
    } else if (name == L"textcolor" || name == L"disabledtextcolor" || name == L"bkcolor") {
        uint32_t argb;
        if (!ParseColor(value, &argb)) return false;
        if (name == L"textcolor") {
            SetTextColor(argb);
        } else if (name == L"bkcolor") {
            SetBkColor(argb);
        } else {
            m_disabledTextColor = argb;
        }
    } else if (name == L"bkimage") {
        return SetBkImage(value);
    } else if (name == L"align") {
        m_textFormat &= ~(kAlignCenter | kAlignRight);
        if (value == L"center") {
            m_textFormat |= kAlignCenter;
        } else if (value == L"right") {
            m_textFormat |= kAlignRight;
        } else if (value != L"left") {
            return false;
        }
        Invalidate();
    } else if (name == L"valign") {
        m_textFormat &= ~(kAlignVCenter | kAlignBottom);
        if (value == L"vcenter") {
            m_textFormat |= kAlignVCenter;
        } else if (value == L"bottom") {
            m_textFormat |= kAlignBottom;
        } else if (value != L"top") {
            return false;
        }
        Invalidate();
    } else if (name == L"wordbreak" || name == L"endellipsis") {
        const unsigned flag = name == L"wordbreak" ? kWordBreak : kEndEllipsis;
        if (ParseBool(value)) {
            m_textFormat |= flag;
        } else {
            m_textFormat &= ~flag;
        }
        Invalidate();
    } else if (name == L"textpadding") {
        if (!ParseRect(value, &m_textPadding)) return false;
        Invalidate();
    } else if (name == L"bordersize") {
        if (!ParseInts(value, &m_borderSize, 1) || m_borderSize < 0) return false;
        Invalidate();
    } else if (name == L"bordercolor") {
        if (!ParseColor(value, &m_borderColor)) return false;
        Invalidate();
    } else if (name == L"cursor") {
        m_handCursor = value == L"hand";
    } else {
        return false;
    }
    return true;
}

void Control::SetFloat(bool value) {
    m_float = value;
    NeedParentLayout();
}

void Control::SetFixedXY(Point xy) {
    m_fixedXY = xy;
    NeedParentLayout();
}

void Control::SetFixedWidth(int width) {
    m_fixedWidth = std::max(0, width);
    NeedParentLayout();
}

void Control::SetFixedHeight(int height) {
    m_fixedHeight = std::max(0, height);
    NeedParentLayout();
}

void Control::SetVisible(bool visible) {
    if (m_visible == visible) return;
    m_visible = visible;
    NeedParentLayout();
    if (!visible && m_manager != nullptr) m_manager->ControlHidden(this);
}

bool Control::IsShown() const {
    for (const Control* c = this; c != nullptr; c = c->m_parent) {
        if (!c->m_visible) return false;
    }
    return true;
}

void Control::SetEnabled(bool enabled) {
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    if (!enabled) {
        m_hot = m_pushed = false;
        if (m_manager != nullptr && m_manager->GetFocus() == this) m_manager->SetFocus(nullptr);
    }
    Invalidate();
}

void Control::SetText(const std::wstring& text) {
    if (m_text == text) return;
    m_text = text;
    Invalidate();
}

void Control::SetFont(int id) {
    m_font = id;
    Invalidate();
}

void Control::SetTextColor(uint32_t argb) {
    m_textColor = argb;
    Invalidate();
}

void Control::SetBkColor(uint32_t argb) {
    m_bkColor = argb;
    Invalidate();
}

bool Control::SetBkImage(const std::wstring& description) {
    ImageRef ref;
    if (!ParseImageRef(description, &ref)) return false;
    m_bkImage = ref;
    Invalidate();
    return true;
}

Control* Control::FindControlAt(Point point) {
    if (!m_visible || !m_rcItem.Contains(point)) return nullptr;
    return m_mouse ? this : nullptr;
}

void Control::Layout(const Rect& rect) { m_rcItem = rect; }

void Control::Paint(PaintContext& context) {
    if (!m_visible || m_rcItem.Intersect(context.canvas.Clip()).IsEmpty()) return;
    Canvas::ClipScope clip(context.canvas, m_rcItem);
    PaintBkColor(context);
    PaintBkImage(context);
    PaintStatusImage(context);
    PaintText(context);
    PaintBorder(context);
}

void Control::PaintBorder(PaintContext& context) {
    if (m_borderSize <= 0) return;
    const Rect& r = m_rcItem;
    const int b = m_borderSize;
    context.canvas.FillRect({r.left, r.top, r.right, r.top + b}, m_borderColor);
    context.canvas.FillRect({r.left, r.bottom - b, r.right, r.bottom}, m_borderColor);
    context.canvas.FillRect({r.left, r.top + b, r.left + b, r.bottom - b}, m_borderColor);
    context.canvas.FillRect({r.right - b, r.top + b, r.right, r.bottom - b}, m_borderColor);
}

void Control::Invalidate() {
    if (m_manager != nullptr && !m_rcItem.IsEmpty()) m_manager->Invalidate(m_rcItem);
}

void Control::OnMouseEnter() { m_hot = true; }

void Control::OnMouseLeave() { m_hot = false; }

void Control::OnButtonDown(Point) { m_pushed = true; }

void Control::OnButtonUp(Point, bool) { m_pushed = false; }

void Control::OnSetFocus() {
    m_focused = true;
    Invalidate();
}

void Control::OnKillFocus() {
    m_focused = false;
    Invalidate();
}

void Control::Attach(PaintManager* manager, Control* parent) {
    m_manager = manager;
    m_parent = parent;
}

void Control::PaintBkColor(PaintContext& context) {
    if ((m_bkColor >> 24) != 0) context.canvas.FillRect(m_rcItem, m_bkColor);
}

void Control::PaintBkImage(PaintContext& context) { DrawImage(context, m_bkImage); }

void Control::PaintText(PaintContext& context) {
    if (m_text.empty()) return;
    const uint32_t color = !m_enabled && m_disabledTextColor != 0 ? m_disabledTextColor : m_textColor;
    DrawText(context, m_text, TextRect(), color, m_textFormat);
}

Rect Control::TextRect() const {
    return {m_rcItem.left + m_textPadding.left, m_rcItem.top + m_textPadding.top, m_rcItem.right - m_textPadding.right,
            m_rcItem.bottom - m_textPadding.bottom};
}

bool Control::DrawImage(PaintContext& context, const ImageRef& image) {
    if (image.IsEmpty()) return false;
    const std::shared_ptr<const Image> picture = GetImage(image.file, image.restype);
    if (!picture) return false;
    const Rect dest = image.hasDest ? image.dest.Offset(m_rcItem.left, m_rcItem.top) : m_rcItem;
    context.canvas.DrawImage(*picture, dest, image.hasSource ? image.source : Rect(), image.corner);
    return true;
}

void Control::DrawText(PaintContext& context, const std::wstring& text, const Rect& rect, uint32_t argb,
                       unsigned format) const {
    context.text.Draw(context.canvas, context.manager.GetFont(m_font), text, rect, argb, format);
}

void Control::NeedParentLayout() {
    if (m_manager != nullptr) m_manager->NeedLayout();
}

Container::~Container() {
    // Children go first, while this container still exists for them.
    m_children.clear();
}

Control* Container::Add(std::unique_ptr<Control> child) {
    Control* added = child.get();
    m_children.push_back(std::move(child));
    if (GetManager() != nullptr) {
        added->Attach(GetManager(), this);
        NeedParentLayout();
    }
    return added;
}

Control* Container::ChildAt(size_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

Control* Container::FindControlAt(Point point) {
    if (!IsVisible() || !m_rcItem.Contains(point)) return nullptr;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if (Control* hit = (*it)->FindControlAt(point)) return hit;
    }
    return IsMouseEnabled() ? this : nullptr;
}

void Container::Layout(const Rect& rect) {
    Control::Layout(rect);
    int fixedSum = 0, autos = 0;
    for (const auto& child : m_children) {
        if (child->IsFloat() || !child->IsVisible()) continue;
        if (child->GetFixedHeight() > 0) {
            fixedSum += child->GetFixedHeight();
        } else {
            ++autos;
        }
    }
    const int share = autos > 0 ? std::max(0, (rect.Height() - fixedSum) / autos) : 0;
    int y = rect.top;
    for (const auto& child : m_children) {
        const int w = child->GetFixedWidth();
        const int h = child->GetFixedHeight();
        if (child->IsFloat()) {
            const Point xy = child->GetFixedXY();
            child->Layout(Rect::FromXywh(rect.left + xy.x, rect.top + xy.y, w > 0 ? w : rect.Width() - xy.x,
                                         h > 0 ? h : rect.Height() - xy.y));
            continue;
        }
        const int height = h > 0 ? h : share;
        child->Layout(Rect::FromXywh(rect.left, y, w > 0 ? w : rect.Width(), height));
        if (child->IsVisible()) y += height;
    }
}

void Container::Paint(PaintContext& context) {
    if (!IsVisible() || m_rcItem.Intersect(context.canvas.Clip()).IsEmpty()) return;
    Control::Paint(context);
    Canvas::ClipScope clip(context.canvas, m_rcItem);
    for (const auto& child : m_children) child->Paint(context);
}

void Container::Attach(PaintManager* manager, Control* parent) {
    Control::Attach(manager, parent);
    for (const auto& child : m_children) child->Attach(manager, this);
}

}  // namespace uikit
