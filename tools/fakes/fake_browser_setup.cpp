#include "tools/fakes/fake_browser_setup.h"

#include <windows.h>

#include "foundation/text.h"
#include "tools/fakes/fake_package.h"

const wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
const wchar_t kOperaCommandKey[] = L"Applications\\opera.exe\\shell\\open\\command";
// Where the machine's classes live: the browser lookup reads nothing else.
const wchar_t kMachineClasses[] = L"SOFTWARE\\Classes\\";

namespace {

bool IsOpera(const std::wstring& exeName) { return EqualsNoCase(exeName, L"opera.exe"); }

bool SetDefaultValue(HKEY root, const std::wstring& subkey, REGSAM view, const std::wstring& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const bool ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Deletes root\parent\child with everything under it; true when it is gone.
bool DeleteSubtree(HKEY root, const std::wstring& parent, const std::wstring& child, REGSAM view) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | view, &key);
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const LONG deleted = RegDeleteTreeW(key, child.c_str());
    RegCloseKey(key);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::wstring RegisterFakeBrowser(const std::wstring& browserImage, const std::wstring& exeName,
                                 const std::wstring& folder, const std::wstring& recordPath) {
    std::wstring target = folder;
    if (!target.empty() && target.back() != L'\\') target += L'\\';
    target += exeName;
    const nlohmann::json behaviour = {{"record", WideToUtf8Api(recordPath)}};
    std::string error;
    if (WriteFakePackageFile(browserImage, behaviour.dump(), target, 0, error).empty()) return std::wstring();
    const bool registered = IsOpera(exeName)
                                ? SetDefaultValue(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + kOperaCommandKey,
                                                  0, L"\"" + target + L"\" \"%1\"")
                                : SetDefaultValue(HKEY_LOCAL_MACHINE, std::wstring(kAppPathsKey) + L"\\" + exeName,
                                                  KEY_WOW64_32KEY, target);
    return registered ? target : std::wstring();
}

bool UnregisterFakeBrowser(const std::wstring& exeName) {
    if (IsOpera(exeName))
        return DeleteSubtree(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"Applications", L"opera.exe", 0);
    return DeleteSubtree(HKEY_LOCAL_MACHINE, kAppPathsKey, exeName, KEY_WOW64_32KEY);
}
