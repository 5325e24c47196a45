// The portable rules of the process and shell functions.
#include <ctime>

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
    const wchar_t* separator = url.find(L'?') != std::wstring::npos ? L"&" : L"?";
    const std::string digits = IntToString(seconds);
    return url + separator + L"_t=" + std::wstring(digits.begin(), digits.end());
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
