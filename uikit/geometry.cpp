#include "uikit/geometry.h"

#include <algorithm>
#include <cwctype>

namespace uikit {

Rect Rect::Intersect(const Rect& o) const {
    const Rect r = {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    return r.IsEmpty() ? Rect() : r;
}

Rect Rect::Union(const Rect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

bool ParseInts(const std::wstring& text, int* out, int count) {
    int values[8] = {};
    if (count < 1 || count > 8) return false;
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        while (pos < text.size() && text[pos] == L' ') ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+')) negative = text[pos++] == L'-';
        const size_t digits = pos;
        long long value = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
            value = value * 10 + (text[pos++] - L'0');
            if (value > 1000000) return false;
        }
        if (pos == digits) return false;
        values[i] = static_cast<int>(negative ? -value : value);
        while (pos < text.size() && text[pos] == L' ') ++pos;
        if (i + 1 < count) {
            if (pos >= text.size() || text[pos] != L',') return false;
            ++pos;
        }
    }
    if (pos != text.size()) return false;
    std::copy(values, values + count, out);
    return true;
}

bool ParseRect(const std::wstring& text, Rect* out) {
    int v[4];
    if (!ParseInts(text, v, 4)) return false;
    *out = {v[0], v[1], v[2], v[3]};
    return true;
}

bool ParseSize(const std::wstring& text, Size* out) {
    int v[2];
    if (!ParseInts(text, v, 2)) return false;
    *out = {v[0], v[1]};
    return true;
}

bool ParseColor(const std::wstring& text, uint32_t* argb) {
    size_t start = 0;
    if (text.compare(0, 1, L"#") == 0) {
        start = 1;
    } else if (text.compare(0, 2, L"0x") == 0 || text.compare(0, 2, L"0X") == 0) {
        start = 2;
    } else {
        return false;
    }
    const size_t digits = text.size() - start;
    if (digits != 6 && digits != 8) return false;
    uint32_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const wchar_t c = static_cast<wchar_t>(std::towlower(text[i]));
        int digit;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    *argb = digits == 6 ? (0xFF000000u | value) : value;
    return true;
}

bool ParseBool(const std::wstring& text) {
    if (text == L"1") return true;
    if (text.size() != 4) return false;
    std::wstring lower;
    for (wchar_t c : text) lower += static_cast<wchar_t>(std::towlower(c));
    return lower == L"true";
}

}  // namespace uikit
