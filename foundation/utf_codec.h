// UTF-8 / UTF-16 / UTF-32 codec that does not depend on the width of wchar_t.
//
// Two flavours:
//  - strict: any malformed input (bad lead byte, overlong form, encoded
//    surrogate, value above U+10FFFF, truncated sequence, unpaired surrogate)
//    fails the whole conversion;
//  - lenient: each maximal ill-formed subpart becomes U+FFFD, the way the
//    Windows UTF-8 code page converts without flags.
// Embedded zero characters are ordinary characters to both.
#pragma once

#include <string>

namespace codec {

// Strict conversions; false (and an untouched output) on malformed input.
bool DecodeUtf8Strict(const std::string& in, std::wstring* out);
bool EncodeUtf8Strict(const std::wstring& in, std::string* out);

// Lenient conversions; they cannot fail.
std::wstring DecodeUtf8Lenient(const std::string& in);
std::string EncodeUtf8Lenient(const std::wstring& in);

// Appends one code point to a wide string in the platform's wchar_t form
// (a surrogate pair where wchar_t has 16 bits).
void AppendCodePoint(std::wstring* out, char32_t cp);

}  // namespace codec
