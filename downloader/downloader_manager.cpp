#include "downloader/downloader_manager.h"

#include <climits>

#include "foundation/http.h"
#include "foundation/simple_log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ns_ZEB {
namespace {

// A record with everything it points at inside itself.
struct PostedNotification {
    Notification record;
    std::wstring wide;
    std::string narrow;
    int64_t number64 = 0;
    int32_t number32 = 0;
    ProgressInfo progress;
};

PostedNotification* CopyForPosting(const Notification& n) {
    auto* copy = new PostedNotification;
    copy->record = n;
    copy->record.payload = nullptr;
    if (n.payload == nullptr) return copy;
    switch (n.type) {
        case kNotifyFileName:
            copy->wide = *static_cast<const std::wstring*>(n.payload);
            copy->record.payload = &copy->wide;
            break;
        case kNotifyFileSize:
        case kNotifyTransferStarted:
        case kNotifyTransferKind1:
        case kNotifyTransferKind2:
            copy->number64 = *static_cast<const int64_t*>(n.payload);
            copy->record.payload = &copy->number64;
            break;
        case kNotifyFinished:
        case kNotifyAttemptStarted:
        case kNotifyPackageInfoFailed:
        case kNotifyDnsCacheCleared:
            copy->number32 = *static_cast<const int32_t*>(n.payload);
            copy->record.payload = &copy->number32;
            break;
        case kNotifyProgress:
            copy->progress = *static_cast<const ProgressInfo*>(n.payload);
            copy->record.payload = &copy->progress;
            break;
        case kNotifyTransferIp:
        case kNotifyFileMd5:
        case kNotifyHostAddresses:
            copy->narrow = *static_cast<const std::string*>(n.payload);
            copy->record.payload = &copy->narrow;
            break;
        default:
            break;
    }
    return copy;
}

bool PostToWindow(void* window, int message, PostedNotification* record) {
#ifdef _WIN32
    return PostMessageW(static_cast<HWND>(window), static_cast<UINT>(message), 0, reinterpret_cast<LPARAM>(record)) !=
           0;
#else
    (void)window;
    (void)message;
    (void)record;
    return false;  // no windows here
#endif
}

template <typename T>
T ValueOf(const void* payload) {
    return *static_cast<const T*>(payload);
}

// Types whose record carries a number or text: without it there is nothing
// to deliver.
bool NeedsPayload(int32_t type) {
    switch (type) {
        case kNotifyFileName:
        case kNotifyFileSize:
        case kNotifyFinished:
        case kNotifyProgress:
        case kNotifyTransferStarted:
        case kNotifyTransferKind1:
        case kNotifyTransferKind2:
        case kNotifyTransferIp:
        case kNotifyAttemptStarted:
        case kNotifyFileMd5:
        case kNotifyPackageInfoFailed:
        case kNotifyDnsCacheCleared:
        case kNotifyHostAddresses:
            return true;
        default:
            return false;
    }
}

}  // namespace

const Notification* PostedNotificationRecord(void* lParam) {
    return lParam != nullptr ? &static_cast<PostedNotification*>(lParam)->record : nullptr;
}

void FreePostedNotification(void* lParam) { delete static_cast<PostedNotification*>(lParam); }

DownloaderManager::DownloaderManager(FileJobFactory factory) {
    CurlGlobalInit();
    m_taskManager.reset(new CMultiTaskManager(std::move(factory)));
    m_taskManager->SetObserver(this);
    m_operator.reset(new CTaskOperator);
    m_operator->Start(m_taskManager.get());
}

DownloaderManager::~DownloaderManager() {
    // From here on nothing reaches the caller: the jobs that the teardown
    // cancels report into the void.
    m_closing = true;
    // What is still queued would only start jobs for the teardown to cancel.
    if (m_operator) m_operator->Stop(true);
    m_operator.reset();
    m_taskManager.reset();
}

bool DownloaderManager::StopTask(int taskId) {
    TaskCommand command;
    command.type = TaskCommand::kStop;
    command.taskId = taskId;
    return m_operator && m_operator->PostCommand(command);
}

bool DownloaderManager::ResumeTask(int taskId) {
    TaskCommand command;
    command.type = TaskCommand::kResume;
    command.taskId = taskId;
    return m_operator && m_operator->PostCommand(command);
}

int DownloaderManager::AddTask(const wchar_t* url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                               const std::wstring& version, const std::wstring& md5List, int flags) {
    if (!m_operator || url == nullptr ||
        !m_operator->PostAddTask(url, folder, reserved, taskId, version, md5List, flags)) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(1, "[ERROR] add task failed, operator=[%d], url=[%d], pid=[%d].",
                              static_cast<int>(reinterpret_cast<uintptr_t>(m_operator.get())),
                              static_cast<int>(reinterpret_cast<uintptr_t>(url)), taskId);
        }
        return -1;
    }
    return taskId;
}

bool DownloaderManager::RemoveTask(int taskId) { return m_operator && m_operator->PostRemoveTask(taskId); }

bool DownloaderManager::RemoveTaskIfExists(int taskId) {
    return m_taskManager && m_operator && m_taskManager->HasTask(taskId) && m_operator->PostRemoveTask(taskId);
}

bool DownloaderManager::RemoveAllTasks() {
    if (!m_taskManager || !m_operator || !m_taskManager->HasTask(-1)) return false;
    TaskCommand command;
    command.type = TaskCommand::kRemoveAll;
    return m_operator->PostCommand(command);
}

int DownloaderManager::GetTaskCount() { return m_taskManager ? m_taskManager->GetTaskCount() : 0; }

std::wstring DownloaderManager::GetVersion() { return m_taskManager ? m_taskManager->GetVersion() : std::wstring(); }

bool DownloaderManager::GetTaskInfo(int taskId, TaskInfo* info) {
    if (info == nullptr || !m_taskManager) return false;
    int64_t total = 0, downloaded = 0, attempts = 0;
    int32_t seconds = 1;
    if (!m_taskManager->GetTaskProgress(taskId, &total, &downloaded, &attempts, &seconds)) return false;
    info->taskId = taskId;
    if (total <= 0 || downloaded < 0) {
        info->totalSize = -1;
        info->downloaded = -1;
        return true;
    }
    info->totalSize = total;
    info->downloaded = downloaded;
    // Bytes per second since the attempt began (earlier runs' bytes included).
    info->rate = static_cast<int32_t>(std::min<int64_t>(downloaded / (seconds > 0 ? seconds : 1), INT32_MAX));
    m_taskManager->GetTaskStrings(taskId, &info->url, &info->folder, &info->fileName);
    return true;
}

bool DownloaderManager::Uninit() {
    // The remove-all goes behind whatever is queued, also adds the worker has
    // not carried out yet (which the task manager cannot know of), and the
    // stop carries all of it out.
    if (m_taskManager && m_operator) {
        TaskCommand command;
        command.type = TaskCommand::kRemoveAll;
        m_operator->PostCommand(command);
    }
    if (m_operator) m_operator->Stop();
    return true;
}

void DownloaderManager::SetNotifyWindow(void* window, int messageId) {
    std::lock_guard<std::mutex> guard(m_targetLock);
    m_notifyWindow = window;
    m_notifyMessage = messageId;
    m_callback = nullptr;
}

void DownloaderManager::SetCallBack(IDownloaderManagerCallBack* callback) {
    std::lock_guard<std::mutex> guard(m_targetLock);
    m_callback = callback;
    m_notifyWindow = nullptr;
    m_notifyMessage = 0;
}

void DownloaderManager::OnNotify(Notification* notification, int wParam) {
    (void)wParam;
    if (notification == nullptr) return;
    if (!m_closing) Deliver(*notification);
    if (notification->type == kNotifyProgress) delete static_cast<const ProgressInfo*>(notification->payload);
    delete notification;
}

void DownloaderManager::Deliver(const Notification& n) {
    IDownloaderManagerCallBack* callback;
    void* window;
    int message;
    {
        std::lock_guard<std::mutex> guard(m_targetLock);
        callback = m_callback;
        window = m_notifyWindow;
        message = m_notifyMessage;
    }
    if (window != nullptr && message != 0) {
        PostedNotification* copy = CopyForPosting(n);
        if (!PostToWindow(window, message, copy)) delete copy;
        return;
    }
    if (callback == nullptr || (NeedsPayload(n.type) && n.payload == nullptr)) return;
    const int32_t id = n.taskId;
    switch (n.type) {
        case kNotifyFileName:
            callback->OnTaskFileName(id, *static_cast<const std::wstring*>(n.payload));
            break;
        case kNotifyFileSize:
            callback->OnTaskFileSize(id, ValueOf<int64_t>(n.payload));
            break;
        case kNotifyFinished: {
            const int32_t result = ValueOf<int32_t>(n.payload);
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] finished, task_id=[%d], result=[%d]", id, result);
            if (result == 0) {
                callback->OnTaskFinished(id);
            } else {
                callback->OnTaskFailed(id, result);
            }
            break;
        }
        case kNotifyProgress: {
            const auto* p = static_cast<const ProgressInfo*>(n.payload);
            callback->OnTaskProgress(id, p->downloaded, p->totalSize, p->speed);
            break;
        }
        case kNotifyTransferStarted:
        case kNotifyTransferKind1:
        case kNotifyTransferKind2:
            callback->OnTransferStarted(id, n.marker, n.type - kNotifyTransferStarted, ValueOf<int64_t>(n.payload));
            break;
        case kNotifyTaskStarted:
            callback->OnTaskStarted(id);
            break;
        case kNotifyTransferIp:
            callback->OnTransferIp(id, *static_cast<const std::string*>(n.payload));
            break;
        case kNotifyAttemptStarted:
            callback->OnAttemptStarted(id, ValueOf<int32_t>(n.payload));
            break;
        case kNotifyAttemptEnded:
            callback->OnAttemptEnded(id, n.value1, n.value2);
            break;
        case kNotifyFileMd5:
            callback->OnTaskFileMd5(id, *static_cast<const std::string*>(n.payload));
            break;
        case kNotifyMd5Matched:
            callback->OnTaskMd5Matched(id);
            break;
        case kNotifyPackageOperationFailed:
            callback->OnPackageOperationFailed(id, n.value1, n.value2);
            break;
        case kNotifyPackageInfoFailed:
            callback->OnGetPackageInfoFailed(id, ValueOf<int32_t>(n.payload));
            break;
        case kNotifyDnsCacheCleared:
            callback->OnClearDnsCache(id, ValueOf<int32_t>(n.payload));
            break;
        case kNotifyHostAddresses: {
            const std::string& text = *static_cast<const std::string*>(n.payload);
            const size_t colon = text.find(':');
            if (colon != std::string::npos) callback->OnQueryDns(id, text.substr(0, colon), text.substr(colon + 1));
            break;
        }
        case kNotifyPrepare:
            callback->OnPrepareDownload(id);
            break;
        case kNotifyDownloadSettings:
            callback->OnDownloadSettings(id, n.value1, n.value2);
            break;
        default:
            break;
    }
}

}  // namespace ns_ZEB
