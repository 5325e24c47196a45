// The skins' controls as the windows' descriptions give them: name, class,
// place (in window coordinates), own visibility and enabled state, font and
// images where they matter. The native tests hold the skin files to these
// tables, the tests under Wine the windows built from the archive.
#pragma once

#include <string>
#include <vector>

#include "uikit/geometry.h"

namespace uikit_test {

struct ControlRow {
    const wchar_t* name;
    const wchar_t* kind;  // class, or null when any
    uikit::Rect pos;      // empty: not fixed by the description
    bool visible;
    bool enabled;
    int font;  // 0: any
};

struct SkinTable {
    const wchar_t* file;
    const wchar_t* windowClass;  // the class of the window that loads it
    uikit::Size size;
    std::vector<ControlRow> rows;
};

// Every skin of the archive with its table.
const std::vector<SkinTable>& SkinTables();

}  // namespace uikit_test
