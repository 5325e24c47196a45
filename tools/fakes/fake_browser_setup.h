// Puts the fake browser where the installer looks for a preferred browser,
// and takes it away again, for tests under Wine (each in its own prefix or
// cleaning up after itself).
//
// RegisterFakeBrowser copies pym_fake_browser.exe to folder\exeName with a
// behaviour that names the record file, then registers the copy:
//   "chrome.exe", "firefox.exe", "Safari.exe": HKLM
//     "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\" + exeName,
//     default value = the copy's path, in the 32-bit registry view (the
//     view a 32-bit program reads, with or without KEY_WOW64_32KEY);
//   "opera.exe": the machine's class "Applications\opera.exe\shell\open\command"
//     under HKLM "SOFTWARE\Classes" (never the user's classes), default
//     value = the quoted path followed by ` "%1"`.
// Every start of the copy appends one record (fake_program.cpp) to the file.
#pragma once

#include <string>

extern const wchar_t kAppPathsKey[];      // "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths"
extern const wchar_t kOperaCommandKey[];  // "Applications\opera.exe\shell\open\command" under the classes

// The copy's path, or empty when copying or registering failed. `browserImage`
// is the path of pym_fake_browser.exe; `folder` ends with "\" or not.
std::wstring RegisterFakeBrowser(const std::wstring& browserImage, const std::wstring& exeName,
                                 const std::wstring& folder, const std::wstring& recordPath);

// Removes the registration of exeName (the copy stays); true when none is
// left.
bool UnregisterFakeBrowser(const std::wstring& exeName);
