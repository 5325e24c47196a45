#include "foundation/system_info.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>

#include "foundation/text.h"

namespace {

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// One "%d" at `pos`: blanks, an optional sign, at least one digit. Moves
// `pos` past what it took; false (pos unchanged) when no number is there.
bool ScanInt(const std::wstring& text, size_t& pos, int& value) {
    size_t at = pos;
    while (at < text.size() && IsBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) return false;
    // Accumulate toward the sign's side, held at the limit of int.
    long long number = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        if (number < limit) number = std::min(limit, number * 10 + (text[at] - L'0'));
    }
    value = static_cast<int>(negative ? -number : number);
    pos = at;
    return true;
}

// The variable's value with one trailing "\" taken off and one put back.
std::wstring AsFolder(std::wstring value) {
    if (!value.empty() && value.back() == L'\\') value.pop_back();
    return value + L"\\";
}

std::wstring RemoveAll(std::wstring text, const std::wstring& piece) {
    for (size_t at = text.find(piece); at != std::wstring::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
    return text;
}

}  // namespace

VersionParts ParseVersion(const std::wstring& text) {
    VersionParts parts = {0, 0, 0, 0};
    size_t pos = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != L'.') break;
            ++pos;
        }
        if (!ScanInt(text, pos, parts[i])) break;
    }
    return parts;
}

int CompareVersion(const std::wstring& a, const std::wstring& b) {
    const VersionParts left = ParseVersion(a);
    const VersionParts right = ParseVersion(b);
    for (size_t i = 0; i < left.size(); ++i) {
        if (left[i] > right[i]) return 1;
        if (left[i] < right[i]) return -1;
    }
    return 0;
}

bool IsHttpUrl(const std::wstring& text) {
    std::wstring trimmed = text;
    TrimChars(trimmed, L" ");
    static const std::wstring kHttp = L"http://";
    static const std::wstring kHttps = L"https://";
    if (trimmed.compare(0, kHttp.size(), kHttp) == 0 && trimmed.size() > kHttp.size()) return true;
    return trimmed.compare(0, kHttps.size(), kHttps) == 0 && trimmed.size() > kHttps.size();
}

std::wstring FormatTimeStamp(const sys::LocalTime& time) {
    char digits[64];
    snprintf(digits, sizeof(digits), "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day, time.hour,
             time.minute, time.second);
    const std::string narrow = digits;
    return std::wstring(narrow.begin(), narrow.end());
}

std::wstring GetTimeStampString() { return FormatTimeStamp(sys::Now()); }

bool ChooseProgramFilesDirs(const EnvironmentLookup& lookup, std::wstring& first, std::wstring& second) {
    std::wstring value;
    if (lookup(L"PROCESSOR_ARCHITEW6432", &value)) {
        if (!lookup(L"ProgramFiles(x86)", &value)) return false;
        first = AsFolder(value);
        second = RemoveAll(first, L" (x86)");
        return true;
    }
    if (!lookup(L"ProgramFiles", &value)) return false;
    first = AsFolder(value);
    return true;
}

std::wstring BrandFolderPath(const std::wstring& base, const std::wstring& brand) {
    if (base.empty()) return std::wstring();
    return base + (brand.empty() ? std::wstring(L"Brantivo") : brand) + L"\\";
}

size_t AppendFixedDrives(const std::wstring& roots, const FixedDriveTest& isFixed, std::vector<std::wstring>& list) {
    size_t start = 0;
    while (start < roots.size()) {
        size_t end = roots.find(L'\0', start);
        if (end == std::wstring::npos) end = roots.size();
        if (end == start) break;  // the empty string that ends the list
        const std::wstring root = roots.substr(start, end - start);
        if (isFixed(root)) list.push_back(root);
        start = end + 1;
    }
    return list.size();
}

bool CenteredPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight, int* x, int* y) {
    if (screenWidth <= 0 || screenHeight <= 0) return false;
    // Judged on the differences, so a window one pixel too large (whose half
    // excess truncates to 0) is refused as well.
    const long long spareWidth = static_cast<long long>(screenWidth) - windowWidth;
    const long long spareHeight = static_cast<long long>(screenHeight) - windowHeight;
    if (spareWidth < 0 || spareHeight < 0) return false;
    *x = static_cast<int>(spareWidth / 2);
    *y = static_cast<int>(spareHeight / 2);
    return true;
}
