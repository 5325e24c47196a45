// The product start and the browser pages: the rules that make the texts
// handed to the shell, and the Windows helpers the start and the pages use
// (the preferred browser, a running process found by its image path, its
// window brought to the front).
//
// Page URLs come from the product and the server configuration and the
// query carries values the manager read from outside; a URL goes to the
// browser as one quoted argument, so it must hold no blank, quote or
// control character: query values are percent-encoded where they are not
// plain URL text, and a page that is still no usable URL is refused.
#pragma once

#include <cstdint>
#include <string>

// The host part of a URL: after "://" up to the next "/" (a port stays);
// the text unchanged when it holds no "://".
std::string ExtractUrlHost(const std::string& url);

// The values of the page query, in their order on the wire.
struct PageQueryValues {
    std::wstring clientSign;
    std::wstring productId;
    uint32_t installTime = 0;
    std::wstring productVersion;
    std::wstring pymVersion;
    std::wstring sceneCode;
};
// "client_sign=...&m_nProductID=...&installtime=...&product_version=...
// &pym_version=...&scene_code=...": every value as it is, except that
// blanks, double quotes, control characters and characters beyond ASCII
// are percent-encoded from their UTF-8 bytes.
std::wstring PageQuery(const PageQueryValues& values);
// The page with the query after "?", or after "&" when it holds a "?".
// A page goes to the browser only when it passes IsPageUrl.
std::wstring WithPageQuery(const std::wstring& url, const std::wstring& query);
// An http:// or https:// URL (after trimming blanks at both ends, as the
// configuration's check does) with something after the scheme, and holding
// no blank, double quote or control character: it stays one argument of the
// browser's command line.
bool IsPageUrl(const std::wstring& url);
// The text in double quotes, for a path or a URL handed to the shell as one
// argument; the text must hold no double quote.
std::wstring QuotedArgument(const std::wstring& text);

#ifdef _WIN32
#include <windows.h>

// The first of chrome.exe, firefox.exe and Safari.exe registered under
// "App Paths" (the process's view, then the 32-bit one) whose file exists,
// else opera's open command; empty when none is found.
std::wstring GetPreferredBrowser();
std::wstring GetAppPathExe(const std::wstring& exe);
std::wstring GetOperaExe();

// A process other than the calling one whose image path contains `text`
// (case-sensitive), in snapshot order. Each process is opened only to query
// its image name; true with its id when one matches.
bool FindProcessByPath(const std::wstring& text, int* processId);

// EnumWindows callback: `param` is a process id. For a window of that
// process, its highest visible ancestor is brought to the front, shown and
// focused, and the enumeration stops (FALSE).
BOOL CALLBACK ActivateProcessWindow(HWND window, LPARAM param);
#endif
