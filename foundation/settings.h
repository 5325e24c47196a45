// Process-wide settings: every outside address, account value and key the
// program uses is one, so tests and the demo can point them at the local
// stand-in. Values are UTF-8 text; a setting never set reads as its default.
#pragma once

#include <string>

namespace settings {

std::string Get(const std::string& key);
void Set(const std::string& key, const std::string& value);

}  // namespace settings
