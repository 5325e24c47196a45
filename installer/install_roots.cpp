// The folder products are installed under by default: a configured custom
// root, else the root under which the maker's product is already installed.
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"

std::wstring PymMgr::GetDefaultInstallRoot() {
    std::wstring root;
    {
        Lock guard(m_tasksLock);
        root = !m_serverRuntime.custom_install_path.empty() ? m_serverRuntime.custom_install_path
                                                            : m_productConfig.CustomInstallPath;
    }
    if (!root.empty()) {
        if (EqualsNoCase(root, L"%localappdata%")) {
            root = m_platform.ShellUserLocalAppData();
        } else if (root.size() < 3 || !m_platform.IsDirectory(root.substr(0, 3))) {
            root.clear();
        }
        // Install folders are the root followed directly by the brand's
        // folder: a root without its closing "\" (the shell's local
        // application-data folder never has one) would be glued to it.
        if (!root.empty()) return root.back() == L'\\' ? root : root + L'\\';
    }
    return GetInstalledProductRoot();
}

std::wstring PymMgr::GetInstalledProductRoot() {
    const std::wstring brand = m_productConfig.ProductBrand;
    const std::wstring path = m_platform.InstalledProductPath(brand, LeadingInt(m_productConfig.ProductID));
    if (brand.empty()) return std::wstring();
    const size_t at = path.find(L"\\" + brand + L"\\");
    if (at == std::wstring::npos) return std::wstring();
    const std::wstring root = path.substr(0, at + 1);
    // The registry is the machine's, but the root becomes part of installer
    // lines: it must be a plain folder path.
    return IsSafeFolderPath(root) ? root : std::wstring();
}
