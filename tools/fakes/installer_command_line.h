// How the maker's installers read their command line, for the fake installer
// of the tests (and for tests that check what an installer will see).
//
// The installers split their line the old way: outside double quotes every
// character up to U+0020 (blank, tab, line end) ends an argument; a double
// quote only switches quoting on or off and is never part of the argument;
// a backslash is an ordinary character (no escapes). So
// `"/DIR=C:\Program Files\X\" /LANG=DEU` gives `/DIR=C:\Program Files\X\` and
// `/LANG=DEU`, and an empty pair of quotes is an empty argument of its own.
//
// Switches are the arguments that begin with "/": `/NAME=VALUE` (split at the
// first "="), `/NAME` without a value, and `/NAME:` whose value is the next
// argument unless that is a switch itself (`/installpath: "C:\X\"`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every argument of `line`, the program's name (the first) included.
std::vector<std::wstring> SplitInstallerCommandLine(const std::wstring& line);

struct InstallerSwitch {
    std::wstring name;  // upper-cased (a to z), without "/", "=" or ":"
    std::wstring value;
    bool hasValue = false;
};

struct InstallerArguments {
    std::vector<InstallerSwitch> switches;  // in line order
    std::vector<std::wstring> others;       // arguments that are no switch (a clipboard text)
};

// Reads the arguments after the program's name.
InstallerArguments ReadInstallerSwitches(const std::vector<std::wstring>& arguments);

// The last switch of that name (compared ignoring the case of a to z), or
// nullptr.
const InstallerSwitch* FindInstallerSwitch(const InstallerArguments& arguments, const std::wstring& name);

// The window handle of "/PYMWIN=": hexadecimal digits (either case), 1 to 8
// of them, no prefix. False for anything else.
bool ParseWindowHandleText(const std::wstring& text, uint32_t& handle);
