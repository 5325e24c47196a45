// The portable rules of the .NET Framework detection.
#include <climits>
#include <cwctype>

#include "foundation/dotnet.h"
#include "foundation/system_info.h"

int DotNetTextToInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Stopping here keeps value from overflowing however many digits follow: it is at most
        // 2147483648 before the next multiplication. The bound is INT_MAX + 1 and not INT_MAX so
        // that "-2147483648" is still read exactly; larger values are clamped below.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

namespace {

// The text between the first and the second "." (or to the end); empty
// without a ".".
std::wstring SecondField(const std::wstring& text) {
    const size_t first = text.find(L'.');
    if (first == std::wstring::npos) return std::wstring();
    const size_t second = text.find(L'.', first + 1);
    // For "4.7.2" first is 1 and second is 3, so one character from index 2 is taken: "7".
    return text.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
}

}  // namespace

DotNetRequirement ParseDotNetRequirement(const std::wstring& required) {
    // Without a "." the first field is the whole text and the second is empty, so "4" gives {4,
    // 0}.
    return {DotNetTextToInt(required.substr(0, required.find(L'.'))), DotNetTextToInt(SecondField(required))};
}

bool IsKnownDotNetMajor(int major) { return major == 2 || major == 3 || major == 4; }

std::wstring DotNetLineOfSubkey(const std::wstring& name) {
    // Needed before the substr below, which throws when it starts beyond the end of an empty name.
    if (name.size() < 2) return std::wstring();
    const size_t dot = name.find(L'.', 1);
    return name.substr(1, dot == std::wstring::npos ? std::wstring::npos : dot - 1);
}

int DotNetMinorOfVersion(const std::wstring& version) { return DotNetTextToInt(SecondField(version)); }

bool DotNetLineMeets(int line, int installedMinor, const DotNetRequirement& required) {
    if (line == 2 || line == 3) {
        return required.major < line || (required.major == line && installedMinor >= required.minor);
    }
    if (line == 4) return required.major == 4 && installedMinor >= required.minor;
    return false;
}

std::wstring DotNetVersionOfRelease(uint32_t release) {
    // The lowest Release value of each version, across the Windows versions
    // it ships for.
    static const struct {
        uint32_t release;
        const wchar_t* version;
    } kReleases[] = {
        {533320, L"4.8.1"}, {528040, L"4.8"},   {461808, L"4.7.2"}, {461308, L"4.7.1"},
        {460798, L"4.7"},   {394802, L"4.6.2"}, {394254, L"4.6.1"}, {393295, L"4.6"},
        {379893, L"4.5.2"}, {378675, L"4.5.1"}, {378389, L"4.5"},
    };
    for (const auto& entry : kReleases) {
        // The table must stay in descending order, because the first entry not above the release
        // wins: 394271 is below 394802 but not below 394254, which gives "4.6.1". In ascending
        // order nearly everything would come out as "4.5".
        if (release >= entry.release) return entry.version;
    }
    return std::wstring();
}

namespace {

// "major.minor" of a version text.
std::wstring MajorMinor(const std::wstring& version) {
    const VersionParts parts = ParseVersion(version);
    return std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]);
}

}  // namespace

bool DotNetInstalledMeets(const std::vector<InstalledDotNet>& installed, const std::wstring& required) {
    const int major = ParseDotNetRequirement(required).major;
    if (!IsKnownDotNetMajor(major)) return false;
    for (const InstalledDotNet& line : installed) {
        std::wstring version;
        if ((line.line == 2 || line.line == 3) && major <= 3) {
            version = line.version;
        } else if (line.line == 4 && major == 4) {
            version = DotNetVersionOfRelease(line.release);
            // Comparing the full text would take the build number for a patch level: "4.6.01590"
            // would pass for 4.6.2. Cut to "4.6" it meets 4.6 but not 4.6.2.
            if (version.empty()) version = MajorMinor(line.version);
        }
        // The version stays empty for a line of the other runtime, which must not reach the
        // comparison.
        if (!version.empty() && CompareVersion(version, required) >= 0) return true;
    }
    return false;
}

std::wstring QuotedCommandLine(const std::wstring& program, const std::wstring& parameters) {
    // The quotes keep a blank in the program's path from ending it early. The parameters are
    // appended as they are, so a path among them needs quotes from the caller.
    std::wstring line = L"\"" + program + L"\"";
    if (!parameters.empty()) line += L" " + parameters;
    return line;
}
