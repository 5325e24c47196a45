#include "foundation/test_settings.h"

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "foundation/settings.h"
#include "foundation/path.h"
#include "foundation/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace test_settings {
namespace {

bool Fail(std::string* problem, const std::string& text) {
    if (problem != nullptr) *problem = text;
    return false;
}

// The variable's value as UTF-8; false when it is not set.
bool ReadVariable(std::string* value) {
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"PYM_SETTINGS_FILE", buffer, 32768);
    if (length == 0 || length >= 32768) return false;
    *value = WideToUtf8(std::wstring(buffer, length));
    return true;
#else
    const char* text = std::getenv(kSettingsFileVariable);
    if (text == nullptr) return false;
    *value = text;
    return true;
#endif
}

}  // namespace

const char kSettingsFileVariable[] = "PYM_SETTINGS_FILE";

bool LoadFile(const std::string& path, std::string* problem) {
    std::string text;
    if (!ReadWholeFile(Utf8ToWide(path), &text)) return Fail(problem, "cannot open the settings file " + path);
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return Fail(problem, "the settings file " + path + " is no JSON object");
    std::map<std::string, std::string> values;
    for (const auto& member : document.items()) {
        if (member.value().is_string()) values[member.key()] = member.value().get<std::string>();
    }
    settings::SetMany(values);
    return true;
}

bool LoadFromEnvironment(std::string* problem) {
    std::string path;
    if (!ReadVariable(&path) || path.empty()) return true;
    return LoadFile(path, problem);
}

}  // namespace test_settings
