#include "app/message_box_layout.h"

#include <algorithm>

#include "uikit/controls.h"

const wchar_t* MessageBoxIcon(int kind) {
    switch (kind) {
        case 0:
            return L"success.png";
        case 1:
        case 2:
            return L"warn.png";
        case 3:
            return L"";
        default:
            return nullptr;
    }
}

namespace {

// The height of a text wrapped to the box's column, in the control's font.
int WrappedHeight(uikit::PaintManager& manager, const uikit::Control* control, const std::wstring& text) {
    return manager.MeasureText(control->GetFont(), text, kMessageBoxColumn, uikit::kWordBreak).cy;
}

// Places a button below `bottom` + `gap` (never higher than the skin has it)
// with its text; the new bottom.
int PlaceButton(uikit::Control* button, const std::wstring& text, int bottom, int gap) {
    if (button == nullptr || text.empty()) return bottom;
    uikit::Point xy = button->GetFixedXY();
    if (xy.y < bottom + gap) xy.y = bottom + gap;
    button->SetFixedXY(xy);
    button->SetText(text);
    button->SetFixedWidth(kMessageBoxColumn);
    button->SetVisible(true);
    return xy.y + button->GetFixedHeight();
}

}  // namespace

uikit::Size LayoutMessageBox(uikit::PaintManager& manager, const MessageBoxTexts& texts) {
    uikit::Control* title = manager.FindControl(L"lbl_title");
    uikit::Control* icon = manager.FindControl(L"lab_icon");
    uikit::Control* content = manager.FindControl(L"edit_content");
    uikit::Control* close = manager.FindControl(L"btn_close");
    uikit::Control* ok = manager.FindControl(L"btn_ok");
    uikit::Control* cancel = manager.FindControl(L"btn_cancel");

    if (title != nullptr && !texts.title.empty()) title->SetText(texts.title);
    if (icon != nullptr && MessageBoxIcon(texts.kind) != nullptr) icon->SetBkImage(MessageBoxIcon(texts.kind));

    int gap = 8;
    if (texts.kind == 3) {
        int y = 60;
        if (title != nullptr) {
            title->SetAttribute(L"font", L"4");
            const int h = WrappedHeight(manager, title, texts.title);
            title->SetAttribute(L"pos", L"0,40," + std::to_wstring(kMessageBoxWidth) + L"," + std::to_wstring(h + 40));
            title->SetAttribute(L"align", L"center");
            y = h + 60;
        }
        if (content != nullptr) content->SetFixedXY({content->GetFixedXY().x, y});
        // The headline box has no close button, unless it has no other button
        // either: a box the user cannot close would stay for good.
        if (close != nullptr && !(texts.okText.empty() && texts.cancelText.empty())) close->SetVisible(false);
        gap = 28;
    }

    int bottom = 0;
    if (content != nullptr && !texts.content.empty()) {
        const int measured = WrappedHeight(manager, content, texts.content);
        const int height = std::max(content->GetFixedHeight(), measured);
        content->SetFixedHeight(height);
        content->SetFixedWidth(kMessageBoxColumn);
        content->SetText(texts.content);
        content->SetEnabled(false);
        bottom = content->GetFixedXY().y + height;
    }
    bottom = PlaceButton(ok, texts.okText, bottom, gap);
    if (cancel != nullptr && !texts.cancelText.empty()) bottom = PlaceButton(cancel, texts.cancelText, bottom + 8, 0);
    return {kMessageBoxWidth, std::max(bottom + 32, kMessageBoxMinHeight)};
}
