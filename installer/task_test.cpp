// The task record and the gate to the window's handler.
#include "installer/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "installer/handler_gate.h"

namespace {

using namespace std::chrono_literals;

Task ProgressedTask() {
    Task t;
    t.nId = 2202;
    t.wstrUrl = L"https://h/cleaner_setup.exe";
    t.wstrSaveFolder = L"D:\\Brantivo\\Download\\";
    t.wstrMd5List = L"0123456789abcdef0123456789abcdef,fedcba9876543210fedcba9876543210";
    t.wstrHistoryMd5 = L"fedcba9876543210fedcba9876543210";
    t.wstrFileName = L"cleaner_setup.exe";
    t.wstrPackagePath = L"D:\\Brantivo\\Download\\cleaner_setup.exe";
    t.llExpectedSize = 196608;
    t.llTotalBytes = 196608;
    t.llDownloadedBytes = 100000;
    t.llSpeed = 5000;
    t.tDownStart = 10;
    t.tDownEnd = 20;
    t.tAttemptStart = 11;
    t.tAttemptEnd = 19;
    t.nDownState = kTaskFailed;
    t.nDownError = 3;
    t.nAttemptNo = 4;
    t.tInstallStart = 30;
    t.tInstallEnd = 40;
    t.nInstallState = kTaskFailed;
    t.nInstallCode = 5;
    t.nThreads = 8;
    t.nBufferSize = 65536;
    t.nDownRetries = 2;
    t.nInstallRetries = 1;
    t.bForced = false;
    t.nKind = kTaskDependent;
    t.wstrInstallPara = L"/VERYSILENT";
    return t;
}

TEST(Task, NewTaskDefaults) {
    const Task t;
    EXPECT_EQ(t.nKind, kTaskProduct);
    EXPECT_TRUE(t.bForced);
    EXPECT_EQ(t.nId, 0);
    EXPECT_EQ(t.nDownRetries.load(), 0);
    EXPECT_FALSE(t.bUnverified);
    EXPECT_FALSE(t.HasDownloadUrl());
}

TEST(Task, ResetProgressKeepsTheCheckAndWhetherFailuresCount) {
    Task t = ProgressedTask();
    const Task before = t;
    t.ResetProgress();
    // Progress of both kinds is gone.
    EXPECT_EQ(t.llTotalBytes, 0);
    EXPECT_EQ(t.llDownloadedBytes, 0);
    EXPECT_EQ(t.llSpeed, 0);
    EXPECT_EQ(t.tDownStart + t.tDownEnd + t.tAttemptStart + t.tAttemptEnd, 0);
    EXPECT_EQ(t.nDownState, kTaskNone);
    EXPECT_EQ(t.nDownError, 0);
    EXPECT_EQ(t.nAttemptNo, 0);
    EXPECT_EQ(t.tInstallStart + t.tInstallEnd, 0);
    EXPECT_EQ(t.nInstallState, kTaskNone);
    EXPECT_EQ(t.nInstallCode, 0);
    EXPECT_EQ(t.nThreads + t.nBufferSize, 0);
    // A restarted download is checked as the first was, and an optional
    // item stays optional.
    EXPECT_EQ(t.wstrMd5List, before.wstrMd5List);
    EXPECT_EQ(t.wstrHistoryMd5, before.wstrHistoryMd5);
    EXPECT_FALSE(t.bForced);
    // Retry counters, names, URL, folders and the file stay.
    EXPECT_EQ(t.nDownRetries.load(), 2);
    EXPECT_EQ(t.nInstallRetries.load(), 1);
    EXPECT_EQ(t.wstrUrl, before.wstrUrl);
    EXPECT_EQ(t.wstrSaveFolder, before.wstrSaveFolder);
    EXPECT_EQ(t.wstrFileName, before.wstrFileName);
    EXPECT_EQ(t.wstrPackagePath, before.wstrPackagePath);
    EXPECT_EQ(t.llExpectedSize, before.llExpectedSize);
    EXPECT_EQ(t.wstrInstallPara, before.wstrInstallPara);
}

TEST(Task, CopiesCarryTheCounters) {
    const Task t = ProgressedTask();
    Task copy;
    copy = t;
    EXPECT_EQ(copy.nDownRetries.load(), 2);
    EXPECT_EQ(copy.nInstallRetries.load(), 1);
    EXPECT_EQ(copy.wstrMd5List, t.wstrMd5List);
    EXPECT_FALSE(copy.bForced);
}

TEST(Task, KindNames) {
    EXPECT_STREQ(TaskKindName(kTaskDotNet), "donet");
    EXPECT_STREQ(TaskKindName(kTaskDependent), "depend");
    EXPECT_STREQ(TaskKindName(kTaskProduct), "product");
    EXPECT_STREQ(TaskKindName(7), "product");
}

// A handler whose OnProgress waits until the test lets it go.
class HeldHandler : public PymNotifyHandler {
public:
    void OnFinished(Task&, int) override { ++finished; }
    void OnProgress(int64_t, int64_t, int, int) override {
        std::unique_lock<std::mutex> guard(lock);
        ++inside;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        --inside;
        ++progressDone;
    }
    void OnInstall(Task&, int) override {}

    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    bool WaitInside(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return inside == count; });
    }

    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int inside = 0;
    std::atomic<int> finished{0};
    std::atomic<int> progressDone{0};
};

TEST(HandlerGateConcurrent, DetachWaitsForCallsInProgressAndLetsNoneStartAfter) {
    HeldHandler handler;
    HandlerGate gate;
    gate.Attach(&handler);
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] { gate.Call([](PymNotifyHandler& h) { h.OnProgress(1, 1, 1, 1); }); });
    }
    ASSERT_TRUE(handler.WaitInside(3));
    EXPECT_EQ(gate.CallsInProgress(), 3);

    std::atomic<bool> drained{false};
    std::thread shutdown([&] {
        gate.DetachAndDrain();
        drained = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(drained.load());  // three calls are still inside
    // The gate closes while the three calls are still inside: no new call
    // gets in.
    Task task;
    bool refused = false;
    for (int i = 0; i < 5000 && !refused; ++i) {
        refused = !gate.Call([&](PymNotifyHandler& h) { h.OnFinished(task, 0); });
        if (!refused) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(drained.load());
    handler.Release();
    shutdown.join();
    for (std::thread& t : callers) t.join();
    EXPECT_TRUE(drained.load());
    EXPECT_EQ(handler.progressDone.load(), 3);
    EXPECT_EQ(gate.CallsInProgress(), 0);
    EXPECT_FALSE(gate.Call([&](PymNotifyHandler& h) { h.OnFinished(task, 0); }));
}

TEST(HandlerGate, ACallThatThrowsHasLeftTheGate) {
    // The Install thread swallows what a pass throws and goes on; a handler
    // that threw must not keep the shutdown waiting for it.
    struct Throwing : PymNotifyHandler {
        void OnFinished(Task&, int) override {}
        void OnProgress(int64_t, int64_t, int, int) override {}
        void OnInstall(Task&, int) override { throw std::runtime_error("box failed"); }
    } handler;
    HandlerGate gate;
    gate.Attach(&handler);
    Task task;
    EXPECT_THROW(gate.Call([&](PymNotifyHandler& h) { h.OnInstall(task, 5); }), std::runtime_error);
    ASSERT_EQ(gate.CallsInProgress(), 0);
    gate.DetachAndDrain();
}

TEST(HandlerGate, NoHandlerNoCall) {
    HandlerGate gate;
    bool called = false;
    EXPECT_FALSE(gate.Call([&](PymNotifyHandler&) { called = true; }));
    EXPECT_FALSE(called);
    gate.DetachAndDrain();  // nothing to wait for
}

}  // namespace
