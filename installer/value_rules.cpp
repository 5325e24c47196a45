#include "installer/value_rules.h"

#include <climits>

#include "foundation/text.h"

namespace {

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool IsUsableUrl(const std::wstring& url) {
    size_t hostStart = 0;
    if (url.compare(0, 7, L"http://") == 0) {
        hostStart = 7;
    } else if (url.compare(0, 8, L"https://") == 0) {
        hostStart = 8;
    } else {
        return false;
    }
    if (url.size() <= hostStart || url[hostStart] == L'/' || url[hostStart] == L'?' || url[hostStart] == L'#') {
        return false;
    }
    for (wchar_t c : url) {
        if (IsControl(c) || c == L' ' || std::wstring(L"\"\\<>^`{|}").find(c) != std::wstring::npos) return false;
    }
    return true;
}

bool IsSafeName(const std::wstring& name) {
    if (name.empty()) return true;
    if (name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (IsControl(c) || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos) return false;
    }
    return name.back() != L' ' && name.back() != L'.';
}

bool IsSafeArgToken(const std::wstring& value) {
    for (wchar_t c : value) {
        if (IsControl(c) || c == L' ' || c == L'"') return false;
    }
    return true;
}

bool IsSafeText(const std::wstring& value) {
    for (wchar_t c : value) {
        if (IsControl(c) || c == L'"') return false;
    }
    return true;
}

bool IsSafeFolderPath(const std::wstring& folder) {
    if (folder.size() < 3 || folder[1] != L':' || folder[2] != L'\\') return false;
    const wchar_t drive = folder[0];
    if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z'))) return false;
    size_t start = 3;
    while (start < folder.size()) {
        const size_t end = folder.find(L'\\', start);
        const std::wstring name = folder.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (name.empty() || !IsSafeName(name)) return false;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return true;
}

bool ParseTaskId(const std::wstring& text, int* id) {
    if (text.empty()) return false;
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
        if (value > INT_MAX) return false;
    }
    if (value < 1) return false;
    *id = static_cast<int>(value);
    return true;
}

bool IsMd5Text(const std::wstring& text) {
    if (text.size() != 32) return false;
    for (wchar_t c : text) {
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        if (!hex) return false;
    }
    return true;
}

std::wstring CleanMd5List(const std::wstring& list, int* dropped) {
    std::wstring out;
    int refused = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(L',', start);
        const std::wstring entry = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (IsMd5Text(entry)) {
            if (!out.empty()) out += L',';
            out += entry;
        } else if (!entry.empty()) {
            ++refused;
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    if (dropped != nullptr) *dropped = refused;
    return out;
}

bool HasMd5(const std::wstring& list) { return !CleanMd5List(list).empty(); }

std::vector<std::string> Md5Digests(const std::wstring& list) {
    std::vector<std::wstring> pieces;
    SplitString(CleanMd5List(list), L",", pieces);
    std::vector<std::string> digests;
    for (const std::wstring& piece : pieces) digests.push_back(WideToUtf8(piece));
    return digests;
}

int64_t LeadingNumber64(const std::wstring& text) {
    int64_t value = 0;
    for (size_t i = 0; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const int digit = text[i] - L'0';
        if (value > (INT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

uint32_t LeadingNumberU32(const std::wstring& text) {
    uint64_t value = 0;
    for (size_t i = 0; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (value > 0xFFFFFFFFULL) return 0;
    }
    return static_cast<uint32_t>(value);
}

int LeadingInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

std::string LogText(const std::wstring& value) {
    std::wstring shown = value;
    for (wchar_t& c : shown) {
        if (IsControl(c)) c = L'?';
    }
    return WideToAcp(shown);
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return text;
    std::wstring out = text;
    for (size_t at = out.find(from); at != std::wstring::npos; at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
    }
    return out;
}

std::wstring JoinNonEmpty(const std::wstring& a, const std::wstring& b, const std::wstring& c, const std::wstring& d) {
    std::wstring out;
    for (const std::wstring* part : {&a, &b, &c, &d}) {
        if (part->empty()) continue;
        if (!out.empty()) out += L',';
        out += *part;
    }
    return out;
}

int64_t MinPositive64(int64_t first, int64_t second) {
    return second > 0 && (first <= 0 || first > second) ? second : first;
}

std::wstring PymVersionText(const uint16_t* parts, bool fourParts) {
    if (parts == nullptr) return L"3.0.5";
    std::wstring text = std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]) + L"." + std::to_wstring(parts[2]);
    if (fourParts) text += L"." + std::to_wstring(parts[3]);
    return text;
}
