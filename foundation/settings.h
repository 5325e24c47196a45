// Process-wide settings: every outside address, account value and key the
// program uses is one, so tests can point them at the local stand-in. Values
// are UTF-8 text; a setting that holds no value reads as "".
//
// Where the values come from is the program's choice, made once at its
// start: the release program takes the built-in values (BuiltInSettings,
// the maker's endpoints) and nothing else; test programs and the test build
// of the program may load a file of their own (foundation/test_settings.h,
// linked only into them). A program that does neither has every setting
// empty, so nothing it does reaches an outside address.
#pragma once

#include <map>
#include <string>

namespace settings {

std::string Get(const std::string& key);
void Set(const std::string& key, const std::string& value);
// Every value of `values` set, one Set each.
void SetMany(const std::map<std::string, std::string>& values);

// The release program's values: the maker's endpoints and account values.
const std::map<std::string, std::string>& BuiltInSettings();
// Sets them all; the release program's first step.
void UseBuiltInSettings();

// Keys that more than one part of the program reads.
extern const char kCaBundleKey[];  // "http.ca_bundle": the PEM bundle of trusted authorities; "" the system's store

}  // namespace settings
