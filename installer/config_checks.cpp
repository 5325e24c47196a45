// The checks every configuration value passes before the manager uses it:
// the product configuration, the server's runtime configuration, their
// dependent items and the run configuration file. A refused value is
// logged with its name (controls shown as "?") and falls back as a missing
// value would; an item that cannot be installed safely is dropped.
#include <vector>

#include "foundation/lang_mgr.h"
#include "foundation/process.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"

namespace {

void LogRefused(const char* where, const char* what, const std::wstring& value, const char* why) {
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] %s, refused %s=[%s]: %s.", where, what, LogText(value).c_str(), why);
    }
}

// The value, or "" when it fails the test (logged).
void Keep(std::wstring& value, bool (*test)(const std::wstring&), const char* where, const char* what,
          const char* why) {
    if (value.empty() || test(value)) return;
    LogRefused(where, what, value, why);
    value.clear();
}

void KeepUrl(std::wstring& url, const char* where, const char* what) {
    Keep(url, IsUsableUrl, where, what, "no usable http(s) URL");
}

void KeepMd5List(std::wstring& list, const char* where, const char* what) {
    int dropped = 0;
    const std::wstring cleaned = CleanMd5List(list, &dropped);
    if (dropped > 0) LogRefused(where, what, list, "entries that are no MD5 values dropped");
    list = cleaned;
}

bool IsInstallRootText(const std::wstring& root) {
    return EqualsNoCase(root, L"%localappdata%") || IsSafeFolderPath(root);
}

}  // namespace

std::wstring PymMgr::CheckedUrl(const std::wstring& url, const char* what) {
    std::wstring kept = url;
    KeepUrl(kept, "PrepareDown", what);
    return kept;
}

bool PymMgr::CheckDependentItem(DependentItem& item, const char* where) {
    int id = 0;
    if (!ParseTaskId(item.ProductID, &id)) {
        LogRefused(where, "item pid", item.ProductID, "not a product id");
        return false;
    }
    if (!IsSafeName(item.ProductName) || !IsSafeName(item.ProductExe)) {
        LogRefused(where, "item name", item.ProductName + L"|" + item.ProductExe, "names must stay in their folder");
        return false;
    }
    KeepUrl(item.Url_Down, where, "item Url_Down");
    KeepUrl(item.Url_Downx64, where, "item Url_Downx64");
    if (item.Url_Down.empty() && item.Url_Downx64.empty()) {
        LogRefused(where, "item pid", item.ProductID, "no usable package URL");
        return false;
    }
    Keep(item.ProductInstallArg, IsSafeArgToken, where, "item ProductInstallArg", "not one token");
    Keep(item.ProductArg, IsSafeText, where, "item ProductArg", "quotes or control characters");
    Keep(item.ProductInsCmple, IsSafeText, where, "item ProductInsCmple", "quotes or control characters");
    KeepMd5List(item.md5, where, "item md5");
    KeepMd5List(item.history_md5_32, where, "item history_md5_32");
    KeepMd5List(item.md5_64, where, "item md5_64");
    KeepMd5List(item.history_md5_64, where, "item history_md5_64");
    return true;
}

bool PymMgr::CheckProductConfig(ProductConfig& config) {
    const char* where = "LoadLocalXml";
    int id = 0;
    const bool namesSafe =
        IsSafeName(config.ProductBrand) && IsSafeName(config.ProductName) && IsSafeName(config.ProductExe);
    if (!namesSafe) {
        LogRefused(where, "product names", config.ProductBrand + L"|" + config.ProductName + L"|" + config.ProductExe,
                   "names must stay in their folder");
        return false;
    }
    if (!config.ProductID.empty() && !ParseTaskId(config.ProductID, &id)) {
        LogRefused(where, "ProductID", config.ProductID, "not a product id");
        return false;
    }
    // Dotneturl is checked when the requirement is chosen (task_plan.cpp).
    for (std::wstring* url :
         {&config.ServerHost, &config.Downurl_Url_Down, &config.Downurl_x64_Url_Down, &config.Installurl_Url_Install,
          &config.UserAgreementUrl, &config.PrivacyAgreementUrl, &config.InstallErrorUrl}) {
        KeepUrl(*url, where, "URL");
    }
    if (!config.Url_License.empty() && !IsUsableUrl(config.Url_License)) {
        LogRefused(where, "Url_License", config.Url_License, "no usable http(s) URL");
        config.Url_License = Utf8ToWide(settings::Get(kLicenseUrlSetting));
    }
    Keep(config.ProductInstallArg, IsSafeArgToken, where, "ProductInstallArg", "not one token");
    Keep(config.SceneCode, IsSafeArgToken, where, "SceneCode", "not one token");
    Keep(config.ProductArg, IsSafeText, where, "ProductArg", "quotes or control characters");
    Keep(config.ProductInsCmple, IsSafeText, where, "ProductInsCmple", "quotes or control characters");
    Keep(config.CustomInstallPath, IsInstallRootText, where, "CustomInstallPath", "no folder path");
    KeepMd5List(config.Downurl_Md5, where, "Downurl/Md5");
    KeepMd5List(config.Downurl_x64_Md5, where, "Downurl_x64/Md5");
    KeepMd5List(config.Dotnetmd5, where, "Dotnetmd5");
    std::vector<DependentItem> kept;
    for (DependentItem& item : config.Dependent) {
        if (CheckDependentItem(item, where)) kept.push_back(item);
    }
    config.Dependent = kept;
    return true;
}

void PymMgr::CheckServerRuntime(ServerRuntime& runtime) {
    const char* where = "LoadServerXml";
    for (std::wstring* url :
         {&runtime.install_url, &runtime.download_url, &runtime.download_url_with_framework, &runtime.download_url_net,
          &runtime.download_url_net_with_framework, &runtime.download_url_x64, &runtime.banner_url, &runtime.oiap_url,
          &runtime.user_agreement_url, &runtime.privacy_agreement_url, &runtime.install_error_url}) {
        KeepUrl(*url, where, "URL");
    }
    KeepMd5List(runtime.md5, where, "md5");
    KeepMd5List(runtime.history_md5_32, where, "history_md5_32");
    KeepMd5List(runtime.md5_64, where, "md5_64");
    KeepMd5List(runtime.history_md5_64, where, "history_md5_64");
    KeepMd5List(runtime.netfxlite_md5, where, "netfxlite_md5");
    Keep(runtime.custom_install_path, IsInstallRootText, where, "custom_install_path", "no folder path");
}

void PymMgr::CheckRunConfig(RunConfig& config) {
    const char* where = "ReadRunConfig";
    if (!config.SelectLang.empty() && !IsOfferedLanguage(config.SelectLang)) {
        LogRefused(where, "SelectLang", config.SelectLang, "not an offered language");
        config.SelectLang.clear();
    }
    if (!config.InstallPath.empty() && !CheckInstallFolder(config.InstallPath)) {
        LogRefused(where, "InstallPath", config.InstallPath, "fails the install folder check");
        config.InstallPath.clear();
    }
}

bool PymMgr::CheckInstallFolder(const std::wstring& folder) {
    if (!IsSafeFolderPath(folder)) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(2, "[WARN] install folder=[%s] is no folder path.", LogText(folder).c_str());
        return false;
    }
    std::wstring allow;
    {
        Lock guard(m_tasksLock);
        allow = !m_serverRuntime.is_allow_install_admin_path.empty() ? m_serverRuntime.is_allow_install_admin_path
                                                                     : m_productConfig.IsAllowInstallAdminPath;
    }
    if (allow == L"0" && IsPathInSystemFolders(folder, m_platform.WindowsFolder())) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(2, "[WARN] install folder=[%s] is a system folder.", LogText(folder).c_str());
        return false;
    }
    int error = 0;
    if (!m_platform.IsFolderWritable(folder, &error)) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] install folder=[%s] is not writable, err=[%d].", LogText(folder).c_str(),
                              error);
        }
        return false;
    }
    return true;
}

bool PymMgr::IsOfferedLanguage(const std::wstring& name) const {
    static const LangMgr::LangList list = LangMgr(LocaleIds{0, 0}).GetLangList();
    for (const auto& entry : list) {
        if (entry.first == name) return true;
    }
    return false;
}
