// Installer argument lines and install folders: the manager's
// BuildInstallPara and the host-info file of a forked copy.
#include "installer/install_para.h"

#include <nlohmann/json.hpp>

#include "foundation/simple_log.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"

namespace {

std::wstring Quoted(const std::wstring& value) { return IsSafeText(value) ? value : std::wstring(); }

std::wstring Token(const std::wstring& value) { return IsSafeArgToken(value) ? value : std::wstring(); }

std::wstring Head(const InstallLineValues& v) {
    return L"/VERYSILENT /NOPAGE /LANG=" + Token(v.lang) + L" /LOG=\"" + Quoted(InstallerLogPath(v.temp, v.id)) + L"\"";
}

std::wstring WindowAndId(const InstallLineValues& v) {
    return L" /PYMWIN=" + IntToHexWString(static_cast<int32_t>(v.hwnd)) + L" /PID=" + IntToWString(v.id);
}

std::wstring Folders(const InstallLineValues& v) {
    const std::wstring dir = Quoted(v.dir);
    return L" /installpath: \"" + dir + L"\" /DIR=\"" + dir + L"\"";
}

std::wstring TokenArg(const std::wstring& arg) {
    return !arg.empty() && IsSafeArgToken(arg) ? L" /TOKEN_PRODUCTINSTALL_ARG=" + arg : std::wstring();
}

}  // namespace

std::wstring DotNetInstallLine() { return L"/VERYSILENT /NOPAGE "; }

std::wstring DependentInstallLine(const InstallLineValues& v) {
    std::wstring line = Head(v) + WindowAndId(v);
    if (v.withDir) line += Folders(v);
    line += TokenArg(v.arg);
    if (v.notRun) line += L" /NOTRUN /HOSTINFOPATH=\"" + Quoted(v.hostInfoFile) + L"\"";
    return line;
}

std::wstring ProductInstallLine(const InstallLineValues& v) {
    std::wstring line = Head(v) + Folders(v) + WindowAndId(v);
    if (!v.scene.empty() && IsSafeArgToken(v.scene)) line += L" /SCENE_CODE=" + v.scene;
    line += TokenArg(v.arg);
    if (v.notRun) line += L" /NOTRUN";
    if (!v.clip.empty() && IsSafeArgToken(v.clip)) line += L" " + v.clip;
    return line;
}

std::wstring InstallerLogPath(const std::wstring& temp, int id) { return temp + L"PYM-" + IntToWString(id) + L".log"; }

std::wstring HostInfoText(const std::wstring& productId, const std::wstring& hostVersion,
                          const std::wstring& pymVersion, const std::wstring& selectLang) {
    nlohmann::ordered_json info;
    info["product_id"] = WideToUtf8Api(productId);
    info["prodcutver"] = WideToUtf8Api(hostVersion);
    info["pymversion"] = WideToUtf8Api(pymVersion);
    info["selectlang"] = WideToUtf8Api(selectLang);
    return Utf8ToWideApi(info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Utf16LeBytes(const std::wstring& text) {
    std::string bytes;
    const auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (wchar_t c : text) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp > 0xFFFF) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return bytes;
}

std::wstring PymMgr::WriteHostInfoFile() {
    const std::wstring path = m_platform.TempDir() + L"pym_fork_mhb_" + GetTimeStampString() + L".txt";
    std::wstring hostVersion, selectLang;
    {
        Lock guard(m_tasksLock);
        hostVersion = m_wstrHostVersion;
        selectLang = m_runConfig.SelectLang;
    }
    uint16_t parts[4] = {0, 0, 0, 0};
    const std::wstring ownVersion = m_platform.ProgramVersion(parts) ? PymVersionText(parts, true) : std::wstring();
    const std::wstring content = HostInfoText(m_productConfig.ProductID, hostVersion, ownVersion, selectLang);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] host info path=[%s]", WideToAcp(path).c_str());
        g_pSimpleLog->Log(3, "[INFO] host info=[%s]", LogText(content).c_str());
    }
    m_platform.WriteFileReplacing(path, Utf16LeBytes(content));
    return path;
}

void PymMgr::BuildInstallPara(std::wstring lang) {
    if (lang.empty() || !IsSafeArgToken(lang)) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(2, "[WARN] BuildInstallPara, language code=[%s] refused.", LogText(lang).c_str());
        lang = L"ENG";
    }
    const std::wstring temp = m_platform.TempDir();
    // The host-info file is written before the lock is taken.
    std::wstring hostInfoFile;
    if (m_bFork) {
        bool sibling = false;
        {
            Lock guard(m_tasksLock);
            for (const Task& task : m_tasks)
                sibling = sibling || (task.nKind == kTaskDependent && task.nId == SiblingProductId);
        }
        if (sibling) hostInfoFile = WriteHostInfoFile();
    }

    Lock guard(m_tasksLock);
    const ProductConfig& p = m_productConfig;
    std::wstring base = m_runConfig.InstallPath;
    if (!base.empty() && !IsSafeFolderPath(base)) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(2, "[WARN] BuildInstallPara, install path=[%s] refused.", LogText(base).c_str());
        base.clear();
    }
    // Without a chosen folder the default root stands in: never a folder
    // relative to wherever an installer starts.
    if (base.empty()) base = m_wstrProgramFilesDir;
    const std::wstring productFolder = base + p.ProductBrand + L"\\" + p.ProductName + L"\\";
    std::wstring dependentStartupFolder;
    for (const Task& task : m_tasks) {
        if (task.bStartup && task.nKind == kTaskDependent) {
            dependentStartupFolder = base + p.ProductBrand + L"\\" + task.wstrProductName + L"\\";
        }
    }
    for (Task& task : m_tasks) {
        InstallLineValues values;
        values.lang = lang;
        values.temp = temp;
        values.id = task.nId;
        values.hwnd = m_hMainWnd;
        values.arg = task.wstrInstallArg;
        if (task.nKind == kTaskDotNet) {
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] BuildInstallPara, common.");
            task.wstrInstallPara = DotNetInstallLine();
            task.wstrInstallFolder.clear();
            continue;
        }
        if (task.nKind == kTaskDependent) {
            if (g_pSimpleLog)
                g_pSimpleLog->Log(3, "[INFO] BuildInstallPara dependent startup=[%d].", task.bStartup ? 1 : 0);
            task.wstrInstallFolder = task.bStartup ? dependentStartupFolder : std::wstring();
            task.wstrInstalledExe = task.bStartup ? task.wstrInstallFolder + task.wstrExeName : std::wstring();
            values.dir = task.wstrInstallFolder;
            values.withDir = task.bStartup;
            values.notRun = m_bFork && task.nId == SiblingProductId;
            values.hostInfoFile = hostInfoFile;
            if (!task.wstrInstallArg.empty() && g_pSimpleLog)
                g_pSimpleLog->Log(3, "[INFO] BuildInstallPara dependent arg.");
            task.wstrInstallPara = DependentInstallLine(values);
        } else if (task.nKind == kTaskProduct) {
            if (g_pSimpleLog)
                g_pSimpleLog->Log(3, "[INFO] BuildInstallPara, product startup=[%d].", task.bStartup ? 1 : 0);
            task.wstrInstallFolder = task.bStartup ? productFolder : dependentStartupFolder;
            task.wstrInstalledExe = task.wstrInstallFolder + task.wstrExeName;
            m_stats.SetInstallLogPath(InstallerLogPath(temp, task.nId));
            values.dir = task.wstrInstallFolder;
            values.scene = task.wstrSceneCode;
            values.clip = m_wstrClipboardText;
            values.notRun = task.nId == SiblingProductId;
            if (!task.wstrInstallArg.empty() && g_pSimpleLog)
                g_pSimpleLog->Log(3, "[INFO] BuildInstallPara product arg.");
            task.wstrInstallPara = ProductInstallLine(values);
        } else {
            continue;
        }
        if (!task.wstrInstallArg.empty()) m_stats.SetString("token", task.wstrInstallArg);
    }
}
