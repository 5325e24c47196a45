// The silent installation against a scripted engine and a machine of facts:
// each kind's packages run once with their lines and digests, exit codes
// judged, the first of each code uploaded, the .NET installer's accepted
// failure (only of an installer that ran), a package changed after its
// download refused, and a task without a digest never run.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "foundation/digest.h"
#include "installer/testing/install_test_support.h"

namespace {

using mgr_test::Contains;
using mgr_test::InstallTest;
using mgr_test::ProductXml;
using mgr_test::ValidPackageOf;

Task Get(const PymMgr& mgr, int id) {
    Task task;
    EXPECT_TRUE(mgr.GetTask(id, &task)) << id;
    return task;
}

class SilentInstallTest : public InstallTest {
protected:
    // The exit codes of each package's runs, in order (the last repeats);
    // unlisted packages exit 0.
    void Exits(std::map<int, std::vector<int>> codes) {
        auto plan = std::make_shared<std::map<std::wstring, std::vector<int>>>();
        auto runs = std::make_shared<std::map<std::wstring, size_t>>();
        for (const auto& entry : codes) {
            (*plan)[m_mgr->GetSaveFolder() + Utf8ToWide(NameOf(entry.first))] = entry.second;
        }
        machine.installerExit = [plan, runs](const FakePlatform::InstallerCall& call) {
            const auto it = plan->find(call.package);
            if (it == plan->end()) return 0;
            const size_t n = (*runs)[call.package]++;
            return it->second[std::min(n, it->second.size() - 1)];
        };
    }
    static std::string NameOf(int id) {
        switch (id) {
            case DotNetTaskId:
                return "ndp462-web.exe";
            case 1021:
                return "salvadex_setup_x64.exe";
            case 2201:
                return "snapshot_setup_x64.exe";
            case 2202:
                return "cleaner_setup_x64.exe";
            default:
                return "";
        }
    }
    // Everything downloaded.
    void Downloaded(const std::string& extra = "") {
        m_mgr = Prepared(ProductXml(Base(), "valid", extra));
        AllArrive(*m_mgr);
        StartAll(*m_mgr);
        ASSERT_TRUE(engine->WaitForEnds(4, 10000));
        handler.Clear();
    }
    // The window counts a retry in its handler, as its budget does.
    void CountRetriesAsTheWindow() {
        handler.onInstall = [](Task& task, int code) {
            if (code == 0) return;
            ++task.nDownRetries;
            ++task.nInstallRetries;
        };
    }
    std::vector<std::string> RunPackages() const {
        std::vector<std::string> names;
        for (const FakePlatform::InstallerCall& c : machine.InstallerCalls()) {
            const std::wstring& p = c.package;
            names.push_back(WideToUtf8(p.substr(p.rfind(L'\\') + 1)));
        }
        return names;
    }

    std::unique_ptr<PymMgr> m_mgr;
};

TEST_F(SilentInstallTest, EachVerifiedPackageRunsOnceWithItsLineAndDigests) {
    Downloaded("<ProductInsCmple>WIN7RTM</ProductInsCmple>");
    PymMgr& mgr = *m_mgr;
    EXPECT_TRUE(mgr.InstallTask(kTaskDotNet));
    EXPECT_TRUE(mgr.InstallTask(kTaskDependent));
    EXPECT_TRUE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(RunPackages(), std::vector<std::string>({"ndp462-web.exe", "snapshot_setup_x64.exe",
                                                       "cleaner_setup_x64.exe", "salvadex_setup_x64.exe"}));
    const std::vector<FakePlatform::InstallerCall> calls = machine.InstallerCalls();
    for (const FakePlatform::InstallerCall& call : calls) {
        const std::wstring name = call.package.substr(call.package.rfind(L'\\') + 1);
        for (const Task& task : mgr.GetTasks()) {
            if (task.wstrPackagePath != call.package) continue;
            EXPECT_EQ(call.parameters, task.wstrInstallPara);
            EXPECT_EQ(call.result.status, RunExeStatus::Ran);
            std::vector<std::string> expected;
            std::vector<std::wstring> pieces;
            SplitString(task.wstrMd5List, L",", pieces);
            for (const std::wstring& piece : pieces) expected.push_back(WideToUtf8(piece));
            EXPECT_EQ(call.acceptedMd5, expected) << WideToUtf8(name);
            EXPECT_EQ(task.nInstallState, kTaskDone);
            EXPECT_EQ(task.nInstallCode, 0);
            EXPECT_GE(task.tInstallEnd, task.tInstallStart);
        }
    }
    EXPECT_EQ(calls[0].parameters, L"/VERYSILENT /NOPAGE ");
    EXPECT_EQ(handler.Results(),
              std::vector<std::string>({"install 9876 0", "install 2201 0", "install 2202 0", "install 1021 0"}));
    EXPECT_EQ(machine.CompatLayers(), std::vector<std::wstring>({Get(mgr, 1021).wstrPackagePath + L"|WIN7RTM"}));
    EXPECT_TRUE(Contains(log.Text(), "[INFO] PymMgr InstallTask pid: 1021"));
    EXPECT_TRUE(Contains(log.Text(), "[INFO] PymMgr InstallTask res: 0"));

    // Installed once: later passes run nothing.
    EXPECT_TRUE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(machine.InstallerCalls().size(), 4u);
    // No task of a kind: finished at once.
    const auto none = MakeMgr();
    EXPECT_TRUE(none->InstallTask(kTaskDotNet));
}

TEST_F(SilentInstallTest, ExitCodesAreJudgedAndTheFirstOfEachUploaded) {
    Downloaded();
    PymMgr& mgr = *m_mgr;
    CountRetriesAsTheWindow();
    Exits({{DotNetTaskId, {5}}, {2201, {5, 0}}, {1021, {5, 0}}});
    // The .NET installer's failure counts twice; from its third attempt on
    // it is accepted.
    EXPECT_FALSE(mgr.InstallTask(kTaskDotNet));
    mgr.RestartTask(DotNetTaskId);  // confirmed and on disk: only installed again
    EXPECT_FALSE(mgr.InstallTask(kTaskDotNet));
    mgr.RestartTask(DotNetTaskId);
    EXPECT_TRUE(mgr.InstallTask(kTaskDotNet));
    EXPECT_EQ(Get(mgr, DotNetTaskId).nInstallState, kTaskDone);
    EXPECT_EQ(Get(mgr, DotNetTaskId).nInstallCode, 5);
    // The same code from another installer: counted, not uploaded again.
    EXPECT_FALSE(mgr.InstallTask(kTaskDependent));
    mgr.RestartTask(2201);
    EXPECT_TRUE(mgr.InstallTask(kTaskDependent));
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(Get(mgr, 1021).nInstallState, kTaskFailed);
    mgr.RestartTask(1021);
    EXPECT_TRUE(mgr.InstallTask(kTaskProduct));

    EXPECT_EQ(handler.Results(),
              std::vector<std::string>({"install 9876 5", "install 9876 5", "install 9876 0", "install 2201 5",
                                        "install 2202 0", "install 2201 0", "install 1021 5", "install 1021 0"}));
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=5"}));
    // Every package was confirmed by the engine: none was deleted, none
    // downloaded again.
    EXPECT_TRUE(machine.DeletedFiles().empty());
    EXPECT_EQ(engine->Adds().size(), 4u);
}

TEST_F(SilentInstallTest, OnlyADotNetInstallerThatRanIsAcceptedFromItsThirdAttempt) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&, const std::wstring&)> third;  // before the third attempt
        int code, state;
    };
    const Case cases[] = {
        {"it ran and failed", [](FakePlatform&, const std::wstring&) {}, 0, kTaskDone},
        {"its package was changed",
         [](FakePlatform& m, const std::wstring& path) { m.PutFile(path, "another program"); }, kInstallDigestRefused,
         kTaskFailed},
        {"its package is gone", [](FakePlatform& m, const std::wstring& path) { m.RemoveFile(path); },
         kInstallCannotOpen, kTaskFailed},
        {"no process started", [](FakePlatform& m, const std::wstring&) { m.installerStarts = false; },
         kRunExeNotStarted, kTaskFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.installerStarts = true;
        Downloaded();
        PymMgr& mgr = *m_mgr;
        CountRetriesAsTheWindow();
        Exits({{DotNetTaskId, {5}}});
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(mgr.InstallTask(kTaskDotNet));
            mgr.RestartTask(DotNetTaskId);  // confirmed and on disk: installed again
        }
        c.third(machine, Get(mgr, DotNetTaskId).wstrPackagePath);
        handler.Clear();
        EXPECT_EQ(mgr.InstallTask(kTaskDotNet), c.state == kTaskDone);
        EXPECT_EQ(Get(mgr, DotNetTaskId).nInstallState, c.state);
        ASSERT_EQ(handler.Results().size(), 1u);
        EXPECT_EQ(handler.Results()[0], "install 9876 " + std::to_string(c.code));
    }
}

TEST_F(SilentInstallTest, UnconfirmedPackagesOfFailedRunsGoAndSettledKindsFinish) {
    m_mgr = Prepared(ProductXml(Base(), "valid"));
    PymMgr& mgr = *m_mgr;
    engine->Plan(2201, {ScriptedEngine::Arrive(ValidPackageOf(2201))});
    engine->Plan(2202, {ScriptedEngine::Hang()});
    mgr.StartDownTask(kTaskDependent);
    ASSERT_TRUE(engine->WaitForEnds(1, 10000));
    // One downloaded, one still downloading: the first is installed, the
    // kind is not finished.
    EXPECT_FALSE(mgr.InstallTask(kTaskDependent));
    EXPECT_EQ(RunPackages(), std::vector<std::string>({"snapshot_setup_x64.exe"}));
    // The optional one's download fails: the kind is finished without it.
    engine->RemoveTask(2202);
    ASSERT_TRUE(engine->WaitForEnds(2, 10000));
    mgr.OnTaskFailed(2202, 3);
    EXPECT_TRUE(mgr.InstallTask(kTaskDependent));
    EXPECT_EQ(machine.InstallerCalls().size(), 1u);

    // A package that arrived without the engine confirming its digest is
    // deleted after a failed run, so that a retry downloads it again.
    const std::wstring path = mgr.GetSaveFolder() + L"salvadex_setup_x64.exe";
    mgr.OnTaskFileName(1021, L"salvadex_setup_x64.exe");
    machine.PutFile(path, ValidPackageOf(1021));
    mgr.OnTaskFileSize(1021, static_cast<int64_t>(ValidPackageOf(1021).size()));
    mgr.OnTaskFinished(1021);
    Exits({{1021, {7}}});
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(Get(mgr, 1021).nInstallCode, 7);
    EXPECT_FALSE(machine.HasFile(path));
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=7"}));
}

TEST_F(SilentInstallTest, APackageChangedAfterItsDownloadIsRefusedAndDownloadedAgain) {
    Downloaded();
    PymMgr& mgr = *m_mgr;
    ASSERT_TRUE(mgr.InstallTask(kTaskDotNet));
    ASSERT_TRUE(mgr.InstallTask(kTaskDependent));
    handler.Clear();
    const std::wstring path = Get(mgr, 1021).wstrPackagePath;
    std::string swapped = ValidPackageOf(1021);
    swapped[swapped.size() / 2] ^= 0x20;
    machine.PutFile(path, swapped);  // replaced between the engine's check and the run

    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    const FakePlatform::InstallerCall refused = machine.InstallerCalls().back();
    EXPECT_EQ(refused.package, path);
    EXPECT_EQ(refused.result.status, RunExeStatus::DigestMismatch);
    EXPECT_EQ(Get(mgr, 1021).nInstallState, kTaskFailed);
    EXPECT_EQ(Get(mgr, 1021).nInstallCode, kInstallDigestRefused);
    EXPECT_EQ(handler.Results(), std::vector<std::string>({"install 1021 -2"}));
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=-2"}));
    // It is not the verified package any more: gone, and the retry
    // downloads it again, checked as the first time.
    EXPECT_FALSE(machine.HasFile(path));
    mgr.RestartTask(1021);
    ASSERT_TRUE(engine->WaitForEnds(5, 10000));
    EXPECT_EQ(engine->Adds().back().id, 1021);
    EXPECT_EQ(engine->Adds().back().md5List, Get(mgr, 1021).wstrMd5List);
    EXPECT_TRUE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(machine.InstallerCalls().back().result.status, RunExeStatus::Ran);
    EXPECT_EQ(Md5Hex(machine.FileBytes(path)), mgr_test::PackageMd5("salvadex_setup_x64.exe"));
}

TEST_F(SilentInstallTest, AClosingDuringAnInstallerStopsTheKindBeforeItsNextTask) {
    Downloaded();
    PymMgr& mgr = *m_mgr;
    ASSERT_TRUE(mgr.InstallTask(kTaskDotNet));
    // The window closes while the first dependent installer runs.
    machine.installerExit = [&mgr](const FakePlatform::InstallerCall& call) {
        if (call.package.find(L"snapshot_setup") != std::wstring::npos) mgr.RemoveAllTasks();
        return 0;
    };
    EXPECT_FALSE(mgr.InstallTask(kTaskDependent));
    EXPECT_EQ(RunPackages(), std::vector<std::string>({"ndp462-web.exe", "snapshot_setup_x64.exe"}));
    EXPECT_EQ(Get(mgr, 2201).nInstallState, kTaskDone);  // the one that ran is recorded
    EXPECT_EQ(Get(mgr, 2202).nInstallState, kTaskNone);
    EXPECT_TRUE(Contains(log.Text(), "[WARN] PymMgr InstallTask of task 2202 refused: closing."));
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    EXPECT_EQ(machine.InstallerCalls().size(), 2u);
}

TEST_F(SilentInstallTest, ATaskWithoutADigestIsNeverRun) {
    // Fetched over plain http: nothing vouches for what arrived.
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + server.Url("http", "") +
                             "/pkg/valid/salvadex_local_x64.exe</Url_Down><Md5></Md5></Downurl_x64>";
    m_mgr = Prepared(ProductXml(Base(), "valid", "", "", lead));
    PymMgr& mgr = *m_mgr;
    ASSERT_TRUE(Get(mgr, 1021).bUnverified);
    // However it came to be on disk and finished, it does not run.
    const std::wstring path = mgr.GetSaveFolder() + L"salvadex_local_x64.exe";
    mgr.OnTaskFileName(1021, L"salvadex_local_x64.exe");
    machine.PutFile(path, "whatever arrived");
    mgr.OnTaskFinished(1021);
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    EXPECT_TRUE(machine.InstallerCalls().empty());
    EXPECT_EQ(Get(mgr, 1021).nInstallCode, kInstallDigestRefused);
    EXPECT_EQ(handler.Results(), std::vector<std::string>({"finished 1021 0", "install 1021 -2"}));
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] PymMgr InstallTask: no md5 for task 1021, not run."));
}

TEST_F(SilentInstallTest, WithoutADigestOverHttpsThePlacedPackagesDigestIsTheOneAccepted) {
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + Base() +
                             "/pkg/valid/salvadex_local_x64.exe</Url_Down><Md5></Md5></Downurl_x64>";
    m_mgr = Prepared(ProductXml(Base(), "valid", "", "", lead));
    PymMgr& mgr = *m_mgr;
    ASSERT_TRUE(Get(mgr, 1021).bUnverified);
    const std::string bytes = mgr_test::PackageBytes("salvadex_local_x64.exe");
    engine->Plan(1021, {ScriptedEngine::Arrive(bytes)});
    // A partial file of an earlier run: nothing vouches for its bytes, so the
    // download starts afresh.
    const std::wstring partial = mgr.GetSaveFolder() + L"salvadex_local_x64.exe.~P2S";
    machine.PutFile(partial, "bytes of an earlier run");
    // Handed to the engine with no digest (it checks none), not refused.
    mgr.StartDownTask(kTaskProduct);
    EXPECT_FALSE(machine.HasFile(partial));
    ASSERT_TRUE(engine->WaitForEnds(1, 10000));
    ASSERT_EQ(engine->Adds().size(), 1u);
    EXPECT_EQ(handler.Results(), std::vector<std::string>({"finished 1021 0"}));
    // The digest the engine took of the bytes it placed.
    const Task done = Get(mgr, 1021);
    EXPECT_EQ(done.wstrPlacedMd5, Utf8ToWide(Md5Hex(bytes)));
    EXPECT_TRUE(Contains(log.Text(), "[INFO] PymMgr task 1021 placed md5=[" + Md5Hex(bytes) + "]."));

    // Changed after the download: refused like any other package.
    machine.PutFile(done.wstrPackagePath, "another program");
    handler.Clear();
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    ASSERT_EQ(machine.InstallerCalls().size(), 1u);
    EXPECT_EQ(machine.InstallerCalls()[0].acceptedMd5, std::vector<std::string>({Md5Hex(bytes)}));
    EXPECT_EQ(machine.InstallerCalls()[0].result.status, RunExeStatus::DigestMismatch);
    EXPECT_EQ(handler.Results(), std::vector<std::string>({"install 1021 -2"}));

    // Downloaded again (the retry clears the digest, the engine reports the
    // new one), then run with exactly that digest.
    mgr.RestartTask(1021);
    ASSERT_TRUE(engine->WaitForEnds(2, 10000));
    EXPECT_TRUE(mgr.InstallTask(kTaskProduct));
    ASSERT_EQ(machine.InstallerCalls().size(), 2u);
    EXPECT_EQ(machine.InstallerCalls()[1].result.status, RunExeStatus::Ran);
    EXPECT_EQ(machine.InstallerCalls()[1].acceptedMd5, std::vector<std::string>({Md5Hex(bytes)}));
}

// The file is written by another process between the engine's digest and
// the finish: the digest accepted stays the engine's, so the changed file
// does not run.
TEST_F(SilentInstallTest, WithoutADigestOverHttpsAFileOverwrittenAfterTheEnginesDigestIsRefused) {
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + Base() +
                             "/pkg/valid/salvadex_local_x64.exe</Url_Down><Md5></Md5></Downurl_x64>";
    m_mgr = Prepared(ProductXml(Base(), "valid", "", "", lead));
    PymMgr& mgr = *m_mgr;
    const std::string bytes = mgr_test::PackageBytes("salvadex_local_x64.exe");
    const std::string other = "another program";
    engine->Plan(1021, {ScriptedEngine::ArriveOverwritten(bytes, other)});
    mgr.StartDownTask(kTaskProduct);
    ASSERT_TRUE(engine->WaitForEnds(1, 10000));
    EXPECT_EQ(handler.Results(), std::vector<std::string>({"finished 1021 0"}));
    const Task done = Get(mgr, 1021);
    EXPECT_EQ(done.wstrPlacedMd5, Utf8ToWide(Md5Hex(bytes)));
    EXPECT_EQ(machine.FileBytes(done.wstrPackagePath), other);
    EXPECT_FALSE(mgr.InstallTask(kTaskProduct));
    ASSERT_EQ(machine.InstallerCalls().size(), 1u);
    EXPECT_EQ(machine.InstallerCalls()[0].acceptedMd5, std::vector<std::string>({Md5Hex(bytes)}));
    EXPECT_EQ(machine.InstallerCalls()[0].result.status, RunExeStatus::DigestMismatch);
}

}  // namespace
