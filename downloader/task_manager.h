// The engine's task manager (one file job per task id) and its command
// queue (one worker thread that carries the commands out in order).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "downloader/downloader_types.h"

namespace ns_ZEB {

// What the task manager needs of a file job. The job runs on a thread of its
// own from Start until it ends; its destructor waits for that thread.
class IFileJob {
public:
    virtual ~IFileJob() = default;
    virtual void SetObserver(IObserver* observer) = 0;
    virtual void SetNotify(bool on) = 0;
    virtual void SetServerMd5(const std::string& md5List) = 0;                              // UTF-8
    virtual void SetVersion(const std::string& version) = 0;                                // UTF-8
    virtual bool Start(int taskId, const std::string& url, const std::string& folder) = 0;  // UTF-8
    virtual bool Cancel() = 0;
    virtual bool Resume() = 0;
    virtual int64_t GetTotalSize() const = 0;
    virtual int64_t GetDownloaded() const = 0;  // with what an earlier run left
    virtual int32_t GetAttempt() const = 0;
    virtual int64_t GetAttemptStart() const = 0;  // seconds since 1970
    virtual std::string GetUrl() const = 0;
    virtual std::string GetDir() const = 0;
    virtual std::string GetFileName() const = 0;
};

using FileJobFactory = std::function<std::unique_ptr<IFileJob>()>;

class ITaskManager {
public:
    virtual ~ITaskManager() = default;
    void SetObserver(IObserver* observer) { m_observer = observer; }
    virtual int GetTaskCount() = 0;
    virtual int AddTask(const std::wstring& url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                        const std::wstring& version, const std::wstring& md5List, int flags) = 0;
    virtual bool StopTask(int taskId) = 0;
    virtual bool ResumeTask(int taskId) = 0;
    virtual bool RemoveAllTasks() = 0;
    virtual bool RemoveTask(int taskId) = 0;
    virtual bool HasTask(int taskId) = 0;  // -1: any task
    virtual bool GetTaskProgress(int taskId, int64_t* totalSize, int64_t* downloaded, int64_t* attempts,
                                 int32_t* seconds) = 0;
    virtual std::wstring GetVersion() = 0;
    virtual int GetTaskStrings(int taskId, std::wstring* url, std::wstring* folder, std::wstring* fileName) = 0;

protected:
    IObserver* m_observer = nullptr;
};

// Jobs by task id. Jobs are created, cancelled and joined on the command
// queue's worker; the lock is never held while a job is joined, so the
// queries below never wait on a job's network stall.
class CMultiTaskManager : public ITaskManager {
public:
    explicit CMultiTaskManager(FileJobFactory factory);
    ~CMultiTaskManager() override;

    int GetTaskCount() override;
    int AddTask(const std::wstring& url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                const std::wstring& version, const std::wstring& md5List, int flags) override;
    bool StopTask(int taskId) override;
    bool ResumeTask(int taskId) override;
    bool RemoveAllTasks() override;
    bool RemoveTask(int taskId) override;
    bool HasTask(int taskId) override;
    bool GetTaskProgress(int taskId, int64_t* totalSize, int64_t* downloaded, int64_t* attempts,
                         int32_t* seconds) override;
    std::wstring GetVersion() override;
    int GetTaskStrings(int taskId, std::wstring* url, std::wstring* folder, std::wstring* fileName) override;

private:
    FileJobFactory m_factory;
    std::mutex m_lock;
    std::map<int32_t, std::unique_ptr<IFileJob>> m_jobs;
};

struct TaskCommand {
    enum Type : int32_t { kNone = -1, kAdd = 0, kRemove = 1, kStop = 2, kResume = 3, kRemoveAll = 4 };
    int32_t id = 0;      // the add command's task id
    int32_t taskId = 0;  // the task id of remove, stop and resume
    int32_t type = kNone;
    int32_t flags = 0;
    std::wstring url, folder, reserved, md5List, version;
};

// First in, first out; one worker thread.
class CTaskOperator {
public:
    CTaskOperator() = default;
    virtual ~CTaskOperator();
    CTaskOperator(const CTaskOperator&) = delete;
    CTaskOperator& operator=(const CTaskOperator&) = delete;

    bool Start(ITaskManager* manager);
    // Refuses new commands, carries out every command queued before it (or
    // drops them with dropQueued), then ends and joins the worker.
    void Stop(bool dropQueued = false);
    bool PostAddTask(const std::wstring& url, const std::wstring& folder, const std::wstring& reserved, int id,
                     const std::wstring& version, const std::wstring& md5List, int flags);
    bool PostRemoveTask(int taskId);
    // False once Stop has begun: the command is not queued.
    bool PostCommand(const TaskCommand& command);

private:
    void Run();

    std::mutex m_lock;
    ITaskManager* m_manager = nullptr;
    std::deque<TaskCommand> m_queue;
    std::thread m_worker;
    std::condition_variable m_wake;
    std::atomic<bool> m_quit{false};
};

}  // namespace ns_ZEB
