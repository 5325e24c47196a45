// The product start and the browser pages: the installed product opened
// through the shell, the jump and install pages with their query, the
// package and install-error pages of a failed run, and the sibling
// product's start by a forked copy.
#include "installer/product_start.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "foundation/simple_log.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

namespace {

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

bool NeedsEncoding(wchar_t c) { return c <= 0x20 || c == L'"' || c >= 0x7F; }

std::wstring EncodedValue(const std::wstring& value) {
    std::wstring out;
    for (wchar_t c : value) {
        if (!NeedsEncoding(c)) {
            out += c;
            continue;
        }
        static const wchar_t kHex[] = L"0123456789ABCDEF";
        for (unsigned char byte : WideToUtf8Api(std::wstring(1, c))) {
            out += L'%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::wstring Trimmed(std::wstring text) { return TrimChars(text, L" "); }

}  // namespace

std::string ExtractUrlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t start = scheme + 3;
    const size_t slash = url.find('/', start);
    return url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
}

std::wstring PageQuery(const PageQueryValues& v) {
    return L"client_sign=" + EncodedValue(v.clientSign) + L"&m_nProductID=" + EncodedValue(v.productId) +
           L"&installtime=" + Utf8ToWide(IntToString(v.installTime)) + L"&product_version=" +
           EncodedValue(v.productVersion) + L"&pym_version=" + EncodedValue(v.pymVersion) + L"&scene_code=" +
           EncodedValue(v.sceneCode);
}

std::wstring WithPageQuery(const std::wstring& url, const std::wstring& query) {
    return url + (url.find(L'?') == std::wstring::npos ? L"?" : L"&") + query;
}

bool IsPageUrl(const std::wstring& url) {
    if (!IsHttpUrl(url)) return false;
    for (wchar_t c : url) {
        if (c <= 0x20 || c == 0x7F || c == L'"') return false;
    }
    return true;
}

std::wstring QuotedArgument(const std::wstring& text) { return L"\"" + text + L"\""; }

// ------------------------------------------------------------ the manager

const Task* PymMgr::StartupTaskLocked() const {
    const int startupId = LeadingInt(m_productConfig.StartupProduct);
    for (const Task& task : m_tasks) {
        if (task.nId == startupId) return &task;
    }
    return nullptr;
}

bool PymMgr::StartProduct() {
    const std::wstring windows = m_platform.WindowsFolder();
    ShellStart start;
    {
        Lock guard(m_tasksLock);
        const Task* startup = StartupTaskLocked();
        if (startup == nullptr) return false;
        start.folder = startup->wstrInstallFolder;
        if (!startup->wstrProductArg.empty()) {
            start.file = startup->wstrInstalledExe;
            start.parameters = startup->wstrProductArg;
        } else {
            // Opened through the shell's own process, by its full path (none
            // without the Windows folder), the path as one argument.
            if (!windows.empty()) start.file = windows + L"\\explorer.exe";
            start.parameters = QuotedArgument(startup->wstrInstalledExe);
        }
    }
    const int result = start.file.empty() ? 0 : m_platform.ShellOpen(start);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] startup ret=[%d]:\n product=[%s] \n arg=[%s] \n dir=[%s]", result,
                          WideToAcp(start.file).c_str(), WideToAcp(start.parameters).c_str(),
                          WideToAcp(start.folder).c_str());
    }
    m_stats.SetTime("prodstarttime", Now());
    m_stats.SetInt("prodstartcode", result);
    m_sensors.TrackStartProduct(result);
    return result > 32;
}

bool PymMgr::OpenJumpAndInstallPages() {
    PageQueryValues values;
    std::wstring jumpList, installPage;
    {
        Lock guard(m_tasksLock);
        values.productId = m_productConfig.ProductID;
        values.sceneCode = m_productConfig.SceneCode;
        jumpList = !m_serverRuntime.Url_Jump.empty() ? m_serverRuntime.Url_Jump : m_productConfig.Url_Jump;
        installPage = m_wstrInstallPageUrl;
    }
    values.clientSign = m_platform.ClientSign(m_productConfig.ProductBrand);
    values.installTime = static_cast<uint32_t>(static_cast<uint64_t>(Now()) & 0xFFFFFFFFu);
    values.productVersion = GetProductVersion();
    if (values.productVersion.empty()) values.productVersion = GetServerRuntime().version;
    values.pymVersion = GetPymVersion(true);
    const std::wstring query = PageQuery(values);

    std::vector<std::wstring> jumps;
    SplitString(jumpList, L";", jumps);
    bool opened = false;
    for (const std::wstring& piece : jumps) {
        const std::wstring url = Trimmed(piece);
        if (IsHttpUrl(url) && IsPageUrl(url)) {
            OpenUrlWithPreferredBrowser(WithPageQuery(url, query), false);
            opened = true;
        } else if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] jump url=[%s] is invalid.", LogText(piece).c_str());
        }
    }
    if (installPage.empty()) return false;
    const std::wstring url = Trimmed(installPage);
    if (!IsPageUrl(url)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] thanks url=[%s] is invalid.", LogText(installPage).c_str());
        return false;
    }
    if (opened) std::this_thread::sleep_for(std::chrono::milliseconds(kInstallPagePauseMs));
    m_sensors.TrackEvent("downloader_web", "page", "thank_you_page");
    return OpenUrlWithPreferredBrowser(WithPageQuery(url, query), true);
}

bool PymMgr::OpenPackagePage() {
    std::wstring url;
    {
        Lock guard(m_tasksLock);
        const Task* startup = StartupTaskLocked();
        if (startup == nullptr) return true;
        url = ReplaceAll(startup->wstrUrl, L"pkg_down", L"retry");
    }
    m_stats.SetString("browserdown", L"1");
    m_sensors.TrackEvent("downloader_web", "page", "package_page");
    return OpenUrlWithPreferredBrowser(url, false);
}

bool PymMgr::OpenInstallErrorPage() {
    std::wstring url;
    {
        Lock guard(m_tasksLock);
        url = !m_serverRuntime.install_error_url.empty() ? m_serverRuntime.install_error_url
                                                         : m_productConfig.InstallErrorUrl;
    }
    if (url.empty()) return false;
    return OpenUrlWithPreferredBrowser(url, false);
}

void PymMgr::StartSiblingProduct() {
    ShellStart start;
    start.file = m_platform.SiblingProductExe();
    start.parameters = L"-startmodel:floatmode";
    const int result = m_platform.ShellOpen(start);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] startup mhb ret=[%d]:\n product=[%s] \n arg=[%s]", result,
                          WideToAcp(start.file).c_str(), WideToAcp(start.parameters).c_str());
    }
    m_stats.SetTime("prodstarttime", Now());
    m_stats.SetInt("prodstartcode", result);
}

bool PymMgr::OpenUrlWithPreferredBrowser(const std::wstring& url, bool isInstallPage) {
    // A server's value reaches the browser's command line: it must stay one
    // argument there.
    if (!IsPageUrl(url)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] browser open url=[%s] refused.", LogText(url).c_str());
        return false;
    }
    const std::wstring browser = m_platform.PreferredBrowser();
    ShellStart start;
    start.activate = false;
    int result = 0;
    if (!browser.empty()) {
        start.file = browser;
        start.parameters = QuotedArgument(url);
        result = m_platform.ShellOpen(start);
        if (g_pSimpleLog)
            g_pSimpleLog->Log(3, "[INFO] priority browser open url=[%s], ret=[%d].", WideToAcp(url).c_str(), result);
    } else {
        start.verb = L"Open";
        start.file = url;
        result = m_platform.ShellOpen(start);
        if (g_pSimpleLog)
            g_pSimpleLog->Log(3, "[INFO] browser open url=[%s], ret=[%d].", WideToAcp(url).c_str(), result);
    }
    if (isInstallPage) {
        m_stats.SetTime("installpageopentime", Now());
        m_stats.SetInt("installpageopencode", result);
    }
    return result > 32;
}
