#include "foundation/utf_codec.h"

#include <cstdint>
#include <type_traits>

namespace codec {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWide16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one well-formed sequence at in[i]. Returns its length, or 0 when the
// bytes there are ill-formed; *bad then holds the length of the maximal
// ill-formed subpart (at least 1), which the lenient decoder replaces by one
// U+FFFD.
size_t DecodeOne(const std::string& in, size_t i, char32_t* cp, size_t* bad) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= in.size()) {
            *bad = k;
            return 0;
        }
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            *bad = k;
            return 0;
        }
        value = (value << 6) | (b & 0x3F);
    }
    *cp = value;
    return need + 1;
}

void AppendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads the code point at in[i] of a wide string. Returns the number of
// wchar_t units used; *valid is false for an unpaired surrogate or a value
// that is no Unicode scalar value.
size_t ReadWide(const std::wstring& in, size_t i, char32_t* cp, bool* valid) {
    const char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(in[i]));
    *valid = true;
    *cp = c;
    if (kWide16) {
        if (IsHigh(c) && i + 1 < in.size()) {
            const char32_t d = static_cast<char16_t>(in[i + 1]);
            if (IsLow(d)) {
                *cp = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                return 2;
            }
        }
        if (IsSurrogate(c)) *valid = false;
        return 1;
    }
    if (IsSurrogate(c) || c > 0x10FFFF) *valid = false;
    return 1;
}

}  // namespace

void AppendCodePoint(std::wstring* out, char32_t cp) {
    if (kWide16 && cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<wchar_t>(cp));
    }
}

namespace {

// One pass over UTF-8 input; an ill-formed subpart either ends the pass
// (strict: returns false) or becomes U+FFFD.
bool Decode(const std::string& in, bool strict, std::wstring* out) {
    std::wstring result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        size_t bad = 0;
        const size_t n = DecodeOne(in, i, &cp, &bad);
        if (n == 0) {
            if (strict) return false;
            cp = kReplacement;
        }
        AppendCodePoint(&result, cp);
        i += n == 0 ? bad : n;
    }
    out->swap(result);
    return true;
}

// One pass over wide input; an unpaired surrogate or a value beyond Unicode
// either ends the pass (strict) or becomes U+FFFD.
bool Encode(const std::wstring& in, bool strict, std::string* out) {
    std::string result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        char32_t cp = 0;
        bool valid = true;
        i += ReadWide(in, i, &cp, &valid);
        if (!valid) {
            if (strict) return false;
            cp = kReplacement;
        }
        AppendUtf8(&result, cp);
    }
    out->swap(result);
    return true;
}

}  // namespace

bool DecodeUtf8Strict(const std::string& in, std::wstring* out) { return Decode(in, true, out); }

std::wstring DecodeUtf8Lenient(const std::string& in) {
    std::wstring out;
    Decode(in, false, &out);
    return out;
}

bool EncodeUtf8Strict(const std::wstring& in, std::string* out) { return Encode(in, true, out); }

std::string EncodeUtf8Lenient(const std::wstring& in) {
    std::string out;
    Encode(in, false, &out);
    return out;
}

}  // namespace codec
