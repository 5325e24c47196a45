// Settings from a file, for test programs and the test build of the program
// only: the release program never links this file, so no environment
// variable or file beside it can redirect the release program.
//
// The file named by the environment variable PYM_SETTINGS_FILE is a JSON
// object whose members are settings, each a text ("webapi.host":
// "https://localhost:4431/api"). Members of other types are skipped. The
// loaded values replace what was set before; settings the file does not name
// keep their values (empty at the start of a program).
#pragma once

#include <string>

namespace test_settings {

extern const char kSettingsFileVariable[];  // "PYM_SETTINGS_FILE"

// Loads the file named by PYM_SETTINGS_FILE. True when the variable is not
// set (nothing to load) or the file was loaded; false, with the reason in
// *problem, when it names a file that cannot be read or is no JSON object.
bool LoadFromEnvironment(std::string* problem = nullptr);

// Loads one such file by its path (UTF-8).
bool LoadFile(const std::string& path, std::string* problem = nullptr);

}  // namespace test_settings
