// The download control against a scripted engine: the hand-over of each
// kind, the tasks the engine cannot be given, the notifications into tasks,
// progress sums and the window, the first-error uploads, the manager's own
// removals, restarts, the statistics of the tasks and the bounded lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "installer/testing/install_test_support.h"

namespace {

using mgr_test::Contains;
using mgr_test::InstallTest;
using mgr_test::ProductXml;
using mgr_test::RecordingHandler;
using mgr_test::TaskOf;
using mgr_test::ValidPackageOf;
using namespace std::chrono_literals;

Task Get(const PymMgr& mgr, int id) {
    Task task;
    EXPECT_TRUE(mgr.GetTask(id, &task)) << id;
    return task;
}

TEST_F(InstallTest, EachKindIsHandedOverInOrderAndFollowedToTheEnd) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    const std::wstring productPath = mgr->GetSaveFolder() + L"salvadex_setup_x64.exe";
    machine.fileVersions[productPath] = L"4.3.2.1";
    StartAll(*mgr);
    ASSERT_TRUE(engine->WaitForEnds(4, 10000));

    const std::vector<ScriptedEngine::Added> adds = engine->Adds();
    ASSERT_EQ(adds.size(), 4u);
    const int order[] = {DotNetTaskId, 2201, 2202, 1021};  // kinds 0, 1, 2; list order inside a kind
    for (size_t i = 0; i < adds.size(); ++i) {
        const Task task = Get(*mgr, order[i]);
        EXPECT_EQ(adds[i].id, order[i]);
        EXPECT_EQ(adds[i].url, task.wstrUrl);
        EXPECT_EQ(adds[i].folder, task.wstrSaveFolder);
        EXPECT_EQ(adds[i].version, task.wstrServerVersion);
        EXPECT_EQ(adds[i].md5List, task.wstrMd5List);
        EXPECT_EQ(task.nDownState, kTaskDone) << order[i];
        EXPECT_EQ(task.llDownloadedBytes, static_cast<int64_t>(ValidPackageOf(order[i]).size()));
        EXPECT_EQ(task.llTotalBytes, task.llDownloadedBytes);
        EXPECT_EQ(task.nThreads, 24);
        EXPECT_GT(task.tDownStart, 0);
        EXPECT_GE(task.tDownEnd, task.tDownStart);
    }
    EXPECT_EQ(mgr->GetRunConfig().Status, L"1");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] PymMgr StartDownTask: 1021, "));

    // Each download's end reached the window on its own thread, success
    // first and then the sums.
    int finished = 0;
    RecordingHandler::Call last;
    for (const RecordingHandler::Call& c : handler.Calls()) {
        EXPECT_NE(c.thread, std::this_thread::get_id());
        if (c.what == "finished") {
            ++finished;
            EXPECT_EQ(c.value, 0);
        }
        if (c.what == "progress") last = c;
    }
    EXPECT_EQ(finished, 4);
    int64_t sum = 0;
    for (int id : order) sum += static_cast<int64_t>(ValidPackageOf(id).size());
    EXPECT_EQ(last.total, sum);
    EXPECT_EQ(last.downloaded, sum);
    EXPECT_EQ(last.taskCount, 4);
    EXPECT_EQ(last.startedCount, 4);

    // The product's package: its version read, its partial file's path kept
    // in the run configuration on disk.
    const Task product = Get(*mgr, 1021);
    EXPECT_EQ(product.wstrPackagePath, productPath);
    EXPECT_EQ(product.wstrFileVersion, L"4.3.2.1");
    EXPECT_EQ(mgr->GetProductVersion(), L"4.3.2.1");
    EXPECT_EQ(mgr->GetRunConfig().TmpPackagePath, productPath + L".~P2S");
    EXPECT_TRUE(Contains(machine.FileBytes(mgr->GetRunConfigPath()),
                         WideToUtf8(L"<TmpPackagePath>" + productPath + L".~P2S</TmpPackagePath>")));
    EXPECT_EQ(ReportRemarks().size(), 0u);
}

TEST_F(InstallTest, TasksTheEngineCannotFinishFailAtOnce) {
    // No usable .NET URL (the refused one is left empty), and a local
    // product package without a digest over plain http.
    const std::string lead =
        "<Dotneturl>ftp://h/ndp.exe</Dotneturl><Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl>"
        "<Url_Down>" +
        server.Url("http", "") +
        "/pkg/nonetfx/salvadex_local_x64.exe</Url_Down><Md5></Md5>"
        "</Downurl_x64>";
    const auto mgr = Prepared(ProductXml(Base(), "nonetfx", "", "", lead));
    ASSERT_FALSE(Get(*mgr, DotNetTaskId).HasDownloadUrl());
    ASSERT_TRUE(Get(*mgr, 1021).bUnverified);
    AllArrive(*mgr);
    StartAll(*mgr);
    std::vector<std::string> expected = {"finished 9876 20", "finished 1021 21"};
    std::vector<std::string> atOnce;
    for (const RecordingHandler::Call& c : handler.Calls()) {
        if (c.thread == std::this_thread::get_id())
            atOnce.push_back(c.what + " " + std::to_string(c.id) + " " + std::to_string(c.value));
    }
    EXPECT_EQ(atOnce, expected);  // on the caller's thread, before StartDownTask returned
    for (const ScriptedEngine::Added& a : engine->Adds()) EXPECT_TRUE(a.id == 2201 || a.id == 2202) << a.id;
    EXPECT_EQ(engine->Adds().size(), 2u);
    EXPECT_EQ(Get(*mgr, DotNetTaskId).nDownState, kTaskFailed);
    EXPECT_EQ(Get(*mgr, 1021).nDownError, kResultNoDigest);
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] PymMgr task 9876 not downloaded: no download url."));
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] PymMgr task 1021 not downloaded: no md5 to check its package."));
    ASSERT_TRUE(engine->WaitForEnds(2, 10000));

    // A retry fails the same way at once; each result uploaded the logs
    // the first time only.
    handler.Clear();
    mgr->RestartTask(DotNetTaskId);
    mgr->RestartTask(1021);
    EXPECT_EQ(handler.Results(), expected);
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"download err=20", "download err=21"}));
    // Never run: nothing of them reached the engine.
    EXPECT_FALSE(mgr->InstallTask(kTaskProduct));
    EXPECT_FALSE(mgr->InstallTask(kTaskDotNet));
    EXPECT_TRUE(machine.InstallerCalls().empty());
}

TEST_F(InstallTest, ProgressSumsCountOnlySizedTasksAsStarted) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    mgr->OnTaskFileSize(2201, 100);
    mgr->OnTaskProgress(2201, 50, 100, 7);
    mgr->OnTaskProgress(4242, 1, 2, 3);  // no such task: nothing changes, nothing is told
    const std::vector<RecordingHandler::Call> calls = handler.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].total, 100);
    EXPECT_EQ(calls[0].downloaded, 50);
    EXPECT_EQ(calls[0].taskCount, 4);
    EXPECT_EQ(calls[0].startedCount, 1);
    EXPECT_EQ(Get(*mgr, 2201).llSpeed, 7);

    // The .NET task finishes while the others have no size yet: the sums are
    // equal, but the fork waits for every task.
    mgr->OnTaskFileName(DotNetTaskId, L"ndp462-web.exe");
    mgr->OnTaskFileSize(DotNetTaskId, 10);
    mgr->OnTaskFinished(DotNetTaskId);
    EXPECT_TRUE(machine.HiddenStarts().empty());
}

TEST_F(InstallTest, FailedDownloadsCountTheirResultAndUploadOnce) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    struct Case {
        int id, result;
        std::string told;
    };
    const Case cases[] = {
        {1021, 3, "finished 1021 3"},    // the product: the first result 3 uploads the logs
        {2201, 3, "finished 2201 3"},    // a forced item with the same result: counted, not uploaded
        {2202, 3, "finished 2202 0"},    // an optional item: no failure at all
        {1021, 13, "finished 1021 13"},  // cancelled, not by the manager: the Parts' path
        {4242, 9, ""},                   // no such task
    };
    for (const Case& c : cases) {
        handler.Clear();
        mgr->OnTaskFailed(c.id, c.result);
        EXPECT_EQ(handler.Results(), c.told.empty() ? std::vector<std::string>() : std::vector<std::string>{c.told})
            << c.id;
    }
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"download err=3", "download err=13"}));
    EXPECT_EQ(Get(*mgr, 2202).nDownState, kTaskFailed);
    EXPECT_EQ(Get(*mgr, 2202).nDownError, 3);
}

TEST_F(InstallTest, RemovalsOfTheManagersOwnAreRecordedInTheTaskOnly) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    engine->Plan(1021, {ScriptedEngine::Hang(), ScriptedEngine::Fail(3)});
    StartAll(*mgr);
    ASSERT_TRUE(engine->WaitForEnds(3, 10000));
    handler.Clear();
    // The window closes during the product's download.
    mgr->RemoveAllTasks();
    ASSERT_TRUE(engine->WaitForEnds(4, 10000));
    EXPECT_EQ(engine->Removes(), std::vector<int>({DotNetTaskId, 1021, 2201, 2202}));
    const Task product = Get(*mgr, 1021);
    EXPECT_EQ(product.nDownState, kTaskFailed);
    EXPECT_EQ(product.nDownError, 13);
    EXPECT_TRUE(handler.Calls().empty());  // no failure, no progress after the removal
    EXPECT_TRUE(ReportRemarks().empty());
    EXPECT_TRUE(Contains(log.Text(), "[INFO] PymMgr task 1021 ended by its removal, result=[13]."));
    EXPECT_TRUE(machine.HiddenStarts().empty());

    // The removal closed the manager: a retry asked for afterwards is
    // refused, and the task stays as it ended.
    mgr->RestartTask(1021);
    EXPECT_EQ(engine->Adds().size(), 4u);
    EXPECT_EQ(Get(*mgr, 1021).nDownError, 13);
    EXPECT_TRUE(handler.Calls().empty());
    EXPECT_TRUE(ReportRemarks().empty());
}

TEST_F(InstallTest, AfterTheClosingNothingIsHandedOverResetOrInstalled) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    engine->Plan(2201, {ScriptedEngine::Fail(3)});
    mgr->StartDownTask(kTaskDotNet);
    mgr->StartDownTask(kTaskDependent);
    ASSERT_TRUE(engine->WaitForEnds(3, 10000));
    ASSERT_EQ(Get(*mgr, 2201).nDownState, kTaskFailed);
    const std::vector<std::string> before = ReportRemarks();
    handler.Clear();
    EXPECT_FALSE(mgr->IsClosing());

    // The window's exit clean-up; then the Download and Install threads'
    // calls that were on their way.
    mgr->RemoveAllTasks();
    EXPECT_TRUE(mgr->IsClosing());
    mgr->StartDownTask(kTaskProduct);
    mgr->RestartTask(2201);
    EXPECT_FALSE(mgr->InstallTask(kTaskDotNet));
    EXPECT_EQ(engine->Adds().size(), 3u);  // nothing handed to the engine after the removal
    EXPECT_TRUE(machine.InstallerCalls().empty());
    // The statistics read at the close see the tasks as they were.
    const Task failed = Get(*mgr, 2201);
    EXPECT_EQ(failed.nDownState, kTaskFailed);
    EXPECT_EQ(failed.nDownError, 3);
    EXPECT_EQ(Get(*mgr, DotNetTaskId).nInstallState, kTaskNone);
    EXPECT_EQ(Get(*mgr, 1021).nDownState, kTaskNone);
    ASSERT_TRUE(mgr->UpdateTaskStatistics());
    EXPECT_EQ(stats.GetString("dotnetinstallstate"), "0");
    EXPECT_EQ(stats.GetString("downstatus"), "0");
    EXPECT_TRUE(handler.Calls().empty());
    EXPECT_EQ(ReportRemarks(), before);
    EXPECT_EQ(mgr->GetRunConfig().Status, L"1");  // from the hand-overs before the close
    for (const char* line :
         {"[WARN] PymMgr StartDownTask of kind 2 refused: closing.", "[WARN] PymMgr RestartTask 2201 refused: closing.",
          "[WARN] PymMgr InstallTask of kind 0 refused: closing."}) {
        EXPECT_TRUE(Contains(log.Text(), line)) << line;
    }
}

TEST_F(InstallTest, RestartInstallsAConfirmedPackageAgainOrDownloadsItWithItsDigests) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    StartAll(*mgr);
    ASSERT_TRUE(engine->WaitForEnds(4, 10000));

    // Confirmed and on disk: only its installation is tried again.
    ASSERT_TRUE(mgr->InstallTask(kTaskDotNet));
    ASSERT_EQ(Get(*mgr, DotNetTaskId).nInstallState, kTaskDone);
    mgr->RestartTask(DotNetTaskId);
    EXPECT_EQ(engine->Adds().size(), 4u);
    EXPECT_EQ(Get(*mgr, DotNetTaskId).nInstallState, kTaskNone);
    EXPECT_EQ(Get(*mgr, DotNetTaskId).nDownState, kTaskDone);

    // Gone from disk: downloaded again, checked against the same digests.
    const Task before = Get(*mgr, 1021);
    machine.RemoveFile(before.wstrPackagePath);
    mgr->RestartTask(1021);
    ASSERT_TRUE(engine->WaitForEnds(5, 10000));
    const std::vector<ScriptedEngine::Added> adds = engine->Adds();
    ASSERT_EQ(adds.size(), 5u);
    EXPECT_EQ(adds[4].id, 1021);
    EXPECT_EQ(adds[4].md5List, before.wstrMd5List);
    EXPECT_FALSE(adds[4].md5List.empty());
    const Task after = Get(*mgr, 1021);
    EXPECT_EQ(after.nDownState, kTaskDone);
    EXPECT_TRUE(after.bForced);
    EXPECT_EQ(after.wstrHistoryMd5, before.wstrHistoryMd5);
    EXPECT_TRUE(machine.HasFile(before.wstrPackagePath));
}

TEST_F(InstallTest, ADownloadThatFailedAfterItsDigestMatchedIsDownloadedAgain) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    // The engine confirmed the partial file's digest, then could not put it
    // in place of an older file of that name, which stays behind.
    const std::wstring path = mgr->GetSaveFolder() + L"salvadex_setup_x64.exe";
    mgr->OnTaskStarted(1021);
    mgr->OnTaskFileName(1021, L"salvadex_setup_x64.exe");
    machine.PutFile(path, "an older installer");
    mgr->OnTaskFileSize(1021, static_cast<int64_t>(ValidPackageOf(1021).size()));
    mgr->OnTaskMd5Matched(1021);
    mgr->OnTaskFailed(1021, ns_ZEB::kResultPartialFile);
    ASSERT_EQ(Get(*mgr, 1021).nDownState, kTaskFailed);

    // Nothing was downloaded to install again: the retry fetches it.
    mgr->RestartTask(1021);
    ASSERT_EQ(engine->Adds().size(), 1u);
    EXPECT_EQ(engine->Adds()[0].id, 1021);
    ASSERT_TRUE(engine->WaitForEnds(1, 10000));
    EXPECT_EQ(Get(*mgr, 1021).nDownState, kTaskDone);
    EXPECT_TRUE(mgr->InstallTask(kTaskProduct));
    EXPECT_EQ(machine.InstallerCalls().size(), 1u);
}

TEST_F(InstallTest, AFailedTaskIsDownloadedAgainWithItsDigests) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    AllArrive(*mgr);
    engine->Plan(2201, {ScriptedEngine::Fail(3), ScriptedEngine::Arrive(ValidPackageOf(2201))});
    StartAll(*mgr);
    ASSERT_TRUE(engine->WaitForEnds(4, 10000));
    const Task failed = Get(*mgr, 2201);
    ASSERT_EQ(failed.nDownState, kTaskFailed);
    mgr->RestartTask(2201);
    ASSERT_TRUE(engine->WaitForEnds(5, 10000));
    const std::vector<ScriptedEngine::Added> adds = engine->Adds();
    ASSERT_EQ(adds.size(), 5u);
    EXPECT_EQ(adds[4].id, 2201);
    EXPECT_EQ(adds[4].md5List, failed.wstrMd5List);
    EXPECT_EQ(Get(*mgr, 2201).nDownState, kTaskDone);
    EXPECT_EQ(Get(*mgr, 2201).nDownError, 0);
}

TEST_F(InstallTest, StatisticsOfTheTasks) {
    {
        const auto empty = MakeMgr();
        EXPECT_FALSE(empty->UpdateTaskStatistics());
        for (const char* key : {"downtime", "installtime", "downspeed"}) EXPECT_EQ(stats.GetString(key), "0") << key;
    }
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    for (const Task& t : mgr->GetTasks()) engine->Plan(t.nId, {ScriptedEngine::Hang()});
    StartAll(*mgr);
    for (int i = 0; i < 500 && handler.Calls().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handler.Calls().size(), 4u);  // each at half its size
    // Downloads that started and have not ended run to the moment of the call.
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(mgr->UpdateTaskStatistics());
    EXPECT_EQ(stats.GetString("packagesize"), std::to_string(1 << 20));
    EXPECT_EQ(stats.GetString("downstatus"), "1");
    EXPECT_EQ(stats.GetString("downend"), "0");
    EXPECT_EQ(stats.GetString("installstatus"), "0");
    EXPECT_EQ(stats.GetString("xmlprodcutver"), "3.2.1");
    EXPECT_EQ(stats.GetString("dotnetdownstate"), "1");
    EXPECT_EQ(stats.GetString("dotnetinstallcode"), "0");
    EXPECT_GE(std::stoi(stats.GetString("downtime")), 1);
    EXPECT_EQ(stats.GetString("installtime"), "0");
    EXPECT_EQ(std::stoll(stats.GetString("downspeed")), (4ll << 19) / std::stoll(stats.GetString("downtime")));
    mgr->RemoveAllTasks();
}

TEST_F(InstallTest, TheCrashPathNeverWaitsForTheLock) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    // Held by another thread for good: the statistics go without the tasks.
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<TasksLock> guard(mgr->LockForTest());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto update = std::async(std::launch::async, [&] { return mgr->UpdateTaskStatistics(); });
    ASSERT_EQ(update.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(update.get());
    EXPECT_TRUE(Contains(log.Text(), "[WARN] UpdateTaskStatistics, tasks busy: sent without them."));
    release.set_value();
    holder.join();

    // Held by the very thread that calls (a crash inside the manager's own
    // locked code): refused at once, never entered again.
    {
        std::lock_guard<TasksLock> guard(mgr->LockForTest());
        EXPECT_FALSE(mgr->LockForTest().try_lock_for(0ms));
        EXPECT_TRUE(mgr->UpdateTaskStatistics());
    }
    // Free: the values are written.
    stats.SetString("packagesize", L"");
    EXPECT_TRUE(mgr->UpdateTaskStatistics());
    EXPECT_EQ(stats.GetString("packagesize"), "0");
}

TEST_F(InstallTest, CallsAfterTheShutdownDoNothing) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    mgr->Shutdown();
    StartAll(*mgr);
    mgr->RestartTask(1021);
    mgr->RemoveAllTasks();
    EXPECT_FALSE(mgr->InstallTask(kTaskProduct));
    EXPECT_FALSE(mgr->ForkInstallDependent());
    EXPECT_EQ(mgr->CallsAfterShutdown(), 7);
    EXPECT_TRUE(handler.Calls().empty());
    EXPECT_TRUE(machine.InstallerCalls().empty());
}

}  // namespace
