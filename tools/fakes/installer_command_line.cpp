#include "tools/fakes/installer_command_line.h"

#include "foundation/text.h"

std::vector<std::wstring> SplitInstallerCommandLine(const std::wstring& line) {
    std::vector<std::wstring> arguments;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] <= L' ') ++i;
        if (i == line.size()) break;
        std::wstring argument;
        bool quoted = false;
        while (i < line.size() && (quoted || line[i] > L' ')) {
            if (line[i] == L'"') {
                quoted = !quoted;
            } else {
                argument += line[i];
            }
            ++i;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

InstallerArguments ReadInstallerSwitches(const std::vector<std::wstring>& arguments) {
    InstallerArguments result;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument.empty() || argument[0] != L'/') {
            result.others.push_back(argument);
            continue;
        }
        InstallerSwitch entry;
        const size_t equals = argument.find(L'=');
        if (equals != std::wstring::npos) {
            entry.name = argument.substr(1, equals - 1);
            entry.value = argument.substr(equals + 1);
            entry.hasValue = true;
        } else if (argument.size() > 1 && argument.back() == L':') {
            entry.name = argument.substr(1, argument.size() - 2);
            if (i + 1 < arguments.size() && (arguments[i + 1].empty() || arguments[i + 1][0] != L'/')) {
                entry.value = arguments[++i];
                entry.hasValue = true;
            }
        } else {
            entry.name = argument.substr(1);
        }
        entry.name = ToUpper(entry.name);
        result.switches.push_back(entry);
    }
    return result;
}

const InstallerSwitch* FindInstallerSwitch(const InstallerArguments& arguments, const std::wstring& name) {
    const std::wstring wanted = ToUpper(name);
    const InstallerSwitch* found = nullptr;
    for (const InstallerSwitch& entry : arguments.switches) {
        if (entry.name == wanted) found = &entry;
    }
    return found;
}

bool ParseWindowHandleText(const std::wstring& text, uint32_t& handle) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t value = 0;
    for (wchar_t c : text) {
        uint32_t digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<uint32_t>(c - L'0');
        } else if (c >= L'A' && c <= L'F') {
            digit = static_cast<uint32_t>(c - L'A' + 10);
        } else if (c >= L'a' && c <= L'f') {
            digit = static_cast<uint32_t>(c - L'a' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    handle = value;
    return true;
}
