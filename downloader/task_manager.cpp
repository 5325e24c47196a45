#include "downloader/task_manager.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace ns_ZEB {

CMultiTaskManager::CMultiTaskManager(FileJobFactory factory) : m_factory(std::move(factory)) {}

CMultiTaskManager::~CMultiTaskManager() { RemoveAllTasks(); }

int CMultiTaskManager::GetTaskCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_jobs.size());
}

int CMultiTaskManager::AddTask(const std::wstring& url, const std::wstring& folder, const std::wstring&, int taskId,
                               const std::wstring& version, const std::wstring& md5List, int) {
    RemoveTask(taskId);
    std::unique_ptr<IFileJob> job = m_factory ? m_factory() : nullptr;
    if (!job) return -1;
    job->SetObserver(m_observer);
    job->SetServerMd5(WideToUtf8(md5List));
    const std::string utf8Version = WideToUtf8(version);
    job->SetVersion(utf8Version);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] multi, set exe version=[%s].", utf8Version.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    IFileJob* started = job.get();
    m_jobs[taskId] = std::move(job);
    started->Start(taskId, WideToUtf8(url), WideToUtf8(folder));
    return taskId;
}

bool CMultiTaskManager::StopTask(int taskId) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end()) return false;
    it->second->SetNotify(false);
    return it->second->Cancel();
}

bool CMultiTaskManager::ResumeTask(int taskId) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_jobs.find(taskId);
    return it != m_jobs.end() && it->second->Resume();
}

bool CMultiTaskManager::RemoveTask(int taskId) {
    std::unique_ptr<IFileJob> job;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_jobs.find(taskId);
        if (it == m_jobs.end()) return false;
        job = std::move(it->second);
        m_jobs.erase(it);
    }
    // Cancelled and joined outside the lock: the job's last notifications run
    // on its own thread meanwhile, and the queries stay answerable.
    job->Cancel();
    job.reset();
    return true;
}

bool CMultiTaskManager::RemoveAllTasks() {
    std::map<int32_t, std::unique_ptr<IFileJob>> jobs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        jobs.swap(m_jobs);
    }
    // Every job is told first, so they all wind down at once; then each is joined.
    for (auto& entry : jobs) entry.second->Cancel();
    for (auto& entry : jobs) entry.second.reset();
    return true;
}

bool CMultiTaskManager::HasTask(int taskId) {
    std::lock_guard<std::mutex> guard(m_lock);
    return taskId == -1 ? !m_jobs.empty() : m_jobs.count(taskId) != 0;
}

bool CMultiTaskManager::GetTaskProgress(int taskId, int64_t* totalSize, int64_t* downloaded, int64_t* attempts,
                                        int32_t* seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end()) return false;
    const IFileJob& job = *it->second;
    *totalSize = job.GetTotalSize();
    *downloaded = job.GetDownloaded();
    const int64_t elapsed = static_cast<int64_t>(time(nullptr)) - job.GetAttemptStart();
    *seconds = elapsed <= 1 ? 1 : static_cast<int32_t>(std::min<int64_t>(elapsed, INT32_MAX));
    *attempts = job.GetAttempt();
    return true;
}

std::wstring CMultiTaskManager::GetVersion() { return std::wstring(); }

int CMultiTaskManager::GetTaskStrings(int taskId, std::wstring* url, std::wstring* folder, std::wstring* fileName) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_jobs.find(taskId);
    if (it == m_jobs.end()) return 0;
    *url = Utf8ToWide(it->second->GetUrl());
    *folder = Utf8ToWide(it->second->GetDir());
    *fileName = Utf8ToWide(it->second->GetFileName());
    return 1;
}

CTaskOperator::~CTaskOperator() { Stop(); }

bool CTaskOperator::Start(ITaskManager* manager) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (manager == nullptr || m_manager != nullptr) return false;
    m_manager = manager;
    m_worker = std::thread([this] { Run(); });
    return true;
}

void CTaskOperator::Stop(bool dropQueued) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
        if (dropQueued) m_queue.clear();
    }
    m_wake.notify_one();
    if (m_worker.joinable()) m_worker.join();
}

bool CTaskOperator::PostAddTask(const std::wstring& url, const std::wstring& folder, const std::wstring& reserved,
                                int id, const std::wstring& version, const std::wstring& md5List, int flags) {
    TaskCommand command;
    command.type = TaskCommand::kAdd;
    command.id = id;
    command.url = url;
    command.folder = folder;
    command.reserved = reserved;
    command.version = version;
    command.md5List = md5List;
    command.flags = flags;
    return PostCommand(command);
}

bool CTaskOperator::PostRemoveTask(int taskId) {
    TaskCommand command;
    command.type = TaskCommand::kRemove;
    command.taskId = taskId;
    return PostCommand(command);
}

bool CTaskOperator::PostCommand(const TaskCommand& command) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_quit) return false;
        m_queue.push_back(command);
    }
    m_wake.notify_one();
    return true;
}

void CTaskOperator::Run() {
    for (;;) {
        TaskCommand command;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return !m_queue.empty() || m_quit; });
            // Once stopping, the commands queued before the stop still run.
            if (m_queue.empty()) return;
            command = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(3, "[INFO] handle type=[%d], pid=[%d], taskid=[%d]", command.type, command.id,
                              command.taskId);
        }
        switch (command.type) {
            case TaskCommand::kAdd:
                m_manager->AddTask(command.url, command.folder, command.reserved, command.id, command.version,
                                   command.md5List, command.flags);
                break;
            case TaskCommand::kRemove:
                m_manager->RemoveTask(command.taskId);
                break;
            case TaskCommand::kStop:
                m_manager->StopTask(command.taskId);
                break;
            case TaskCommand::kResume:
                m_manager->ResumeTask(command.taskId);
                break;
            case TaskCommand::kRemoveAll:
                m_manager->RemoveAllTasks();
                break;
            default:
                break;
        }
    }
}

}  // namespace ns_ZEB
