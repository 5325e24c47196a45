// The fork install of the sibling product: the tests of a pending fork, and
// the start of the hidden copy once every task has finished downloading.
#include "installer/fork_install.h"

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"

namespace {

std::wstring ForkValue(const std::wstring& value) {
    if (value.find(L'"') != std::wstring::npos) return L"\"\"";
    if (value.empty() || value.find_first_of(L" \t") != std::wstring::npos) return L"\"" + value + L"\"";
    return value;
}

}  // namespace

std::wstring ForkCommandLine(const std::wstring& program, const std::wstring& lang, const std::wstring& version,
                             int hostWindow) {
    return L"\"" + program + L"\" OnlyForkInstallDependent=1 HostLang=" + ForkValue(lang) + L" HostVersion=" +
           ForkValue(version) + L" HostHwnd=" + IntToWString(hostWindow);
}

bool PymMgr::HasPendingForkInstall() const {
    Lock guard(m_tasksLock);
    return m_bForkPending && !m_bFork;
}

bool PymMgr::HasForkInstallItem() const {
    Lock guard(m_tasksLock);
    for (const DependentItem& item : m_productConfig.Dependent) {
        if (LeadingInt(item.ProductID) == SiblingProductId && item.ForkInstall == L"1") return true;
    }
    return false;
}

std::wstring PymMgr::ForkCommandLine() const {
    std::wstring lang, version;
    {
        Lock guard(m_tasksLock);
        lang = m_runConfig.SelectLang;
        for (const Task& task : m_tasks) {
            if (task.nKind == kTaskProduct) {
                version = task.wstrFileVersion;
                break;
            }
        }
    }
    return ::ForkCommandLine(m_platform.ProgramPath(), lang, version,
                             static_cast<int>(static_cast<intptr_t>(m_hMainWnd.load())));
}

void PymMgr::ForkWhenAllFinished() {
    {
        Lock guard(m_tasksLock);
        if (m_bForkStarted || !m_bForkPending || m_bFork) return;
        for (const Task& task : m_tasks) {
            // A task that has not reported its size yet has not finished.
            if (!task.DownloadSettled()) return;
        }
    }
    ForkInstallDependent();
}

bool PymMgr::ForkInstallDependent() {
    if (LateCall()) return false;
    if (!HasPendingForkInstall() || GetAgreeExtInstall().empty()) return false;
    {
        Lock guard(m_tasksLock);
        // One copy per run: it installs every flagged item.
        if (m_bForkStarted) return false;
        m_bForkStarted = true;
    }
    const std::wstring line = ForkCommandLine();
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] Fork install dependent: \n %s", WideToAcp(line).c_str());
    uint32_t error = 0;
    if (!m_platform.StartHidden(line, &error)) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(1, "[ERROR] Fork install dependent, CreateProcess failed! err=[%u].", error);
        return false;
    }
    return true;
}
