// The fork install's command line: the running program started again as a
// hidden copy that installs only the items flagged for it (the sibling
// product), told the host's language, the installed product's version and
// the host's window.
//
//   "{program}" OnlyForkInstallDependent=1 HostLang={lang} HostVersion={version} HostHwnd={hwnd}
//
// The copy reads its line by the system's rules (blanks separate, double
// quotes group), so a value that holds a blank or is empty is written as
// key="value": a language name such as "Bahasa Indonesia" arrives whole and
// an empty version stays the empty value of its own key. A value cannot
// hold a double quote (the languages are a fixed list, versions are
// numbers); one that does is left empty.
#pragma once

#include <string>

std::wstring ForkCommandLine(const std::wstring& program, const std::wstring& lang, const std::wstring& version,
                             int hostWindow);
