// The portable rules of the process and shell functions.
#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

#include "foundation/process.h"
#include "foundation/text.h"

bool IsPathInSystemFolders(const std::wstring& path, const std::wstring& windowsFolder) {
    if (windowsFolder.empty()) return false;
    const std::wstring p = ToUpper(path) + L"\\";
    const std::wstring w = ToUpper(windowsFolder) + L"\\";
    const std::wstring root = w.substr(0, 3);
    for (const std::wstring& folder : {w, root + L"PROGRAM FILES\\", root + L"PROGRAM FILES (X86)\\"}) {
        if (p.find(folder) != std::wstring::npos) return true;
    }
    return false;
}

std::wstring AppendTimestampParamAt(const std::wstring& url, uint32_t seconds) {
    // The parameter belongs to the query: a "#fragment" stays last, and a "?"
    // inside the fragment is no query.
    const size_t hash = url.find(L'#');
    const std::wstring base = hash == std::wstring::npos ? url : url.substr(0, hash);
    const std::wstring fragment = hash == std::wstring::npos ? std::wstring() : url.substr(hash);
    const wchar_t* separator = base.find(L'?') != std::wstring::npos ? L"&" : L"?";
    const std::string digits = IntToString(seconds);
    return base + separator + L"_t=" + std::wstring(digits.begin(), digits.end()) + fragment;
}

std::wstring AppendTimestampParam(const std::wstring& url) {
    return AppendTimestampParamAt(url, static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr))));
}

std::wstring WritableProbePath(const std::wstring& folder, const std::wstring& unique) {
    if (folder.empty()) return std::wstring();
    std::wstring probe = folder;
    if (probe.back() != L'\\') probe += L'\\';
    return probe + L"pym" + unique + L".tmp";
}

const wchar_t* ShellVerbForVersion(bool versionKnown, unsigned long majorVersion) {
    return versionKnown && majorVersion >= 6 ? L"runas" : L"open";
}

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The end of a switch's value that begins at `at`: a quoted text to its
// closing quote, or a word to the next blank.
size_t ValueEnd(const std::wstring& line, size_t at) {
    if (at < line.size() && line[at] == L'"') {
        const size_t close = line.find(L'"', at + 1);
        return close == std::wstring::npos ? line.size() : close + 1;
    }
    while (at < line.size() && !IsBlank(line[at])) ++at;
    return at;
}

}  // namespace

std::wstring MaskParameterLine(const std::wstring& line) {
    static const wchar_t* const kShown[] = {L"VERYSILENT", L"NOPAGE", L"LANG",       L"LOG",    L"PYMWIN",
                                            L"PID",        L"DIR",    L"SCENE_CODE", L"NOTRUN", L"HOSTINFOPATH"};
    std::wstring out;
    size_t at = 0;
    bool switches = false;  // the first switch has been met
    // An installer line names each of its switches once: a second one of a
    // name is not the line's own (a clipboard text may begin like a switch).
    std::vector<std::wstring> named;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            out += line[at++];
            continue;
        }
        if (line[at] != L'/') {
            if (!switches) {  // a word before any switch
                const size_t end = ValueEnd(line, at);
                out.append(line, at, end - at);
                at = end;
                continue;
            }
            break;
        }
        switches = true;
        size_t nameEnd = at + 1;
        while (nameEnd < line.size() && line[nameEnd] != L'=' && line[nameEnd] != L':' && !IsBlank(line[nameEnd])) {
            ++nameEnd;
        }
        const std::wstring name = line.substr(at + 1, nameEnd - at - 1);
        const wchar_t separator = nameEnd < line.size() ? line[nameEnd] : L'\0';
        size_t end = nameEnd;
        if (separator == L'=') {
            end = ValueEnd(line, nameEnd + 1);
        } else if (separator == L':') {
            // "/installpath: "dir"": the value follows the blanks.
            size_t value = nameEnd + 1;
            while (value < line.size() && IsBlank(line[value])) ++value;
            end = value < line.size() && line[value] == L'"' ? ValueEnd(line, value) : nameEnd + 1;
        }
        bool shown = separator != L':' && std::any_of(std::begin(kShown), std::end(kShown),
                                                      [&](const wchar_t* known) { return EqualsNoCase(name, known); });
        if (separator == L':') shown = EqualsNoCase(name, L"installpath");
        if (std::any_of(named.begin(), named.end(),
                        [&](const std::wstring& earlier) { return EqualsNoCase(name, earlier); })) {
            break;
        }
        named.push_back(name);
        if (shown) {
            out.append(line, at, end - at);
            at = end;
            continue;
        }
        if (separator == L'=' && EqualsNoCase(name, L"TOKEN_PRODUCTINSTALL_ARG")) {
            out.append(line, at, nameEnd + 1 - at);
            out += L"***";
            at = end;
            continue;
        }
        break;
    }
    if (at < line.size()) out += L"***";
    return out;
}

bool Md5HexEquals(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
