/*
 * Strict UTF-8 conversions, number formatting and small string helpers, none of which keeps state.
 * The conversions hand the work to the codec and drop its success flag, so a caller cannot tell
 * malformed input from empty input. Case changes touch ASCII letters only and so do not depend on
 * the locale.
 */
#include "foundation/text.h"

#include "foundation/utf_codec.h"

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    codec::EncodeUtf8Strict(text, &out);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    codec::DecodeUtf8Strict(text, &out);
    return out;
}

std::string IntToString(uint32_t value) { return std::to_string(value); }

std::wstring IntToWString(int32_t value) { return std::to_wstring(value); }

std::wstring IntToHexWString(int32_t value) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    // Unsigned, so that the shift brings in zeros: -1 ends after eight digits instead of looping
    // forever.
    uint32_t v = static_cast<uint32_t>(value);
    std::wstring out;
    // The body runs once before the test, so 0 gives "0" and not an empty string.
    do {
        out.insert(out.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

std::wstring TrimChars(std::wstring& text, const std::wstring& set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::wstring::npos) {
        text.clear();
    } else {
        const size_t last = text.find_last_not_of(set);
        text = text.substr(first, last - first + 1);
    }
    return text;
}

int SplitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out) {
    out.clear();
    if (separator.empty()) return 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t pos = text.find(separator, start);
        if (pos == std::wstring::npos) pos = text.size();
        if (pos > start) out.push_back(text.substr(start, pos - start));
        // After the last piece pos is text.size(), and a separator of at least one character moves
        // start past it, which ends the loop.
        start = pos + separator.size();
    }
    return static_cast<int>(out.size());
}

std::wstring ToUpper(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

std::string ToUpper(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return ToUpper(a) == ToUpper(b); }

std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}
