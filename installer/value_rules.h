// The rules every configuration value passes before the manager uses it, and
// the small text helpers its phases share.
//
// The product configuration, the server's runtime configuration and the run
// configuration file are outside input to the manager: a value that would
// change what a command line, a path or a request does is refused where it
// is read (logged with its name, never used), and its field falls back as a
// missing value would. Plain values pass unchanged, so the installers'
// own parsers see the formats they rely on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- checks

// An http:// or https:// URL (lower-case scheme) with a host, and none of
// the characters that cannot stand in a URL: controls, blanks, double
// quotes, "\", "<", ">", "^", "`", "{", "|", "}".
bool IsUsableUrl(const std::wstring& url);

// A file or folder name that stays in its folder: not ".." or ".", no path
// separator, drive colon, control character, double quote or any of
// "*?<>|", no blank or dot at its end. An empty name passes (nothing is
// named).
bool IsSafeName(const std::wstring& name);

// A value that enters an installer line unquoted ({arg}, {scene}, the
// language code): one token, so no blank, tab, double quote or control
// character. An empty value passes (the part is left out).
bool IsSafeArgToken(const std::wstring& value);

// A text that enters a command line or the registry as it stands (start
// arguments, a compatibility layer): no double quote and no control
// character.
bool IsSafeText(const std::wstring& value);

// A folder for installing into: "X:\" followed by names that pass
// IsSafeName, separated by single "\" (a trailing "\" allowed).
bool IsSafeFolderPath(const std::wstring& folder);

// A task id: the whole text decimal digits, value 1 to INT32_MAX. "0012"
// gives 12.
bool ParseTaskId(const std::wstring& text, int* id);

// Exactly 32 hexadecimal digits.
bool IsMd5Text(const std::wstring& text);
// The entries of a ","-separated list that are MD5 texts, joined by ","
// again (empty entries and anything else dropped). *dropped counts what was
// refused (empty entries not counted).
std::wstring CleanMd5List(const std::wstring& list, int* dropped = nullptr);
// True when some entry of the list is an MD5 text.
bool HasMd5(const std::wstring& list);
// The MD5 texts of the list, each on its own (what CleanMd5List keeps).
std::vector<std::string> Md5Digests(const std::wstring& list);

// The leading decimal digits as a number; 0 without digits, and 0 (not a
// wrapped or clipped value) when the digits do not fit 63 bits.
int64_t LeadingNumber64(const std::wstring& text);
// The same for 32 bits unsigned: 0 without digits or beyond 4294967295.
uint32_t LeadingNumberU32(const std::wstring& text);
// The leading decimal number as an int, as atoi reads it (white space, an
// optional sign, digits); 0 without digits or beyond the int range.
int LeadingInt(const std::wstring& text);

// A text for a log line: the ANSI code page, with control characters shown
// as "?" so no value can start a line of its own.
std::string LogText(const std::wstring& value);

// ---- helpers

// Every occurrence of `from` replaced by `to`; each search continues behind
// the text just inserted. An empty `from` changes nothing.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to);

// The non-empty ones of the four, in order, joined by ",".
std::wstring JoinNonEmpty(const std::wstring& a, const std::wstring& b, const std::wstring& c, const std::wstring& d);

// The smaller of two values, ignoring values not above 0: second when it is
// above 0 and first is not above 0 or larger than second, else first.
int64_t MinPositive64(int64_t first, int64_t second);

// The program's own version as "%d.%d.%d.%d" (fourParts) or "%d.%d.%d",
// from the four parts of its version resource; "3.0.5" without one.
std::wstring PymVersionText(const uint16_t* parts, bool fourParts);
