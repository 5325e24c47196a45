#include "downloader/task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <random>
#include <thread>

#include "downloader/downloader_manager.h"
#include "downloader/test_callback.h"

namespace {

using namespace ns_ZEB;
using namespace std::chrono_literals;
using ns_ZEB_test::RecordingCallback;

// A record of what the jobs of one test did, in order.
class Journal {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] {
            for (const std::string& l : m_lines) {
                if (l == line) return true;
            }
            return false;
        });
    }
    size_t Count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& l : Lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A file job that runs until it is cancelled (or told to finish), reporting
// as a real job does: started, attempt 0, and on its end attempt ended and
// finished with 13 (cancelled) or 0.
class ScriptedJob : public IFileJob {
public:
    ScriptedJob(Journal* journal, std::chrono::milliseconds lingerAfterCancel = 0ms)
        : m_journal(journal), m_linger(lingerAfterCancel) {}
    ~ScriptedJob() override {
        Cancel();
        if (m_thread.joinable()) m_thread.join();
        m_journal->Add("destroyed " + std::to_string(m_id));
    }
    void SetObserver(IObserver* observer) override { m_observer = observer; }
    void SetNotify(bool on) override { m_notify = on; }
    void SetServerMd5(const std::string& md5) override { m_md5 = md5; }
    void SetVersion(const std::string& version) override { m_version = version; }
    bool Start(int taskId, const std::string& url, const std::string& folder) override {
        m_id = taskId;
        m_url = url;
        m_folder = folder;
        m_attemptStart = time(nullptr);
        m_journal->Add("start " + std::to_string(taskId) + " " + url + " " + folder + " md5=" + m_md5 +
                       " version=" + m_version);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    bool Cancel() override {
        if (!m_cancel.exchange(true)) m_journal->Add("cancel " + std::to_string(m_id));
        return true;
    }
    bool Resume() override {
        m_journal->Add("resume " + std::to_string(m_id));
        return true;
    }
    int64_t GetTotalSize() const override { return m_total; }
    int64_t GetDownloaded() const override { return m_downloaded; }
    int32_t GetAttempt() const override { return 0; }
    int64_t GetAttemptStart() const override { return m_attemptStart; }
    std::string GetUrl() const override { return m_url; }
    std::string GetDir() const override { return m_folder; }
    std::string GetFileName() const override { return m_url.substr(m_url.rfind('/') + 1); }

    std::atomic<int64_t> m_total{0}, m_downloaded{0};

private:
    void Notify(int32_t type, const void* payload, int32_t v1 = 0, int32_t v2 = 0) {
        if (!m_notify || m_observer == nullptr) return;
        auto* n = new Notification;
        n->taskId = m_id;
        n->type = type;
        n->payload = payload;
        n->value1 = v1;
        n->value2 = v2;
        m_observer->OnNotify(n, 0);
    }
    void Run() {
        Notify(kNotifyTaskStarted, nullptr);
        const int32_t attempt = 0;
        Notify(kNotifyAttemptStarted, &attempt);
        while (!m_cancel) std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(m_linger);
        const int32_t result = kResultCancelled;
        Notify(kNotifyAttemptEnded, nullptr, 0, result);
        Notify(kNotifyFinished, &result);
    }

    Journal* m_journal;
    std::chrono::milliseconds m_linger;
    IObserver* m_observer = nullptr;
    std::atomic<bool> m_notify{true}, m_cancel{false};
    int m_id = -1;
    std::string m_url, m_folder, m_md5, m_version;
    int64_t m_attemptStart = 0;
    std::thread m_thread;
};

FileJobFactory ScriptedJobs(Journal* journal, std::chrono::milliseconds linger = 0ms) {
    return [journal, linger] { return std::unique_ptr<IFileJob>(new ScriptedJob(journal, linger)); };
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST(Engine, AddTaskQueuesAndReturnsAtOnce) {
    Journal journal;
    std::mutex gate;
    gate.lock();  // the first job cannot be made until the test lets it
    DownloaderManager engine([&]() -> std::unique_ptr<IFileJob> {
        std::lock_guard<std::mutex> wait(gate);
        return std::unique_ptr<IFileJob>(new ScriptedJob(&journal));
    });
    EXPECT_EQ(engine.AddTask(nullptr, L"C:\\d\\", L"", 5, L"", L"", 0), -1);
    EXPECT_EQ(engine.AddTask(L"http://h/a.exe", L"C:\\d\\", L"", 5, L"1.2", L"ABC", 0), 5);
    EXPECT_EQ(engine.GetTaskCount(), 0);  // the worker is still making the job
    gate.unlock();
    ASSERT_TRUE(journal.WaitFor("start 5 http://h/a.exe C:\\d\\ md5=ABC version=1.2"));
    EXPECT_EQ(engine.GetTaskCount(), 1);
    engine.Uninit();
    EXPECT_EQ(engine.GetTaskCount(), 0);
}

TEST(Engine, CommandsRunInOrderAndAnAddReplacesTheHeldId) {
    Journal journal;
    DownloaderManager engine(ScriptedJobs(&journal));
    for (int id : {1, 2, 3}) engine.AddTask(L"http://h/f", L"", L"", id, L"", L"", 0);
    engine.AddTask(L"http://h/second", L"", L"", 2, L"", L"", 0);
    engine.StopTask(99);  // never added: handled and logged, changes nothing
    ASSERT_TRUE(journal.WaitFor("start 2 http://h/second  md5= version="));
    const std::vector<std::string> expected = {"start 1 http://h/f  md5= version=",
                                               "start 2 http://h/f  md5= version=",
                                               "start 3 http://h/f  md5= version=",
                                               "cancel 2",
                                               "destroyed 2",
                                               "start 2 http://h/second  md5= version="};
    EXPECT_EQ(journal.Lines(), expected);
    EXPECT_EQ(engine.GetTaskCount(), 3);
    engine.Uninit();
}

TEST(Engine, RemoveReportsTheCancelStopSilencesIt) {
    Journal journal;
    RecordingCallback callback;
    DownloaderManager engine(ScriptedJobs(&journal));
    engine.SetCallBack(&callback);
    engine.AddTask(L"http://h/a", L"", L"", 1, L"", L"", 0);
    engine.AddTask(L"http://h/b", L"", L"", 2, L"", L"", 0);
    ASSERT_TRUE(WaitUntil([&] { return callback.Lines().size() == 4; }));
    callback.Clear();

    EXPECT_TRUE(engine.RemoveTaskIfExists(1));
    ASSERT_TRUE(journal.WaitFor("destroyed 1"));
    EXPECT_EQ(callback.Joined(), "AttemptEnded 1 0 13;Failed 1 13");
    EXPECT_FALSE(engine.RemoveTaskIfExists(1));

    callback.Clear();
    EXPECT_TRUE(engine.StopTask(2));
    ASSERT_TRUE(journal.WaitFor("cancel 2"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(callback.Joined(), "");     // stopped: nothing more is reported
    EXPECT_EQ(engine.GetTaskCount(), 1);  // and the job stays until removed
    engine.Uninit();
}

TEST(Engine, QueriesDoNotWaitForAJobBeingJoined) {
    Journal journal;
    DownloaderManager engine(ScriptedJobs(&journal, 2000ms));  // each job takes 2 s to end after a cancel
    engine.AddTask(L"http://h/a", L"", L"", 1, L"", L"", 0);
    engine.AddTask(L"http://h/b", L"", L"", 2, L"", L"", 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.GetTaskCount() == 2; }));
    engine.RemoveTask(1);
    ASSERT_TRUE(journal.WaitFor("cancel 1"));
    const auto start = std::chrono::steady_clock::now();
    TaskInfo info;
    EXPECT_TRUE(engine.GetTaskInfo(2, &info));
    EXPECT_EQ(engine.GetTaskCount(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);  // well before the join ends
    ASSERT_TRUE(journal.WaitFor("destroyed 1"));
    engine.Uninit();
}

TEST(Engine, GetTaskInfo) {
    Journal journal;
    ScriptedJob* job = nullptr;
    std::mutex made;
    DownloaderManager engine([&] {
        auto j = std::unique_ptr<ScriptedJob>(new ScriptedJob(&journal));
        std::lock_guard<std::mutex> guard(made);
        job = j.get();
        return std::unique_ptr<IFileJob>(std::move(j));
    });
    TaskInfo info;
    EXPECT_FALSE(engine.GetTaskInfo(4, &info));
    EXPECT_FALSE(engine.GetTaskInfo(4, nullptr));
    engine.AddTask(L"http://h/dir/pkg.exe", L"C:\\dl\\", L"", 4, L"", L"", 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.GetTaskCount() == 1; }));
    ASSERT_TRUE(engine.GetTaskInfo(4, &info));  // size not known yet
    EXPECT_EQ(info.taskId, 4);
    EXPECT_EQ(info.totalSize, -1);
    EXPECT_EQ(info.downloaded, -1);
    {
        std::lock_guard<std::mutex> guard(made);
        job->m_total = 6LL << 30;
        job->m_downloaded = 3000;
    }
    ASSERT_TRUE(engine.GetTaskInfo(4, &info));
    EXPECT_EQ(info.totalSize, 6LL << 30);
    EXPECT_EQ(info.downloaded, 3000);
    EXPECT_EQ(info.url, L"http://h/dir/pkg.exe");
    EXPECT_EQ(info.folder, L"C:\\dl\\");
    EXPECT_EQ(info.fileName, L"pkg.exe");
    EXPECT_EQ(info.rate, 3000);  // within the attempt's first second: 1 second counts
    engine.Uninit();
}

TEST(Engine, UninitDrainsTheQueueAndRefusesLaterCommands) {
    Journal journal;
    RecordingCallback callback;
    DownloaderManager engine(ScriptedJobs(&journal));
    engine.SetCallBack(&callback);
    for (int id = 0; id < 6; ++id) engine.AddTask(L"http://h/f", L"", L"", id, L"", L"", 0);
    engine.Uninit();  // the six adds still run, then everything is removed
    EXPECT_EQ(journal.Count("start "), 6u);
    EXPECT_EQ(journal.Count("destroyed "), 6u);
    EXPECT_EQ(engine.GetTaskCount(), 0);
    EXPECT_EQ(engine.AddTask(L"http://h/late", L"", L"", 9, L"", L"", 0), -1);
    EXPECT_FALSE(engine.RemoveTask(1));
    EXPECT_EQ(journal.Count("start 9"), 0u);
}

// Counts callbacks that arrive once the engine's destruction has begun.
class WatchingCallback : public RecordingCallback {
public:
    std::atomic<bool> destroying{false};
    std::atomic<int> late{0};
    void OnAttemptEnded(int32_t id, int32_t attempt, int32_t result) override {
        if (destroying) late++;
        RecordingCallback::OnAttemptEnded(id, attempt, result);
    }
    void OnTaskFailed(int32_t id, int32_t result) override {
        if (destroying) late++;
        RecordingCallback::OnTaskFailed(id, result);
    }
};

TEST(Engine, NoCallbackOnceDestructionBegins) {
    Journal journal;
    WatchingCallback callback;
    auto engine = std::make_unique<DownloaderManager>(ScriptedJobs(&journal));
    engine->SetCallBack(&callback);
    engine->AddTask(L"http://h/a", L"", L"", 1, L"", L"", 0);
    ASSERT_TRUE(journal.WaitFor("start 1 http://h/a  md5= version="));
    callback.destroying = true;
    engine.reset();  // no Uninit: the destructor stops the worker and removes the job
    EXPECT_EQ(journal.Count("destroyed 1"), 1u);
    EXPECT_EQ(callback.late, 0);
}

TEST(EngineConcurrent, StressAddRemoveStopFromManyThreads) {
    Journal journal;
    RecordingCallback callback;
    DownloaderManager engine(ScriptedJobs(&journal));
    engine.SetCallBack(&callback);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int i = 0; i < 150; ++i) {
                const int id = static_cast<int>(random() % 8);
                switch (random() % 5) {
                    case 0:
                    case 1:
                        engine.AddTask(L"http://h/f", L"", L"", id, L"", L"", 0);
                        break;
                    case 2:
                        engine.RemoveTask(id);
                        break;
                    case 3:
                        engine.StopTask(id);
                        break;
                    default: {
                        TaskInfo info;
                        engine.GetTaskInfo(id, &info);
                        engine.GetTaskCount();
                        engine.RemoveTaskIfExists(id);
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    engine.Uninit();
    EXPECT_EQ(engine.GetTaskCount(), 0);
    EXPECT_EQ(journal.Count("start "), journal.Count("destroyed "));  // every job ended and was freed
}

TEST(TaskOperator, StartOnlyOnceWithAManager) {
    Journal journal;
    CMultiTaskManager manager(ScriptedJobs(&journal));
    CTaskOperator queue;
    EXPECT_FALSE(queue.Start(nullptr));
    EXPECT_TRUE(queue.Start(&manager));
    EXPECT_FALSE(queue.Start(&manager));
    queue.Stop();
    EXPECT_FALSE(queue.PostRemoveTask(1));
    EXPECT_FALSE(manager.HasTask(-1));
}

}  // namespace
