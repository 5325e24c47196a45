// The plan: PrepareDown turns the three configurations into the task list
// (the .NET Framework when the machine lacks it, the product, the dependent
// items), chooses where the packages are saved, finds the partial file of a
// resumed run, and sets the pages and values the window shows.
#include <chrono>
#include <thread>

#include "downloader/host_cache.h"
#include "downloader/url_parts.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/save_folder.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"

namespace {

// The MD5 list of a package as the engine gets it.
std::wstring JoinMd5(const std::wstring& md5, const std::wstring& history, bool alwaysComma) {
    if (!alwaysComma && (md5.empty() || history.empty())) return md5 + history;
    return md5 + L"," + history;
}

}  // namespace

void PymMgr::PrepareDown() {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] PrepareDown");
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (LoadServerXml()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kServerRetryPauseMs));
    }
    QueryRedeem();
    {
        Lock guard(m_tasksLock);
        const ServerRuntime& s = m_serverRuntime;
        const ProductConfig& p = m_productConfig;
        if (!s.netfx_minver.empty() && !s.netfxlite_url.empty()) {
            m_wstrDotNetMinVersion = s.netfx_minver;
            m_wstrDotNetUrl = s.netfxlite_url;
            m_wstrDotNetMd5 = s.netfxlite_md5;
        } else if (!p.Dotnetminver.empty() && !p.Dotneturl.empty()) {
            m_wstrDotNetMinVersion = p.Dotnetminver;
            m_wstrDotNetUrl = p.Dotneturl;
            m_wstrDotNetMd5 = p.Dotnetmd5;
        }
        // A requirement stays one when its URL cannot be used: its task then
        // fails at once instead of the product installing without it.
        m_wstrDotNetUrl = CheckedUrl(m_wstrDotNetUrl, "dotnet url");
    }
    AddDotNetTask();
    BuildProductAndDepentTask();

    Lock guard(m_tasksLock);
    const ServerRuntime& s = m_serverRuntime;
    const ProductConfig& p = m_productConfig;
    m_wstrInstallPageUrl = p.Installurl_Url_Install;
    if (p.Installurl_OnlyUseLocalUrl == L"0" && !s.install_url.empty()) m_wstrInstallPageUrl = s.install_url;
    m_wstrBannerUrl = s.banner_url;
    m_wstrLicenseUrl = !s.oiap_url.empty() ? s.oiap_url : p.Url_License;
    m_wstrLanguages = !s.languages.empty() ? s.languages : p.Languages;
    const uint32_t limit = LeadingNumberU32(p.InstallTime);
    m_nInstallTimeLimit = limit < 120 || limit > 600 ? 240 : static_cast<int>(limit);
}

bool PymMgr::QueryRedeem() {
    const std::wstring version = GetServerRuntime().version;
    const std::wstring clientSign = m_platform.ClientSign(m_productConfig.ProductBrand);
    return m_redeemApi.QueryRedeem(LeadingInt(m_productConfig.ProductID), WideToAcp(version), WideToAcp(clientSign),
                                   WideToAcp(GetPymVersion(false)));
}

bool PymMgr::CheckDotNet() {
    const std::wstring required = GetDotNetMinVersion();
    if (required.empty()) return true;
    bool result = m_platform.IsDotNetInstalled(required);
    if (required != L"2.0") return result;
    // The 2.0 runtime may be registered but broken: the checker tries it.
    std::string checker, configuration;
    if (!m_platform.ResourceBytes(L"EXE", 105, &checker) || checker.empty()) return result;
    if (!m_platform.ResourceBytes(L"XML", 109, &configuration) || configuration.empty()) return result;
    const DotNetCheckerRun run = m_platform.RunDotNetChecker(GetSaveFolder(), checker, configuration);
    if (run == DotNetCheckerRun::kNotWritten) {
        if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] CheckDotNet, the checker could not be written, not run.");
        return result;
    }
    return run == DotNetCheckerRun::kPassed;
}

void PymMgr::AddDotNetTask() {
    if (CheckDotNet()) return;
    Task task;
    {
        Lock guard(m_tasksLock);
        task.nId = DotNetTaskId;
        task.wstrUrl = m_wstrDotNetUrl;
        task.wstrSaveFolder = m_wstrConfigFolder;
        task.wstrMd5List = m_wstrDotNetMd5;
        task.bUnverified = !HasMd5(task.wstrMd5List);
        task.wstrProductName = L".NET Framework";
        task.nKind = kTaskDotNet;
        AppendTaskLocked(task, IntToWString(DotNetTaskId));
    }
    m_stats.SetString("dotnetver", GetDotNetMinVersion());
}

bool PymMgr::AppendTaskLocked(const Task& task, const std::wstring& idText) {
    for (const Task& other : m_tasks) {
        if (other.nId == task.nId) {
            // Ids name the engine's jobs: a second task with one would have
            // the engine cancel one for the other and hand over its package.
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(2, "[WARN] BuildProductAndDepentTask, refused pid=[%s]: the id of another task.",
                                  LogText(idText).c_str());
            }
            return false;
        }
    }
    // Packages are saved under their URL's file name: two tasks with one name
    // in one folder would download into the same partial file.
    const std::wstring name = ns_ZEB::FileNameFromUrl(task.wstrUrl);
    for (const Task& other : m_tasks) {
        if (!name.empty() && EqualsNoCase(ns_ZEB::FileNameFromUrl(other.wstrUrl), name)) {
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(2,
                                  "[WARN] BuildProductAndDepentTask, refused pid=[%s]: its package name is another "
                                  "task's.",
                                  LogText(idText).c_str());
            }
            return false;
        }
    }
    m_tasks.push_back(task);
    return true;
}

void PymMgr::SetSaveFolderLocked(const std::wstring& folder) {
    m_wstrConfigFolder = folder;
    for (Task& task : m_tasks) task.wstrSaveFolder = folder;
}

std::wstring PymMgr::ResumeFolderOfPartial(const std::wstring& partial, const std::wstring& url) {
    const std::wstring name = ns_ZEB::FileNameFromUrl(url);
    if (partial.empty() || name.empty()) return std::wstring();
    const auto fits = [&](const std::wstring& folder) {
        return !folder.empty() && EqualsNoCase(partial, folder + name + L".~P2S");
    };
    const std::wstring configFolder = GetSaveFolder();
    return fits(configFolder) ? configFolder : FindSaveFolder(m_platform, m_productConfig.ProductBrand, fits);
}

void PymMgr::BuildProductAndDepentTask() {
    ProductConfig p;
    ServerRuntime s;
    RunConfig run;
    bool resume = false;
    {
        Lock guard(m_tasksLock);
        p = m_productConfig;
        s = m_serverRuntime;
        run = m_runConfig;
        resume = m_bResume;
    }
    const bool wow64 = m_platform.IsWow64();
    bool allItemsHave64 = true;
    for (const DependentItem& item : p.Dependent) allItemsHave64 = allItemsHave64 && !item.Url_Downx64.empty();
    const bool use64 = wow64 && allItemsHave64 && (!p.Downurl_x64_Url_Down.empty() || !s.download_url_x64.empty());
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] BuildProductAndDepentTask, bit=[%s] package.", use64 ? "64" : "32");
    }

    std::wstring programFiles32, programFiles64;
    m_platform.ProgramFilesDirs(&programFiles32, &programFiles64);
    m_stats.SetString("downpackagebits", use64 ? L"64" : L"32");
    const std::wstring root = GetDefaultInstallRoot();
    {
        Lock guard(m_tasksLock);
        m_wstrProgramFilesDir = use64 ? programFiles64 : programFiles32;
        if (!root.empty()) m_wstrProgramFilesDir = root;
    }

    int startupId = LeadingInt(p.StartupProduct);
    if (startupId == 0) {
        p.StartupProduct = p.ProductID;
        startupId = LeadingInt(p.ProductID);
        Lock guard(m_tasksLock);
        m_productConfig.StartupProduct = p.ProductID;
    }
    m_stats.SetInt("startupproduct", startupId);

    // The product task.
    Task product;
    const bool hasProduct = ParseTaskId(p.ProductID, &product.nId);
    // The server's package, or the local one when the server names none or
    // the configuration asks for it (with the local digests: the server's
    // belong to the server's package).
    std::wstring md5 = use64 ? s.md5_64 : s.md5;
    product.wstrUrl = use64 ? s.download_url_x64 : s.download_url;
    product.wstrHistoryMd5 = use64 ? s.history_md5_64 : s.history_md5_32;
    const std::wstring& onlyLocal = use64 ? p.Downurl_x64_OnlyUseLocalUrl : p.Downurl_OnlyUseLocalUrl;
    if (product.wstrUrl.empty() || onlyLocal == L"1") {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(3, "[INFO] BuildProductAndDepentTask, use local %s down url.", use64 ? "x64" : "x86");
        }
        product.wstrUrl = use64 ? p.Downurl_x64_Url_Down : p.Downurl_Url_Down;
        md5 = use64 ? p.Downurl_x64_Md5 : p.Downurl_Md5;
        product.wstrHistoryMd5.clear();
    }
    if (!use64) product.llExpectedSize = LeadingNumber64(s.filesize);

    const int64_t size = product.wstrUrl.empty() ? 0 : ns_ZEB::GetRemoteFileSize(product.wstrUrl, std::wstring());
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] query package size=[%llu] by domain_url.", static_cast<unsigned long long>(size));
    }
    {
        Lock guard(m_tasksLock);
        m_llPackageSize = size;
    }
    if (size == 0) {
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] save the package on the max free disk.");
        const std::wstring folder = GetDefaultSaveFolder(m_platform, p.ProductBrand, true);
        Lock guard(m_tasksLock);
        SetSaveFolderLocked(folder);
    }

    // A resumed run continues in the folder that holds its partial file, when
    // that is exactly where this program's own rules could have put it.
    bool move = true;
    if (resume) {
        const std::wstring partial = run.TmpPackagePath;
        const std::wstring folder = ResumeFolderOfPartial(partial, product.wstrUrl);
        const int64_t partialSize = folder.empty() ? -1 : m_platform.FileSize(partial);
        if (folder.empty()) {
            if (!partial.empty() && g_pSimpleLog) {
                g_pSimpleLog->Log(2, "[WARN] resume, partial file=[%s] is not where this program saves; ignored.",
                                  LogText(partial).c_str());
            }
        } else if (partialSize < 0) {
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] resume, partial file=[%s] not found.", LogText(partial).c_str());
            }
        } else if (size > partialSize) {
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] delete old temp package.");
            m_platform.RemoveFile(partial);
        } else {
            // The download goes on in the folder that holds the file.
            move = false;
            Lock guard(m_tasksLock);
            SetSaveFolderLocked(folder);
        }
    }
    if (move && size != 0) UpdateSaveFolder();
    const bool siblingInstalled = m_platform.IsSiblingProductInstalled();

    Lock guard(m_tasksLock);
    product.wstrMd5List = JoinMd5(md5, product.wstrHistoryMd5, true);
    product.bUnverified = !HasMd5(product.wstrMd5List);
    product.wstrSaveFolder = m_wstrConfigFolder;
    product.wstrServerVersion = s.version;
    product.wstrProductName = p.ProductName;
    product.wstrExeName = p.ProductExe;
    product.wstrProductArg = p.ProductArg;
    product.wstrInstallArg = p.ProductInstallArg;
    product.wstrCompatLayer = p.ProductInsCmple;
    product.wstrSceneCode = p.SceneCode;
    product.bStartup = product.nId == startupId;
    product.nKind = kTaskProduct;
    if (!hasProduct) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] BuildProductAndDepentTask, no product id: no product task.");
    } else if (!m_bFork) {
        AppendTaskLocked(product, p.ProductID);
    }

    for (const DependentItem& item : m_productConfig.Dependent) {
        Task task;
        ParseTaskId(item.ProductID, &task.nId);
        const std::wstring& itemMd5 = use64 ? item.md5_64 : item.md5;
        task.wstrHistoryMd5 = use64 ? item.history_md5_64 : item.history_md5_32;
        task.wstrUrl = use64 ? item.Url_Downx64 : item.Url_Down;
        task.wstrMd5List = JoinMd5(itemMd5, task.wstrHistoryMd5, false);
        task.bUnverified = !HasMd5(task.wstrMd5List);
        task.wstrSaveFolder = m_wstrConfigFolder;
        task.llExpectedSize = LeadingNumber64(item.filesize);
        task.wstrProductName = item.ProductName;
        task.wstrExeName = item.ProductExe;
        task.wstrProductArg = item.ProductArg;
        task.wstrInstallArg = item.ProductInstallArg;
        task.wstrCompatLayer = item.ProductInsCmple;
        task.bForced = item.ForceInstall == L"true";
        task.bStartup = task.nId == startupId;
        task.nKind = kTaskDependent;
        if (task.nId == SiblingProductId && siblingInstalled) {
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] already install mhb.");
            continue;
        }
        if (item.ForkInstall == L"1") {
            m_bForkPending = true;
            if (m_bFork) AppendTaskLocked(task, item.ProductID);
        } else if (!m_bFork) {
            AppendTaskLocked(task, item.ProductID);
        }
    }
}

void PymMgr::UpdateSaveFolder() {
    std::wstring folder;
    int64_t size = 0;
    {
        Lock guard(m_tasksLock);
        folder = m_wstrConfigFolder;
        size = m_llPackageSize;
    }
    const uint64_t free = m_platform.DiskFreeBytes(folder);
    if (size > 0 && static_cast<uint64_t>(size) > free) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] update save folder, dir=[%s], disk_free_size=[%lld]",
                              WideToAcp(folder).c_str(), static_cast<long long>(free));
        }
        const std::wstring candidate = GetSaveFolderOnLargestDrive(m_platform, m_productConfig.ProductBrand);
        if (candidate.empty()) {
            if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] update save folder, not enough disk space.");
        } else {
            folder = candidate;
        }
    }
    Lock guard(m_tasksLock);
    SetSaveFolderLocked(folder);
}

bool PymMgr::CheckInstallSpace(const std::wstring& folder, bool includeInstall) {
    int64_t size = 0;
    std::wstring configFolder;
    {
        Lock guard(m_tasksLock);
        size = m_llPackageSize;
        configFolder = m_wstrConfigFolder;
    }
    if (size <= 0) return true;
    const long long free = static_cast<long long>(std::min<uint64_t>(m_platform.DiskFreeBytes(folder), INT64_MAX));
    if (includeInstall) {
        const bool sameDrive = !configFolder.empty() && folder.compare(0, 3, configFolder.substr(0, 3)) == 0;
        const long long estimate = (sameDrive ? 5 : 4) * static_cast<long long>(size);
        if (free >= estimate) return true;
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] check install space size failed! dir=[%s], free=[%lld], estimate=[%lld]",
                              WideToAcp(folder).c_str(), free, estimate);
        }
        return false;
    }
    if (free >= size) return true;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] check install space size failed! dir=[%s], free=[%lld], pkg_size=[%lld]",
                          WideToAcp(folder).c_str(), free, static_cast<long long>(size));
    }
    return false;
}
