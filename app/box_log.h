// The boxes' log line of one of their texts: "[INFO] <name> = <text>", the
// text in UTF-8.
#pragma once

#include <string>

#include "foundation/simple_log.h"
#include "foundation/text.h"

inline void LogBoxText(const char* name, const std::wstring& text) {
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] %s = %s", name, WideToUtf8Api(text).c_str());
}
