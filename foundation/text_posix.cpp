// The code-page conversions outside Windows. The ANSI code page and the
// user's locale code page are UTF-8 here; the conversions follow the rules of
// the Windows UTF-8 code page without flags (U+FFFD for what cannot be
// converted), so the portable code sees the same results on both systems.
#include <cstring>

#include "foundation/text.h"
#include "foundation/utf_codec.h"

namespace {

std::wstring UpToZero(const std::wstring& text) { return std::wstring(text.c_str()); }
std::string UpToZero(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

std::string WideToUtf8Api(const std::wstring& text) { return codec::EncodeUtf8Lenient(UpToZero(text)); }

std::string WideToAcp(const std::wstring& text) { return codec::EncodeUtf8Lenient(UpToZero(text)); }

std::string WideToOem(const std::wstring& text) { return codec::EncodeUtf8Lenient(UpToZero(text)); }

std::wstring Utf8ToWideApi(const std::string& text) {
    // Measured up to the first zero byte, converted over the whole text: when
    // the whole text needs more room than the measured prefix, it fails.
    const std::wstring prefix = codec::DecodeUtf8Lenient(UpToZero(text));
    const std::wstring whole = codec::DecodeUtf8Lenient(text);
    if (text.empty() || whole.size() > prefix.size() + 1) return std::wstring();
    return UpToZero(whole);
}

std::wstring AcpToWide(const std::string& text) { return codec::DecodeUtf8Lenient(UpToZero(text)); }

std::wstring MbToWideLocale(const std::string& text) { return codec::DecodeUtf8Lenient(UpToZero(text)); }
