// The program's command line: key=value words.
#pragma once

#include <map>
#include <string>

using CommandLineMap = std::map<std::wstring, std::wstring>;

// Splits the text into words by the system's rules (blanks separate, double
// quotes group) and each word at its first "=" into key and value; a word
// without "=" is a key with an empty value. A later key replaces an earlier.
void ParseCommandLine(const std::wstring& commandLine, CommandLineMap& out);

// The value of `key`, empty when missing.
std::wstring CommandLineValue(const CommandLineMap& args, const std::wstring& key);

// Fork mode: OnlyForkInstallDependent is exactly "1".
bool IsForkMode(const CommandLineMap& args);

// A window handle written in decimal (an optional "-", then digits, within
// the range of int). Anything else leaves *out untouched and returns false.
bool ParseHostHwnd(const std::wstring& text, int* out);
