// How the message box fits itself to its texts, apart from its window so the
// arithmetic runs in native tests: the box's controls are found by name in
// its paint manager (built from "messagebox.xml"), filled and placed, and
// the window size that results is returned for the window to take.
//
// Kinds: 0 information (the success icon), 1 and 2 warning and error (the
// warning icon), 3 offer (no icon, the title as a bold centred headline, no
// close button unless both button texts are empty, so the box can still be
// closed); other kinds keep the skin's icon. A button whose text is
// empty stays hidden. Texts are measured word-wrapped to the box's 200-pixel
// column in the font of the control that shows them.
#pragma once

#include <string>

#include "uikit/paint_manager.h"

struct MessageBoxTexts {
    std::wstring title;
    int kind = 0;
    std::wstring content;
    std::wstring okText;
    std::wstring cancelText;
};

constexpr int kMessageBoxWidth = 248;
constexpr int kMessageBoxMinHeight = 248;
constexpr int kMessageBoxColumn = 200;

// The icon image of a kind; null for the kinds that keep the skin's.
const wchar_t* MessageBoxIcon(int kind);

// Fills and places the controls; the window's new client size.
uikit::Size LayoutMessageBox(uikit::PaintManager& manager, const MessageBoxTexts& texts);
