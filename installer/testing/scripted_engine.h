// A download engine for the tests of the manager and the window's flow that
// plays a script per task instead of downloading: each hand-over of a task
// (AddTask) takes the task's next step and runs it on a thread of its own,
// as the engine's download thread would, reporting the notifications the
// real engine sends in the order it sends them. A package that "arrives" is
// put into the fake machine's file table under folder + the URL's file name,
// so the install step finds it there.
//
// RemoveTask cancels a step that waits (kHang) or has yet to run, which then
// ends with result 13 as the real engine's cancelled job does, and joins its
// thread; Uninit and the destructor join every thread.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloader/downloader_types.h"
#include "installer/testing/platform_fake.h"

class ScriptedEngine : public ns_ZEB::IDownloaderManager {
public:
    struct Step {
        enum Kind {
            kArrive,  // the package arrives: its bytes go into the machine
            kFail,    // the download fails with `result`
            kHang,    // progress to half, then waits until removed (result 13)
        };
        Kind kind = kArrive;
        std::string bytes;  // kArrive: the package's bytes
        int result = 0;     // kFail
        int delayMs = 0;    // before the step's last notification
        // kArrive: when set, what the file holds at the finish: another
        // process wrote it after the engine took its digest of `bytes`.
        std::string overwritten;
    };
    static Step Arrive(const std::string& bytes, int delayMs = 0) { return {Step::kArrive, bytes, 0, delayMs}; }
    static Step ArriveOverwritten(const std::string& bytes, const std::string& overwritten) {
        return {Step::kArrive, bytes, 0, 0, overwritten};
    }
    static Step Fail(int result, int delayMs = 0) { return {Step::kFail, std::string(), result, delayMs}; }
    static Step Hang() { return {Step::kHang, std::string(), 0, 0}; }

    struct Added {
        int id = 0;
        std::wstring url, folder, version, md5List;
    };

    explicit ScriptedEngine(FakePlatform& machine) : m_machine(machine) {}
    ~ScriptedEngine() override;

    // The steps of a task's hand-overs, in order; after the last one, the
    // last repeats. A task without steps arrives with bytes of its id.
    void Plan(int id, std::vector<Step> steps);

    std::vector<Added> Adds() const;
    std::vector<int> Removes() const;
    // Waits until `count` hand-overs have ended (notified their end).
    bool WaitForEnds(size_t count, int ms) const;

    // ---- IDownloaderManager
    bool StopTask(int) override { return false; }
    bool ResumeTask(int) override { return false; }
    int AddTask(const wchar_t* url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                const std::wstring& version, const std::wstring& md5List, int flags) override;
    bool RemoveTask(int taskId) override;
    bool GetTaskInfo(int, ns_ZEB::TaskInfo*) override { return false; }
    bool RemoveTaskIfExists(int taskId) override { return RemoveTask(taskId); }
    bool Uninit() override;
    void SetNotifyWindow(void*, int) override {}
    void SetCallBack(ns_ZEB::IDownloaderManagerCallBack* callback) override;
    std::wstring GetVersion() override { return L"scripted"; }

private:
    struct Job {
        Added added;
        Step step;
        bool cancelled = false;
        std::thread thread;
    };
    void Run(Job* job);
    // Waits up to ms or until the job is cancelled; true when cancelled.
    bool WaitCancelled(Job* job, int ms);
    void JoinLocked(std::unique_lock<std::mutex>& guard, int id);

    FakePlatform& m_machine;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    ns_ZEB::IDownloaderManagerCallBack* m_callback = nullptr;
    std::map<int, std::vector<Step>> m_plans;
    std::map<int, size_t> m_handOvers;
    std::map<int, std::unique_ptr<Job>> m_jobs;
    std::vector<Added> m_adds;
    std::vector<int> m_removes;
    size_t m_ends = 0;
};
