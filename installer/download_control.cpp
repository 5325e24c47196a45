// The download control: the tasks handed to the engine, removed and
// restarted, the engine's notifications followed into the tasks, the
// statistics, the analytics and the window, the per-task values of the
// track record, and the log upload the first time an error is seen.
//
// Every notification changes its task under the lock and calls out (the
// window, the log upload, the fork) after letting it go. The first-seen
// test of an error key and its count are one locked step, so two threads
// failing alike upload the logs once.
#include <ctime>

#include "downloader/downloader_types.h"
#include "downloader/url_parts.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/product_start.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/reporters.h"
#include "services/sensors_mgr.h"

namespace {

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

uint32_t Low32(int64_t value) { return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu); }

}  // namespace

Task* PymMgr::FindTaskLocked(int id) {
    for (Task& task : m_tasks) {
        if (task.nId == id) return &task;
    }
    return nullptr;
}

bool PymMgr::GetTask(int id, Task* out) const {
    Lock guard(m_tasksLock);
    for (const Task& task : m_tasks) {
        if (task.nId == id) {
            *out = task;
            return true;
        }
    }
    return false;
}

void PymMgr::SetTaskSaveFolder(int id, const std::wstring& folder) {
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(id)) task->wstrSaveFolder = folder;
}

PymMgr::ProgressSums PymMgr::ProgressSumsLocked() const {
    ProgressSums sums;
    for (const Task& task : m_tasks) {
        sums.total += task.llTotalBytes;
        sums.downloaded += task.llDownloadedBytes;
        ++sums.taskCount;
        if (task.llDownloadedBytes > 0 && task.llTotalBytes > 0) ++sums.startedCount;
    }
    return sums;
}

PymMgr::Handout PymMgr::HandoutLocked(const Task& task) const {
    Handout h;
    h.id = task.nId;
    h.url = task.wstrUrl;
    h.folder = task.wstrSaveFolder;
    h.version = task.wstrServerVersion;
    h.md5List = task.wstrMd5List;
    // The engine gets no task it cannot finish: without a URL it would never
    // report, and a package that nothing can check is never to be run. One
    // without a configured digest is checked by the https download and the
    // digest of what it placed.
    if (!task.HasDownloadUrl()) {
        h.refusal = kResultNoDownloadUrl;
    } else if (!HasConfiguredDigest(task) && !task.IsFetchedOverHttps()) {
        h.refusal = kResultNoDigest;
    } else if (!HasConfiguredDigest(task)) {
        const std::wstring name = ns_ZEB::FileNameFromUrl(task.wstrUrl);
        if (!name.empty()) h.stalePartial = task.wstrSaveFolder + name + L".~P2S";
    }
    return h;
}

bool PymMgr::RefusedAtClosingLocked(const char* what, int id) const {
    if (!m_bClosing) return false;
    if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] PymMgr %s %d refused: closing.", what, id);
    return true;
}

bool PymMgr::IsClosing() const {
    Lock guard(m_tasksLock);
    return m_bClosing;
}

void PymMgr::HandOver(const Handout& h) {
    {
        // The closing check and the engine's AddTask take their turn with
        // RemoveAllTasks: a task that passes is removed by the closing.
        std::lock_guard<std::mutex> turn(m_handOverLock);
        {
            Lock guard(m_tasksLock);
            if (RefusedAtClosingLocked("hand-over of task", h.id)) return;
        }
        if (h.refusal == 0) {
            if (!h.stalePartial.empty() && m_platform.FileSize(h.stalePartial) >= 0) {
                if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] PymMgr task %d: earlier partial file dropped.", h.id);
                m_platform.RemoveFile(h.stalePartial);
            }
            WithEngine([&h](ns_ZEB::IDownloaderManager& engine) {
                engine.AddTask(h.url.c_str(), h.folder, std::wstring(), h.id, h.version, h.md5List, 0);
            });
            return;
        }
    }
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] PymMgr task %d not downloaded: %s.", h.id,
                          h.refusal == kResultNoDownloadUrl ? "no download url" : "no md5 to check its package");
    }
    OnTaskFailed(h.id, h.refusal);
}

void PymMgr::StartDownTask(int kind) {
    if (LateCall()) return;
    if (!HasEngine()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] function interface is null.");
        return;
    }
    std::vector<Handout> handouts;
    {
        Lock guard(m_tasksLock);
        if (RefusedAtClosingLocked("StartDownTask of kind", kind)) return;
        for (const Task& task : m_tasks) {
            if (task.nKind != kind) continue;
            handouts.push_back(HandoutLocked(task));
            m_ownRemovals.erase(task.nId);
        }
    }
    for (const Handout& h : handouts) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(3, "[INFO] PymMgr StartDownTask: %d, %s, %s, %s", h.id, WideToAcp(h.folder).c_str(),
                              WideToAcp(h.version).c_str(), WideToAcp(h.md5List).c_str());
        }
        HandOver(h);
        if (h.refusal == 0) m_stats.CountCdnUrl(h.url);
    }
    Lock guard(m_tasksLock);
    if (!m_bClosing) m_runConfig.Status = L"1";
}

void PymMgr::RemoveAllTasks() {
    if (LateCall()) return;
    std::lock_guard<std::mutex> turn(m_handOverLock);
    std::vector<int> ids;
    {
        Lock guard(m_tasksLock);
        if (!m_bClosing && g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] PymMgr closing, tasks removed.");
        m_bClosing = true;
        ids = MarkAllAsOwnRemovals();
    }
    WithEngine([&ids](ns_ZEB::IDownloaderManager& engine) {
        for (int id : ids) engine.RemoveTask(id);
    });
}

void PymMgr::RestartTask(int id) {
    if (LateCall() || !HasEngine()) return;
    // A download that failed after its digest matched (the file could not be
    // put in place) left no package to install again.
    const auto verifiedDownload = [this, id](const Task& task) {
        return task.nDownState == kTaskDone && m_md5Confirmed.count(id) > 0;
    };
    std::wstring package;
    {
        Lock guard(m_tasksLock);
        if (RefusedAtClosingLocked("RestartTask", id)) return;
        const Task* task = FindTaskLocked(id);
        if (task == nullptr) return;
        if (verifiedDownload(*task)) package = task->wstrPackagePath;
    }
    const bool packageThere = !package.empty() && m_platform.FileSize(package) >= 0;
    Handout handout;
    {
        // Checked again where the task changes: a closing in between leaves
        // the task as the statistics read it.
        Lock guard(m_tasksLock);
        if (RefusedAtClosingLocked("RestartTask", id)) return;
        Task* task = FindTaskLocked(id);
        if (task == nullptr) return;
        if (packageThere && verifiedDownload(*task)) {
            // The verified package is still there: only installed again.
            task->nInstallState = kTaskNone;
            return;
        }
        task->ResetProgress();
        m_md5Confirmed.erase(id);
        m_ownRemovals.erase(id);
        handout = HandoutLocked(*task);
    }
    HandOver(handout);
}

// ------------------------------------------------------------ callbacks

void PymMgr::OnTaskFileName(int32_t taskId, const std::wstring& fileName) {
    bool product = false;
    {
        Lock guard(m_tasksLock);
        Task* task = FindTaskLocked(taskId);
        if (task == nullptr) return;
        task->wstrFileName = fileName;
        task->wstrPackagePath = task->wstrSaveFolder + fileName;
        if (task->nKind == kTaskProduct) {
            product = true;
            m_runConfig.TmpPackagePath = task->wstrPackagePath + L".~P2S";
        }
    }
    if (product) WriteRunConfig();
}

void PymMgr::OnTaskFileSize(int32_t taskId, int64_t size) {
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(taskId)) task->llTotalBytes = size;
}

void PymMgr::OnTaskProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t speed) {
    ProgressSums sums;
    {
        Lock guard(m_tasksLock);
        Task* task = FindTaskLocked(taskId);
        if (task == nullptr) return;
        task->llDownloadedBytes = downloaded;
        task->llTotalBytes = total;
        task->llSpeed = speed;
        if (m_ownRemovals.count(taskId) > 0) return;
        sums = ProgressSumsLocked();
    }
    m_notifyGate.Call([&sums](PymNotifyHandler& handler) {
        handler.OnProgress(sums.total, sums.downloaded, sums.taskCount, sums.startedCount);
    });
}

void PymMgr::OnTaskFinished(int32_t taskId) {
    // The package's version is read before the task counts as finished: a
    // fork started on another task's thread from then on finds it.
    std::wstring path;
    {
        Lock guard(m_tasksLock);
        Task* task = FindTaskLocked(taskId);
        if (task == nullptr) return;
        path = task->wstrPackagePath;
    }
    const std::wstring version = path.empty() ? std::wstring() : m_platform.FileVersion(path);
    Task* task = nullptr;
    ProgressSums sums;
    bool own = false;
    {
        Lock guard(m_tasksLock);
        task = FindTaskLocked(taskId);
        if (task == nullptr) return;
        task->wstrFileVersion = version;
        task->llDownloadedBytes = task->llTotalBytes;
        task->nDownState = kTaskDone;
        task->tDownEnd = Now();
        own = m_ownRemovals.count(taskId) > 0;
        sums = ProgressSumsLocked();
    }
    if (own) return;
    m_notifyGate.Call([task, &sums](PymNotifyHandler& handler) {
        handler.OnFinished(*task, 0);
        handler.OnProgress(sums.total, sums.downloaded, sums.taskCount, sums.startedCount);
    });
    ForkWhenAllFinished();
}

void PymMgr::OnTaskFailed(int32_t taskId, int32_t result) {
    Task* task = nullptr;
    bool optional = false, firstOfKey = false;
    {
        Lock guard(m_tasksLock);
        task = FindTaskLocked(taskId);
        if (task == nullptr) return;
        task->nDownState = kTaskFailed;
        task->nDownError = result;
        task->tDownEnd = Now();
        if (m_ownRemovals.count(taskId) > 0) {
            // The manager removed it itself: recorded here and nowhere else.
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] PymMgr task %d ended by its removal, result=[%d].", taskId, result);
            }
            return;
        }
        optional = task->IsOptional();
        if (!optional) firstOfKey = m_errorCounts[result + 1000]++ == 0;
    }
    if (optional) m_stats.SetBindTaskDownCode(taskId, result);
    if (firstOfKey) ReportErrorLog(false, "download err=" + std::to_string(result));
    m_notifyGate.Call(
        [task, result, optional](PymNotifyHandler& handler) { handler.OnFinished(*task, optional ? 0 : result); });
    if (optional) ForkWhenAllFinished();
}

void PymMgr::OnTransferStarted(int32_t, int32_t, int32_t, int64_t) {}

void PymMgr::OnTaskStarted(int32_t taskId) {
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(taskId)) {
        task->nDownState = kTaskRunning;
        task->tDownStart = Now();
    }
}

void PymMgr::OnTransferIp(int32_t, const std::string& ip) { m_stats.CountCdnIp(MbToWideLocale(ip)); }

void PymMgr::OnAttemptStarted(int32_t taskId, int32_t attempt) {
    m_stats.SetInt("retrytips", attempt);
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(taskId)) {
        task->tAttemptStart = Now();
        task->nAttemptNo = attempt;
    }
}

void PymMgr::OnAttemptEnded(int32_t taskId, int32_t, int32_t) {
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(taskId)) task->tAttemptEnd = Now();
}

void PymMgr::AddRemark(const char* prefix, int id, const std::wstring& value, bool quoted) {
    m_stats.AddRemark(Utf8ToWide(prefix) + IntToWString(id), value, quoted);
}

void PymMgr::OnTaskFileMd5(int32_t taskId, const std::string& md5) {
    // No configured digest: the one the engine took of the bytes it holds
    // and then places is what the install step accepts. The file on disk is
    // not read again here: another process may have written it since.
    bool placedDigest = false;
    {
        Lock guard(m_tasksLock);
        if (Task* task = FindTaskLocked(taskId)) {
            placedDigest = !HasConfiguredDigest(*task) && task->IsFetchedOverHttps();
            if (placedDigest) task->wstrPlacedMd5 = Utf8ToWide(md5);
        }
    }
    if (placedDigest && g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] PymMgr task %d placed md5=[%s].", taskId, md5.c_str());
    }
    m_stats.SetString("downpackagemd5", Utf8ToWide(md5));
    AddRemark("filemd5_", taskId, Utf8ToWide(md5), true);
}

void PymMgr::OnTaskMd5Matched(int32_t taskId) {
    {
        Lock guard(m_tasksLock);
        if (FindTaskLocked(taskId) != nullptr) m_md5Confirmed[taskId] = 1;
    }
    AddRemark("matchmd5_", taskId, L"1", false);
}

void PymMgr::OnPackageOperationFailed(int32_t taskId, int32_t kind, int32_t error) {
    AddRemark("pkg_opt_failed_", taskId, IntToWString(kind) + L"-" + IntToWString(error), true);
}

void PymMgr::OnGetPackageInfoFailed(int32_t taskId, int32_t code) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] get pkg info failed! task_id=[%d], err=[%d].", taskId, code);
    AddRemark("get_pkg_info_failed_", taskId, IntToWString(code), false);
}

void PymMgr::OnClearDnsCache(int32_t taskId, int32_t value) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] clear dns cache, task_id=[%d], err=[%d].", taskId, value);
    AddRemark("clear_dns_cache_", taskId, IntToWString(value), false);
}

void PymMgr::OnQueryDns(int32_t, const std::string& host, const std::string& ipList) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] query dns, domain=[%s], ips=[%s].", host.c_str(), ipList.c_str());
    m_sensors.TrackDns(host, ipList);
}

void PymMgr::OnPrepareDownload(int32_t taskId) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] prepare download, task_id=[%d].", taskId);
    DownloadStat stat;
    {
        Lock guard(m_tasksLock);
        Task* task = FindTaskLocked(taskId);
        if (task == nullptr || task->nDownRetries.load() != 0 || task->nDownState != kTaskNone) return;
        stat.type = TaskKindName(task->nKind);
        stat.domain = ExtractUrlHost(WideToAcp(task->wstrUrl));
        stat.resumedown = m_bResume ? 1 : 0;
    }
    stat.state = "begin";
    stat.times = 1;
    m_sensors.TrackDownload(stat);
}

void PymMgr::OnDownloadSettings(int32_t taskId, int32_t connections, int32_t bufferSize) {
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] download, task_id=[%d], thread=[%d], buffer=[%d].", taskId, connections,
                          bufferSize);
    }
    Lock guard(m_tasksLock);
    if (Task* task = FindTaskLocked(taskId)) {
        task->nThreads = connections;
        task->nBufferSize = bufferSize;
    }
}

// ------------------------------------------------------------ statistics

bool PymMgr::UpdateTaskStatistics() {
    // The crash filter calls this, maybe while another thread holds the lock
    // for good or on the very thread that held it when it crashed.
    std::unique_lock<TasksLock> guard(m_tasksLock, std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(kBoundedLockWaitMs))) {
        if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] UpdateTaskStatistics, tasks busy: sent without them.");
        return true;
    }
    int64_t firstDownStart = 0, firstInstallStart = 0, lastDownEnd = 0, lastInstallEnd = 0;
    uint32_t downloadedSum = 0;
    for (const Task& task : m_tasks) {
        if (task.nKind == kTaskProduct || (task.nKind == kTaskDependent && m_bFork)) {
            m_stats.SetTime("packagesize", task.llTotalBytes);
            m_stats.SetTime("downstart", task.tDownStart);
            m_stats.SetTime("downend", task.tDownEnd);
            m_stats.SetTime("installstart", task.tInstallStart);
            m_stats.SetTime("installend", task.tInstallEnd);
            m_stats.SetInt("downstatus", task.nDownState);
            m_stats.SetInt("downcode", task.nDownError);
            m_stats.SetInt("installstatus", task.nInstallState);
            m_stats.SetInt("installcode", task.nInstallCode);
            m_stats.SetTime("downspeed", task.llSpeed);
            m_stats.SetString("prodcutver", task.wstrFileVersion);
            m_stats.SetString("xmlprodcutver", task.wstrServerVersion);
        }
        if (task.nKind == kTaskDotNet && task.nId == DotNetTaskId) {
            m_stats.SetInt("dotnetdownstate", task.nDownState);
            m_stats.SetInt("dotnetinstallstate", task.nInstallState);
            m_stats.SetInt("dotnetdowncode", task.nDownError);
            m_stats.SetInt("dotnetinstallcode", task.nInstallCode);
        }
        if (task.nKind == kTaskDependent && !m_bFork) {
            m_stats.SetBindTaskDownTimes(task.nId, task.tDownStart, task.tDownEnd);
            m_stats.SetBindTaskInstallTimes(task.nId, task.tInstallStart, task.tInstallEnd);
        }
        firstDownStart = MinPositive64(firstDownStart, task.tDownStart);
        firstInstallStart = MinPositive64(firstInstallStart, task.tInstallStart);
        lastDownEnd = std::max(lastDownEnd, task.tDownEnd);
        lastInstallEnd = std::max(lastInstallEnd, task.tInstallEnd);
        downloadedSum += Low32(task.llDownloadedBytes);
    }
    const int64_t now = Now();
    if (firstDownStart > 0 && lastDownEnd == 0) lastDownEnd = now;
    if (firstInstallStart > 0 && lastInstallEnd == 0) lastInstallEnd = now;
    const uint32_t downtime =
        firstDownStart > 0 && lastDownEnd > firstDownStart ? Low32(lastDownEnd - firstDownStart) : 0;
    const uint32_t installtime =
        firstInstallStart > 0 && lastInstallEnd > firstInstallStart ? Low32(lastInstallEnd - firstInstallStart) : 0;
    const uint32_t average = downtime != 0 ? downloadedSum / downtime : 0;
    m_stats.SetInt("downtime", static_cast<int>(downtime));
    m_stats.SetInt("installtime", static_cast<int>(installtime));
    m_stats.SetInt("downspeed", static_cast<int>(average));
    return !m_tasks.empty();
}

bool PymMgr::ReportErrorLog(bool withInstallerLog, const std::string& remark) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] auto report error log, remark=[%s].", remark.c_str());
    const std::string pid = WideToUtf8(m_productConfig.ProductID);
    const std::string version = WideToUtf8(GetServerRuntime().version);
    const std::wstring extra = withInstallerLog ? m_stats.GetInstallLogPath() : std::wstring();
    CLogReporter reporter(WideToUtf8(m_platform.ClientSign(m_productConfig.ProductBrand)),
                          WideToUtf8(GetPymVersion(true)));
    if (!pid.empty()) reporter.SetSupportProductId(pid);
    if (!version.empty()) reporter.SetProductVersion(version);
    reporter.SetRemark(remark);
    const bool result = reporter.SendLogs(extra);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] auto report error log, result=[%d].", result ? 1 : 0);
    return result;
}
