// The code-page conversions on Windows: the system's own converters.
#include <windows.h>

#include "foundation/text.h"

namespace {

// Wide to a code page, up to the first zero character: ask for the size
// (terminator included), convert into a zeroed buffer, take its text.
std::string WideToCodePage(const std::wstring& text, UINT codePage) {
    std::string out;
    const int size = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return out;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, 0, text.c_str(), -1, &buffer[0], size, nullptr, nullptr) > 0) {
        out = buffer.c_str();
    }
    return out;
}

}  // namespace

std::string WideToUtf8Api(const std::wstring& text) { return WideToCodePage(text, CP_UTF8); }

std::string WideToAcp(const std::wstring& text) { return WideToCodePage(text, CP_ACP); }

std::string WideToOem(const std::wstring& text) { return WideToCodePage(text, CP_OEMCP); }

std::wstring AcpToWide(const std::string& text) {
    std::wstring out;
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return out;
    std::wstring buffer(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &buffer[0], size) > 0) out = buffer.c_str();
    return out;
}

std::wstring Utf8ToWideApi(const std::string& text) {
    // The size is measured up to the first zero byte, the conversion runs over
    // the whole text: a zero byte before the end leaves the buffer too small.
    std::wstring out;
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0 || text.size() > static_cast<size_t>(INT_MAX)) return out;
    std::wstring buffer(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &buffer[0], size) > 0) {
        out = buffer.c_str();
    }
    return out;
}

std::wstring MbToWideLocale(const std::string& text) {
    // The user's default locale names its ANSI code page; converting with it
    // leaves the C runtime's locale (a process-wide setting) alone.
    UINT codePage = CP_ACP;
    DWORD value = 0;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&value), sizeof(value) / sizeof(wchar_t)) > 0 &&
        value != 0) {
        codePage = value;
    }
    std::wstring out;
    const int size = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return out;
    std::wstring buffer(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.c_str(), -1, &buffer[0], size) > 0) out = buffer.c_str();
    return out;
}
