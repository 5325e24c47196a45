#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>

void ParseCommandLine(const std::wstring& commandLine, CommandLineMap& out) {
    // CommandLineToArgvW takes its first word as a program name and splits it
    // by other rules; a leading placeholder keeps every real word on the
    // ordinary rules, and an empty text on an empty list.
    const std::wstring text = L"pym " + commandLine;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(text.c_str(), &count);
    if (words == nullptr) return;
    for (int i = 1; i < count; ++i) {
        const std::wstring word = words[i];
        const size_t eq = word.find(L'=');
        if (eq == std::wstring::npos) {
            out[word] = L"";
        } else {
            out[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    LocalFree(words);
}

std::wstring CommandLineValue(const CommandLineMap& args, const std::wstring& key) {
    const auto it = args.find(key);
    return it == args.end() ? std::wstring() : it->second;
}

bool IsForkMode(const CommandLineMap& args) { return CommandLineValue(args, L"OnlyForkInstallDependent") == L"1"; }

bool ParseHostHwnd(const std::wstring& text, int* out) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (negative) i = 1;
    if (i >= text.size() || text.size() - i > 10) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        value = value * 10 + (text[i] - L'0');
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}
