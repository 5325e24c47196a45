// The kinds of control the skins use: labels, buttons with four image
// states, check boxes, single- and multi-line edits with placeholder text, a
// combo box model without a drop-down, and a progress bar.
//
// Buttons raise "click" when the pointer goes down and up on them; a check
// box flips its selection first and raises "selectchanged" (also when code
// selects it). An edit raises "textchanged" only for the user's edits (the
// platform's native edit child reports them through OnUserEdit), never for
// SetText. A combo box raises "itemselect" when its selection changes.
#pragma once

#include <string>
#include <vector>

#include "uikit/control.h"

namespace uikit {

// The markup of the UI texts: tags in braces. Returns the text without them,
// with the first {f N} and {c #colour} found (font and colour are left as
// they were when there is none).
std::wstring StripMarkup(const std::wstring& text, int* font, uint32_t* color, bool* hasColor);

// Text, optionally with the small markup of the UI texts: {f N} font,
// {c #colour} colour, {b}, {u} and their closing tags. The first font and
// colour apply to the whole text; the tags themselves are not drawn.
class Label : public Control {
public:
    explicit Label(const wchar_t* kind = L"Label") : Control(kind) {}
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool ShowsHtml() const { return m_showHtml; }

protected:
    void PaintText(PaintContext& context) override;

private:
    bool m_showHtml = false;
};

class Button : public Label {
public:
    explicit Button(const wchar_t* kind = L"Button");
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool IsFocusable() const override { return false; }
    void OnMouseEnter() override;
    void OnMouseLeave() override;
    void OnButtonDown(Point point) override;
    void OnButtonUp(Point point, bool inside) override;

protected:
    void PaintStatusImage(PaintContext& context) override;
    // A click that went down and up on the button.
    virtual void Activate();

    ImageRef m_normalImage, m_hotImage, m_pushedImage, m_disabledImage;
};

class CheckBox : public Button {
public:
    CheckBox() : Button(L"CheckBox") {}
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    bool HasSelection() const override { return true; }
    bool IsSelected() const override { return m_selected; }
    // Raises "selectchanged" when the selection changes and `notify` is set.
    void Selected(bool selected, bool notify = true);

protected:
    void PaintStatusImage(PaintContext& context) override;
    void Activate() override;

private:
    bool m_selected = false;
    ImageRef m_selectedImage, m_selectedHotImage;
};

class EditControl;

// The platform's native edit child while an edit has the focus.
class IEditPeer {
public:
    virtual ~IEditPeer() = default;
    // Code changed the text: show it without reporting it as the user's.
    virtual void ShowText(const std::wstring& text) = 0;
};

// "Edit" (one line) and "RichEdit" (several lines, word-wrapped).
class EditControl : public Label {
public:
    explicit EditControl(bool multiLine);
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetText(const std::wstring& text) override;
    bool IsFocusable() const override { return IsEnabled(); }
    void OnSetFocus() override;
    void OnKillFocus() override;

    bool IsMultiLine() const { return m_multiLine; }
    bool IsReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    const std::wstring& GetPromptText() const { return m_promptText; }
    void SetPromptText(const std::wstring& text);
    uint32_t GetPromptTextColor() const { return m_promptColor; }
    int GetMaxChar() const { return m_maxChar; }

    // The native child's text after the user changed it: raises "textchanged".
    void OnUserEdit(const std::wstring& text);
    void SetPeer(IEditPeer* peer) { m_peer = peer; }
    IEditPeer* GetPeer() const { return m_peer; }

protected:
    void PaintText(PaintContext& context) override;

private:
    bool m_multiLine;
    bool m_readOnly = false;
    std::wstring m_promptText;
    uint32_t m_promptColor = 0xFFA0A0A0u;
    int m_maxChar = 255;
    IEditPeer* m_peer = nullptr;
};

// A list of texts with one selected item, drawn as the selected text. The
// program never opens it; the drop-down's size and colours are kept for
// whoever would.
class Combo : public Control {
public:
    Combo() : Control(L"Combo") {}
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    int AddItem(const std::wstring& text, int height);
    bool RemoveAt(int index);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    std::wstring GetItemText(int index) const;
    int GetItemHeight(int index) const;
    int GetCurSel() const { return m_selected; }
    // Raises "itemselect" (wParam: the new index, lParam: the old one) when it changes.
    bool SelectItem(int index, bool takeFocus = false);
    std::wstring GetText() const override { return GetItemText(m_selected); }
    bool HasValue() const override { return true; }
    int GetValue() const override { return m_selected; }

    Size GetDropBoxSize() const { return m_dropBoxSize; }
    void SetDropBoxSize(Size size) { m_dropBoxSize = size; }
    uint32_t GetItemSelectedBkColor() const { return m_selectedBkColor; }
    void SetItemSelectedBkColor(uint32_t argb) { m_selectedBkColor = argb; }
    uint32_t GetItemHotBkColor() const { return m_hotBkColor; }
    void SetItemHotBkColor(uint32_t argb) { m_hotBkColor = argb; }

protected:
    void PaintText(PaintContext& context) override;

private:
    struct Item {
        std::wstring text;
        int height;
    };
    std::vector<Item> m_items;
    int m_selected = -1;
    Size m_dropBoxSize;
    uint32_t m_selectedBkColor = 0;
    uint32_t m_hotBkColor = 0;
};

class Progress : public Control {
public:
    Progress() : Control(L"Progress") {}
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    int GetMinValue() const { return m_min; }
    int GetMaxValue() const { return m_max; }
    void SetMaxValue(int value);
    // Kept within the range.
    void SetValue(int value);
    bool HasValue() const override { return true; }
    int GetValue() const override { return m_value; }

protected:
    void PaintStatusImage(PaintContext& context) override;

private:
    int m_min = 0;
    int m_max = 100;
    int m_value = 0;
    uint32_t m_foreColor = 0;
    ImageRef m_foreImage;
};

}  // namespace uikit
