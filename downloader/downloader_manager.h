// The download engine's one implementation: every change to a task is
// queued for the command worker; what the jobs report reaches the caller's
// callback synchronously on the job's download thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "downloader/downloader_types.h"
#include "downloader/task_manager.h"

namespace ns_ZEB {

class DownloaderManager : public IDownloaderManager, public IObserver {
public:
    // `factory` makes the file job of each task; without one no task can be
    // created (AddTask's command then creates nothing).
    explicit DownloaderManager(FileJobFactory factory);
    ~DownloaderManager() override;

    bool StopTask(int taskId) override;
    bool ResumeTask(int taskId) override;
    int AddTask(const wchar_t* url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                const std::wstring& version, const std::wstring& md5List, int flags) override;
    bool RemoveTask(int taskId) override;
    bool GetTaskInfo(int taskId, TaskInfo* info) override;
    bool RemoveTaskIfExists(int taskId) override;
    bool Uninit() override;
    void SetNotifyWindow(void* window, int messageId) override;
    // The callback may still be running on a download thread when this
    // returns: it must stay alive as long as the engine does.
    void SetCallBack(IDownloaderManagerCallBack* callback) override;
    std::wstring GetVersion() override;

    int GetTaskCount();
    bool RemoveAllTasks();

    // Delivers one record and frees it (with its ProgressInfo payload).
    void OnNotify(Notification* notification, int wParam) override;

private:
    void Deliver(const Notification& n);

    std::unique_ptr<CTaskOperator> m_operator;
    std::unique_ptr<CMultiTaskManager> m_taskManager;
    std::mutex m_targetLock;  // callback and window
    IDownloaderManagerCallBack* m_callback = nullptr;
    void* m_notifyWindow = nullptr;
    int m_notifyMessage = 0;
    std::atomic<bool> m_closing{false};
};

// Window mode: each record is posted as a self-contained copy (its texts and
// numbers travel with it); the window procedure reads it with
// PostedNotificationRecord and frees it with FreePostedNotification.
const Notification* PostedNotificationRecord(void* lParam);
void FreePostedNotification(void* lParam);

}  // namespace ns_ZEB
