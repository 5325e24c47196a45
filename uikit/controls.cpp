#include "uikit/controls.h"

#include <algorithm>

#include "uikit/paint_manager.h"

namespace uikit {

std::wstring StripMarkup(const std::wstring& text, int* font, uint32_t* color, bool* hasColor) {
    std::wstring plain;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find(L'{', pos);
        if (open == std::wstring::npos) {
            plain += text.substr(pos);
            break;
        }
        const size_t close = text.find(L'}', open);
        if (close == std::wstring::npos) {
            plain += text.substr(pos);
            break;
        }
        plain += text.substr(pos, open - pos);
        const std::wstring tag = text.substr(open + 1, close - open - 1);
        if (tag.compare(0, 2, L"f ") == 0 && *font < 0) {
            int id;
            if (ParseInts(tag.substr(2), &id, 1)) *font = id;
        } else if (tag.compare(0, 2, L"c ") == 0 && !*hasColor) {
            *hasColor = ParseColor(tag.substr(2), color);
        }
        pos = close + 1;
    }
    return plain;
}

bool Label::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"showhtml") {
        m_showHtml = ParseBool(value);
        Invalidate();
        return true;
    }
    return Control::SetAttribute(name, value);
}

void Label::PaintText(PaintContext& context) {
    if (!m_showHtml) {
        Control::PaintText(context);
        return;
    }
    int font = -1;
    uint32_t color = GetTextColor();
    bool hasColor = false;
    const std::wstring plain = StripMarkup(GetText(), &font, &color, &hasColor);
    if (plain.empty()) return;
    const FontSpec& spec = context.manager.GetFont(font >= 0 ? font : GetFont());
    context.text.Draw(context.canvas, spec, plain, TextRect(), color, GetTextFormat());
}

Button::Button(const wchar_t* kind) : Label(kind) {
    SetAttribute(L"align", L"center");
    SetAttribute(L"valign", L"vcenter");
}

bool Button::SetAttribute(const std::wstring& name, const std::wstring& value) {
    ImageRef* image = nullptr;
    if (name == L"normalimage") {
        image = &m_normalImage;
    } else if (name == L"hotimage") {
        image = &m_hotImage;
    } else if (name == L"pushedimage") {
        image = &m_pushedImage;
    } else if (name == L"disabledimage") {
        image = &m_disabledImage;
    }
    if (image == nullptr) return Label::SetAttribute(name, value);
    if (!ParseImageRef(value, image)) return false;
    Invalidate();
    return true;
}

void Button::OnMouseEnter() {
    Control::OnMouseEnter();
    Invalidate();
}

void Button::OnMouseLeave() {
    Control::OnMouseLeave();
    Invalidate();
}

void Button::OnButtonDown(Point point) {
    Control::OnButtonDown(point);
    Invalidate();
}

void Button::OnButtonUp(Point point, bool inside) {
    Control::OnButtonUp(point, inside);
    Invalidate();
    if (inside && IsEnabled()) Activate();
}

void Button::Activate() {
    if (GetManager() != nullptr) GetManager()->SendNotify(this, kNotifyClick);
}

void Button::PaintStatusImage(PaintContext& context) {
    if (!IsEnabled() && DrawImage(context, m_disabledImage)) return;
    if (IsEnabled() && m_pushed && DrawImage(context, m_pushedImage)) return;
    if (IsEnabled() && m_hot && DrawImage(context, m_hotImage)) return;
    DrawImage(context, m_normalImage);
}

bool CheckBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"selected") {
        Selected(ParseBool(value), false);
        return true;
    }
    ImageRef* image = name == L"selectedimage"      ? &m_selectedImage
                      : name == L"selectedhotimage" ? &m_selectedHotImage
                                                    : nullptr;
    if (image == nullptr) return Button::SetAttribute(name, value);
    if (!ParseImageRef(value, image)) return false;
    Invalidate();
    return true;
}

void CheckBox::Selected(bool selected, bool notify) {
    if (m_selected == selected) return;
    m_selected = selected;
    Invalidate();
    if (notify && GetManager() != nullptr) GetManager()->SendNotify(this, kNotifySelectChanged);
}

void CheckBox::Activate() {
    Selected(!m_selected);
    Button::Activate();
}

void CheckBox::PaintStatusImage(PaintContext& context) {
    if (m_selected) {
        if (IsEnabled() && m_hot && DrawImage(context, m_selectedHotImage)) return;
        if (DrawImage(context, m_selectedImage)) return;
    }
    Button::PaintStatusImage(context);
}

EditControl::EditControl(bool multiLine) : Label(multiLine ? L"RichEdit" : L"Edit"), m_multiLine(multiLine) {
    SetAttribute(L"valign", multiLine ? L"top" : L"vcenter");
    if (multiLine) SetAttribute(L"wordbreak", L"true");
}

bool EditControl::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"readonly") {
        m_readOnly = ParseBool(value);
    } else if (name == L"prompttext") {
        SetPromptText(value);
    } else if (name == L"prompttextcolor") {
        if (!ParseColor(value, &m_promptColor)) return false;
    } else if (name == L"maxchar") {
        if (!ParseInts(value, &m_maxChar, 1) || m_maxChar < 0) return false;
    } else if (name == L"transparent") {
        // The edit draws no background of its own unless it is given one.
        if (ParseBool(value)) SetBkColor(0);
    } else {
        return Label::SetAttribute(name, value);
    }
    return true;
}

void EditControl::SetText(const std::wstring& text) {
    Control::SetText(text);
    if (m_peer != nullptr) m_peer->ShowText(text);
}

void EditControl::SetPromptText(const std::wstring& text) {
    m_promptText = text;
    Invalidate();
}

void EditControl::OnSetFocus() {
    Control::OnSetFocus();
    if (GetManager() != nullptr && GetManager()->GetHost() != nullptr) GetManager()->GetHost()->BeginEdit(this);
}

void EditControl::OnKillFocus() {
    Control::OnKillFocus();
    if (GetManager() != nullptr && GetManager()->GetHost() != nullptr) GetManager()->GetHost()->EndEdit(this);
}

void EditControl::OnUserEdit(const std::wstring& text) {
    Control::SetText(text);
    if (GetManager() != nullptr) GetManager()->SendNotify(this, kNotifyTextChanged);
}

void EditControl::PaintText(PaintContext& context) {
    if (m_peer != nullptr) return;  // the native child shows the text
    const std::wstring text = GetText();
    if (!text.empty()) {
        Label::PaintText(context);
    } else if (!m_promptText.empty()) {
        DrawText(context, m_promptText, TextRect(), m_promptColor, GetTextFormat());
    }
}

bool Combo::SetAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"dropboxsize") return ParseSize(value, &m_dropBoxSize);
    if (name == L"itemselectedbkcolor") return ParseColor(value, &m_selectedBkColor);
    if (name == L"itemhotbkcolor") return ParseColor(value, &m_hotBkColor);
    return Control::SetAttribute(name, value);
}

int Combo::AddItem(const std::wstring& text, int height) {
    m_items.push_back({text, height});
    return static_cast<int>(m_items.size()) - 1;
}

bool Combo::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return false;
    m_items.erase(m_items.begin() + index);
    if (m_selected == index) {
        m_selected = -1;
    } else if (m_selected > index) {
        --m_selected;
    }
    Invalidate();
    return true;
}

void Combo::RemoveAll() {
    m_items.clear();
    m_selected = -1;
    Invalidate();
}

std::wstring Combo::GetItemText(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].text : std::wstring();
}

int Combo::GetItemHeight(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].height : 0;
}

bool Combo::SelectItem(int index, bool takeFocus) {
    if (index < -1 || index >= GetCount()) return false;
    if (takeFocus && GetManager() != nullptr) GetManager()->SetFocus(this);
    if (index == m_selected) return true;
    const int old = m_selected;
    m_selected = index;
    Invalidate();
    if (GetManager() != nullptr) {
        GetManager()->SendNotify(this, kNotifyItemSelect, static_cast<uintptr_t>(index), old);
    }
    return true;
}

void Combo::PaintText(PaintContext& context) {
    const std::wstring text = GetText();
    if (!text.empty()) DrawText(context, text, m_rcItem, GetTextColor(), GetTextFormat());
}

bool Progress::SetAttribute(const std::wstring& name, const std::wstring& value) {
    int v;
    if (name == L"min" || name == L"max" || name == L"value") {
        if (!ParseInts(value, &v, 1)) return false;
        if (name == L"min") {
            m_min = v;
            SetMaxValue(m_max);  // the range stays at least one wide
        } else if (name == L"max") {
            SetMaxValue(v);
        } else {
            SetValue(v);
        }
        return true;
    }
    if (name == L"forecolor") return ParseColor(value, &m_foreColor);
    if (name == L"foreimage") return ParseImageRef(value, &m_foreImage);
    return Control::SetAttribute(name, value);
}

void Progress::SetMaxValue(int value) {
    m_max = std::max(value, m_min + 1);
    SetValue(m_value);
}

void Progress::SetValue(int value) {
    const int kept = std::min(std::max(value, m_min), m_max);
    if (kept == m_value) return;
    m_value = kept;
    Invalidate();
}

void Progress::PaintStatusImage(PaintContext& context) {
    const int width = static_cast<int>(static_cast<long long>(m_rcItem.Width()) * (m_value - m_min) / (m_max - m_min));
    if (width <= 0) return;
    const Rect done = {m_rcItem.left, m_rcItem.top, m_rcItem.left + width, m_rcItem.bottom};
    if ((m_foreColor >> 24) != 0) context.canvas.FillRect(done, m_foreColor);
    if (!m_foreImage.IsEmpty()) {
        Canvas::ClipScope clip(context.canvas, done);
        DrawImage(context, m_foreImage);
    }
}

}  // namespace uikit
