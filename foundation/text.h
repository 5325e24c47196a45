// Text conversions, number-to-text helpers and small string utilities.
//
// Three encodings meet in the program: wide strings (std::wstring: UTF-16 on
// Windows, UTF-32 elsewhere), narrow strings in the ANSI code page (log lines,
// statistics values) and narrow UTF-8 (XML, JSON, HTTP). No function here
// throws or keeps state; a failed conversion gives the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Strict conversions over the whole string, embedded zeros kept. Any malformed
// input (unpaired surrogate, bad or truncated UTF-8) gives the empty string.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Conversions with the system's code-page rules.
// WideToUtf8Api: up to the first zero character; unpaired surrogates become
// U+FFFD. Utf8ToWideApi: malformed sequences become U+FFFD; a zero byte before
// the end of the text makes it fail. WideToAcp: to the ANSI code page, up to
// the first zero character; unmappable characters become the code page's
// default character. MbToWideLocale: from the code page of the user's default
// locale, up to the first zero byte; no process-wide setting is touched.
std::string WideToUtf8Api(const std::wstring& text);
std::wstring Utf8ToWideApi(const std::string& text);
std::string WideToAcp(const std::wstring& text);
// From the ANSI code page (WideToAcp's back), up to the first zero byte.
std::wstring AcpToWide(const std::string& text);
// To the OEM code page (the console's), the same way; UTF-8 outside Windows.
std::string WideToOem(const std::wstring& text);
std::wstring MbToWideLocale(const std::string& text);

std::string IntToString(uint32_t value);
std::wstring IntToWString(int32_t value);
std::wstring IntToHexWString(int32_t value);  // "%X" of the 32-bit pattern

// Removes every character of `set` from both ends of `text`, in place, and
// returns the result as well.
std::wstring TrimChars(std::wstring& text, const std::wstring& set);

// Cuts `text` at every occurrence of the whole `separator`, keeps the
// non-empty pieces in `out` (cleared first) and returns their count. An empty
// separator yields 0.
int SplitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out);

// Upper-cases a to z only (the "C" locale's rule); everything else is kept.
std::wstring ToUpper(const std::wstring& text);
std::string ToUpper(const std::string& text);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// What a text-mode write does on Windows: every "\n" becomes CR LF.
std::string ToCrLf(const std::string& text);
