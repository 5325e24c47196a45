// The silent installation: InstallTask runs the installer of each
// downloaded package of a kind, one at a time, with the argument line the
// task was given, judges its exit code and tells the window.
//
// A package is run only when it still is what was downloaded: the platform
// opens it against writing, hashes it through that handle and compares the
// digest with the task's MD5 list immediately before the start; a task
// without a digest is never run. A package that fails that check is no
// longer the verified one: its confirmation goes and it is deleted, so a
// retry downloads it again.
#include <ctime>

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "installer/product_start.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

namespace {

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

// What one run needs of its task, copied under the lock.
struct RunOrder {
    int id = 0, kind = 0, installRetries = 0, downRetries = 0;
    int64_t downDuration = 0, totalBytes = 0;
    int threads = 0, buffer = 0;
    std::wstring url, package, parameters, compatLayer;
    std::vector<std::string> digests;
};

}  // namespace

bool PymMgr::InstallTask(int kind) {
    if (LateCall()) return false;
    std::vector<Task*> tasks;
    {
        Lock guard(m_tasksLock);
        if (RefusedAtClosingLocked("InstallTask of kind", kind)) return false;
        for (Task& task : m_tasks) {
            if (task.nKind == kind) tasks.push_back(&task);
        }
    }
    int finished = 0;
    for (Task* task : tasks) {
        RunOrder order;
        bool run = false, resume = false;
        {
            Lock guard(m_tasksLock);
            // A close during the last installer: no further one starts.
            if (RefusedAtClosingLocked("InstallTask of task", task->nId)) return false;
            run = task->nDownState == kTaskDone && task->nInstallState == kTaskNone;
            if (run) {
                order.id = task->nId;
                order.kind = task->nKind;
                order.installRetries = task->nInstallRetries.load();
                order.downRetries = task->nDownRetries.load();
                order.downDuration = task->tDownEnd - task->tDownStart;
                order.totalBytes = task->llTotalBytes;
                order.threads = task->nThreads;
                order.buffer = task->nBufferSize;
                order.url = task->wstrUrl;
                order.package = task->wstrPackagePath;
                order.parameters = task->wstrInstallPara;
                order.compatLayer = task->wstrCompatLayer;
                order.digests = AcceptedDigests(*task);
                task->tInstallStart = Now();
                task->nInstallState = kTaskRunning;
                resume = m_bResume;
            }
        }
        if (run) {
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] PymMgr InstallTask pid: %d", order.id);
            const std::string type = TaskKindName(order.kind);
            if (order.installRetries == 0) {
                DownloadStat stat;
                stat.type = type;
                stat.state = "finish";
                stat.domain = ExtractUrlHost(WideToAcp(order.url));
                stat.resumedown = resume ? 1 : 0;
                stat.times = order.downRetries + 1;
                stat.speed = order.downDuration > 0 ? static_cast<int>(order.totalBytes / order.downDuration) : 0;
                stat.duration = static_cast<int>(order.downDuration);
                stat.thread = order.threads;
                stat.buffer = order.buffer;
                m_sensors.TrackDownload(stat);
                m_sensors.TrackInstall(type, "begin", 1, 0, 0, 0);
            }
            RunExeResult result;
            if (order.digests.empty()) {
                // Nothing can tell this package from another: it is not run.
                if (g_pSimpleLog)
                    g_pSimpleLog->Log(1, "[ERROR] PymMgr InstallTask: no md5 for task %d, not run.", order.id);
                result.status = RunExeStatus::DigestMismatch;
                result.exitCode = kInstallDigestRefused;
            } else {
                result = m_platform.RunInstaller(order.package, order.parameters, order.digests, order.compatLayer);
            }
            const int res = result.exitCode;
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] PymMgr InstallTask res: %d", res);

            int code = res, state = kTaskDone, installRetries = 0, forced = 0, downState = 0;
            int64_t installDuration = 0, totalBytes = 0;
            bool removePackage = false, firstOfKey = false;
            {
                Lock guard(m_tasksLock);
                task->nInstallCode = res;
                task->tInstallEnd = Now();
                installRetries = task->nInstallRetries.load();
                if (res == 0) {
                    task->nInstallState = kTaskDone;
                } else {
                    // The .NET installer's failure is accepted from its third
                    // attempt on, when it really ran: a package refused or
                    // never started has installed nothing.
                    if (task->nId == DotNetTaskId && installRetries > 1 && result.status == RunExeStatus::Ran) {
                        code = 0;
                        task->nInstallState = kTaskDone;
                    } else {
                        task->nInstallState = kTaskFailed;
                    }
                    if (result.status == RunExeStatus::DigestMismatch) m_md5Confirmed.erase(task->nId);
                    removePackage = m_md5Confirmed.count(task->nId) == 0;
                }
                state = task->nInstallState;
                installDuration = task->tInstallEnd - task->tInstallStart;
                totalBytes = task->llTotalBytes;
                forced = task->bForced ? 1 : 0;
                downState = task->nDownState;
                if (state == kTaskFailed) firstOfKey = m_errorCounts[task->nInstallCode + 2000]++ == 0;
            }
            if (res != 0) {
                AddRemark("install_err_", order.id, IntToWString(res), false);
                if (removePackage) m_platform.RemoveFile(order.package);
            }
            if (state == kTaskDone) {
                const int speed = installDuration > 0 ? static_cast<int>(totalBytes / installDuration) : 0;
                m_sensors.TrackInstall(type, "finish", installRetries + 1, speed, static_cast<int>(installDuration),
                                       code);
            } else if (firstOfKey) {
                ReportErrorLog(true, "install err=" + std::to_string(res));
            }
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] PymMgr InstallTask: %d, %d, %d, %d, %d", finished, order.kind, forced,
                                  downState, state);
            }
            m_notifyGate.Call([task, code](PymNotifyHandler& handler) { handler.OnInstall(*task, code); });
        }
        Lock guard(m_tasksLock);
        if (task->InstallSettled()) ++finished;
    }
    return finished == static_cast<int>(tasks.size());
}
