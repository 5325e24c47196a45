// The plan: task order and content per bitness and scenario, MD5 lists and
// the unverified mark, the .NET requirement, unique ids, the save folder over
// drive tables, moving folders, and the resume of a partial file.
#include <gtest/gtest.h>

#include "downloader/url_parts.h"
#include "installer/testing/mgr_test_support.h"
#include "installer/save_folder.h"
#include "installer/value_rules.h"

namespace {

using mgr_test::Contains;
using mgr_test::kGiB;
using mgr_test::MgrTest;
using mgr_test::ProductXml;
using mgr_test::TaskOf;

std::wstring Md5Of(const char* package) { return Utf8ToWide(mgr_test::PackageMd5(package)); }

class PlanTest : public MgrTest {
protected:
    // The product loaded, the run configuration read, and PrepareDown run.
    std::unique_ptr<PymMgr> Prepared(const std::string& productXml, bool fork = false) {
        std::unique_ptr<PymMgr> mgr = MakeMgr();
        mgr->SetFork(fork);
        EXPECT_TRUE(mgr->LoadLocalXmlFrom(productXml)) << log.Text();
        mgr->ReadRunConfig();
        mgr->PrepareDown();
        return mgr;
    }
    std::wstring Pkg(const std::string& scenario, const std::string& name) const {
        return Utf8ToWide(Base() + "/pkg/" + scenario + "/" + name);
    }
    static std::vector<int> Ids(const PymMgr& mgr) {
        std::vector<int> ids;
        for (const Task& t : mgr.GetTasks()) ids.push_back(t.nId);
        return ids;
    }
};

TEST_F(PlanTest, SixtyFourBitTasksInOrder) {
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    ASSERT_EQ(Ids(*mgr), std::vector<int>({DotNetTaskId, 1021, 2201, 2202}));  // 10819 is the forked copy's
    const std::vector<Task> tasks = mgr->GetTasks();

    const Task& dotnet = tasks[0];
    EXPECT_EQ(dotnet.nKind, kTaskDotNet);
    EXPECT_EQ(dotnet.wstrUrl, Pkg("valid", "ndp462-web.exe"));
    EXPECT_EQ(dotnet.wstrMd5List, Md5Of("ndp462-web.exe"));
    EXPECT_FALSE(dotnet.bUnverified);
    EXPECT_EQ(dotnet.wstrProductName, L".NET Framework");
    EXPECT_EQ(mgr->GetDotNetMinVersion(), L"4.6.2");  // the server's pair wins

    const Task& product = tasks[1];
    EXPECT_EQ(product.nKind, kTaskProduct);
    EXPECT_EQ(product.wstrUrl, Pkg("valid", "salvadex_setup_x64.exe"));
    EXPECT_EQ(product.wstrMd5List, Md5Of("salvadex_setup_x64.exe") + L",");  // the comma is always written
    EXPECT_EQ(product.llExpectedSize, 0);                                    // no size for the 64-bit package
    EXPECT_EQ(product.wstrServerVersion, L"3.2.1");
    EXPECT_EQ(product.wstrSceneCode, L"sdx_home");
    EXPECT_TRUE(product.bStartup);
    EXPECT_TRUE(product.bForced);

    const Task& snapshot = tasks[2];
    EXPECT_EQ(snapshot.nKind, kTaskDependent);
    EXPECT_EQ(snapshot.wstrUrl, Pkg("valid", "snapshot_setup_x64.exe"));
    EXPECT_EQ(snapshot.wstrMd5List, Md5Of("snapshot_setup_x64.exe"));  // no history: no comma
    EXPECT_EQ(snapshot.llExpectedSize, mgr_test::PackageSize("snapshot_setup.exe"));
    EXPECT_EQ(snapshot.wstrInstallArg, L"SNAP-7f3a");
    EXPECT_TRUE(snapshot.bForced);
    EXPECT_FALSE(tasks[3].bForced);  // ForceInstall "false"

    for (const Task& t : tasks) EXPECT_EQ(t.wstrSaveFolder, L"D:\\Brantivo\\Download\\") << t.nId;
    EXPECT_EQ(mgr->GetPackageSize(), static_cast<uint64_t>(mgr_test::PackageSize("salvadex_setup_x64.exe")));
    EXPECT_EQ(mgr->GetProgramFilesDir(), L"C:\\Program Files\\");
    EXPECT_EQ(stats.GetString("downpackagebits"), "64");
    EXPECT_EQ(stats.GetString("startupproduct"), "1021");
    EXPECT_EQ(stats.GetString("dotnetver"), "4.6.2");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] BuildProductAndDepentTask, bit=[64] package."));

    // The values the window shows.
    EXPECT_EQ(mgr->GetInstallPageUrl(), Utf8ToWide(Base()) + L"/pages/thanks.html");  // OnlyUseLocalUrl "0"
    EXPECT_EQ(mgr->GetLicenseUrl(), Utf8ToWide(Base()) + L"/pages/license.html");     // the server's oiap_url
    EXPECT_EQ(mgr->GetLanguages(), L"English,Deutsch,Français");
    EXPECT_EQ(mgr->GetBannerUrl().rfind(Utf8ToWide(Base()) + L"/pages/banner.html?lang=en&_t=", 0), 0u);
    EXPECT_EQ(mgr->GetInstallTimeLimit(), 300);
}

TEST_F(PlanTest, ThirtyTwoBitMachinesAndItemsWithoutA64BitPackage) {
    mgr_test::StandardMachine(machine, false);
    {
        const auto mgr = Prepared(ProductXml(Base(), "valid"));
        const Task product = TaskOf(*mgr, 1021);
        EXPECT_EQ(product.wstrUrl, Pkg("valid", "salvadex_setup.exe"));
        EXPECT_EQ(product.wstrMd5List, Md5Of("salvadex_setup.exe") + L",0123456789abcdef0123456789abcdef");
        EXPECT_EQ(product.llExpectedSize, mgr_test::PackageSize("salvadex_setup.exe"));
        EXPECT_EQ(mgr->GetProgramFilesDir(), L"C:\\Program Files\\");
        EXPECT_EQ(stats.GetString("downpackagebits"), "32");
    }
    mgr_test::StandardMachine(machine, true);
    const auto mgr = Prepared(ProductXml(Base(), "x86only"));
    for (const Task& t : mgr->GetTasks()) {
        if (t.nKind != kTaskDotNet) {
            EXPECT_EQ(t.wstrUrl.find(L"_x64"), std::wstring::npos) << t.nId;
        }
    }
    EXPECT_EQ(mgr->GetProgramFilesDir(), L"C:\\Program Files (x86)\\");
    EXPECT_EQ(stats.GetString("downpackagebits"), "32");
}

TEST_F(PlanTest, LocalPackageAndTheUnverifiedMark) {
    // The local URL with its own digest.
    auto mgr = Prepared(ProductXml(Base(), "valid", "", "",
                                   "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + Base() +
                                       "/pkg/valid/salvadex_local_x64.exe</Url_Down><Md5>" +
                                       mgr_test::PackageMd5("salvadex_local_x64.exe") + "</Md5></Downurl_x64>"));
    Task product = TaskOf(*mgr, 1021);
    EXPECT_EQ(product.wstrUrl, Pkg("valid", "salvadex_local_x64.exe"));
    EXPECT_FALSE(product.bUnverified);

    // Without one: a lone comma, which checks nothing, and the mark.
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + Base() +
                             "/pkg/valid/salvadex_local_x64.exe</Url_Down></Downurl_x64>";
    mgr = Prepared(ProductXml(Base(), "valid", "", "", lead));
    product = TaskOf(*mgr, 1021);
    EXPECT_EQ(product.wstrUrl, Pkg("valid", "salvadex_local_x64.exe"));
    EXPECT_EQ(product.wstrMd5List, L",");
    EXPECT_TRUE(product.bUnverified);
    EXPECT_TRUE(Contains(log.Text(), "[INFO] BuildProductAndDepentTask, use local x64 down url."));

    // A server whose digests are no MD5 values.
    mgr = Prepared(ProductXml(Base(), "badmd5"));
    EXPECT_EQ(TaskOf(*mgr, 1021).wstrMd5List, L",");
    EXPECT_TRUE(TaskOf(*mgr, 1021).bUnverified);
    EXPECT_EQ(TaskOf(*mgr, 2201).wstrMd5List, L"");
    EXPECT_TRUE(TaskOf(*mgr, 2201).bUnverified);
    EXPECT_EQ(TaskOf(*mgr, 2202).wstrMd5List, Md5Of("cleaner_setup_x64.exe"));  // the history alone, no comma
    EXPECT_FALSE(TaskOf(*mgr, 2202).bUnverified);
}

TEST_F(PlanTest, DotNetRequirementOnTheWholeVersion) {
    struct Case {
        std::vector<InstalledDotNet> installed;
        bool taskAdded;
    };
    const Case cases[] = {
        {{}, true},
        {{{4, L"4.6.01586", 394254}}, true},  // 4.6.1 does not meet 4.6.2
        {{{4, L"4.6.01590", 394802}}, false},
        {{{4, L"4.8.03761", 528040}}, false},
        {{{4, L"4.6.01590", 0}}, true},  // without a release only 4.6 is known
        {{{3, L"3.5.30729.4926", 0}}, true},
    };
    for (const Case& c : cases) {
        machine.dotnet = c.installed;
        const auto mgr = Prepared(ProductXml(Base(), "valid"));
        EXPECT_EQ(Ids(*mgr).front() == DotNetTaskId, c.taskAdded)
            << (c.installed.empty() ? "none" : LogText(c.installed[0].version));
    }
}

TEST_F(PlanTest, DotNetWithoutAUsableUrlFailsAtOnce) {
    // The server's requirement with a URL that is no URL: the requirement
    // stands, and its task has nothing to download.
    auto mgr = Prepared(ProductXml(Base(), "badurls"));
    Task dotnet = TaskOf(*mgr, DotNetTaskId);
    EXPECT_EQ(mgr->GetDotNetMinVersion(), L"4.6.2");
    EXPECT_FALSE(dotnet.HasDownloadUrl());
    EXPECT_TRUE(Contains(log.Text(), "refused dotnet url=[" + Base() + "/pkg/badurls/ndp462-web.exe /q]"));
    // The same for the product's own pair.
    mgr = Prepared(ProductXml(Base(), "nonetfx", "", "", "<Dotneturl>ftp://h/ndp.exe</Dotneturl>"));
    dotnet = TaskOf(*mgr, DotNetTaskId);
    EXPECT_EQ(mgr->GetDotNetMinVersion(), L"4.8");
    EXPECT_FALSE(dotnet.HasDownloadUrl());
    EXPECT_TRUE(dotnet.bUnverified);
}

TEST_F(PlanTest, DotNetTwoPointZeroAsksTheChecker) {
    machine.resources[L"EXE/105"] = "MZ checker";
    machine.resources[L"XML/109"] = "<configuration/>";
    const std::string lead =
        "<Dotnetminver>2.0</Dotnetminver><Dotneturl>" + Base() + "/pkg/valid/ndp462-web.exe</Dotneturl>";
    struct Case {
        DotNetCheckerRun outcome;
        bool registered;
        bool taskAdded;
    };
    const Case cases[] = {
        {DotNetCheckerRun::kPassed, false, false},
        {DotNetCheckerRun::kFailed, true, true},
        {DotNetCheckerRun::kNotWritten, true, false},  // not run: the registry's answer stands
        {DotNetCheckerRun::kNotWritten, false, true},
    };
    for (const Case& c : cases) {
        machine.checkerOutcome = c.outcome;
        machine.dotnet.clear();
        if (c.registered) machine.dotnet.push_back({2, L"2.0.50727.4927", 0});
        const size_t calls = machine.CheckerCalls().size();
        const auto mgr = Prepared(ProductXml(Base(), "nonetfx", "", "", lead));
        EXPECT_EQ(Ids(*mgr).front() == DotNetTaskId, c.taskAdded) << static_cast<int>(c.outcome);
        ASSERT_EQ(machine.CheckerCalls().size(), calls + 1);
        EXPECT_EQ(machine.CheckerCalls().back().checker, "MZ checker");
        EXPECT_EQ(machine.CheckerCalls().back().baseFolder, L"D:\\Brantivo\\Download\\");
    }
}

TEST_F(PlanTest, ForkedCopyAndTheInstalledSibling) {
    {
        const auto mgr = Prepared(ProductXml(Base(), "valid"), true);
        EXPECT_EQ(Ids(*mgr), std::vector<int>({DotNetTaskId, SiblingProductId}));
    }
    machine.siblingInstalled = true;
    const auto main = Prepared(ProductXml(Base(), "valid"));
    EXPECT_EQ(Ids(*main), std::vector<int>({DotNetTaskId, 1021, 2201, 2202}));
    EXPECT_TRUE(Contains(log.Text(), "[INFO] already install mhb."));
    const auto fork = Prepared(ProductXml(Base(), "valid"), true);
    EXPECT_EQ(Ids(*fork), std::vector<int>({DotNetTaskId}));
}

TEST_F(PlanTest, TaskIdsAndPackageNamesAreUnique) {
    const auto item = [this](const std::string& id, const std::string& name, const std::string& file) {
        return "<item><ProductID>" + id + "</ProductID><ProductName>" + name + "</ProductName><Url_Down>" + Base() +
               "/pkg/dupids/" + file + ".exe</Url_Down><Url_Downx64>" + Base() + "/pkg/dupids/" + file +
               "_x64.exe</Url_Downx64></item>";
    };
    const std::string local = item("2301", "Brantivo Guard", "guard_setup") +
                              item("02301", "Brantivo Guard Two", "cleaner_setup") +
                              item("2302", "Brantivo Guard Copy", "guard_setup");
    const auto mgr = Prepared(ProductXml(Base(), "dupids", "", local));
    EXPECT_EQ(Ids(*mgr), std::vector<int>({DotNetTaskId, 1021, 2301, 2201}));
    EXPECT_EQ(TaskOf(*mgr, 2301).wstrProductName, L"Brantivo Guard");
    EXPECT_TRUE(Contains(log.Text(), "refused pid=[02301]: the id of another task."));
    EXPECT_TRUE(Contains(log.Text(), "refused pid=[2302]: its package name is another task's."));
}

TEST_F(PlanTest, HostileServerGivesSafeTasks) {
    auto mgr = Prepared(ProductXml(Base(), "badurls"));
    // The refused server package gives way to the local one and its digest.
    EXPECT_EQ(TaskOf(*mgr, 1021).wstrUrl, Pkg("badurls", "salvadex_local_x64.exe"));
    EXPECT_FALSE(TaskOf(*mgr, 1021).bUnverified);
    EXPECT_EQ(mgr->GetBannerUrl(), L"");
    EXPECT_EQ(mgr->GetLicenseUrl(), Utf8ToWide(Base()) + L"/pages/local-license.html");
    EXPECT_EQ(Ids(*mgr), std::vector<int>({DotNetTaskId, 1021, 2202}));

    mgr = Prepared(ProductXml(Base(), "badnumbers"));
    EXPECT_EQ(TaskOf(*mgr, 2201).llExpectedSize, 0);

    mgr = Prepared(ProductXml(Base(), "badargs"));
    EXPECT_EQ(TaskOf(*mgr, 2201).wstrInstallArg, L"");
    EXPECT_EQ(TaskOf(*mgr, 2203).wstrInstallArg, L"PLAIN-TOKEN_42");
}

TEST_F(PlanTest, InstallTimeLimits) {
    const std::pair<const char*, int> cases[] = {{"119", 240}, {"120", 120}, {"600", 600}, {"601", 240},
                                                 {"x", 240},   {"-5", 240},  {"", 240},    {"99999999999", 240}};
    for (const auto& c : cases) {
        const auto mgr =
            Prepared(ProductXml(Base(), "valid", "", "", std::string("<InstallTime>") + c.first + "</InstallTime>"));
        EXPECT_EQ(mgr->GetInstallTimeLimit(), c.second) << c.first;
    }
}

// ------------------------------------------------------------ save folders

TEST(SaveFolderRules, OverDriveTables) {
    struct Case {
        const char* what;
        std::vector<FakePlatform::Drive> drives;
        std::vector<std::wstring> existing;
        std::vector<std::wstring> unwritable;
        bool skipExisting;
        std::wstring folder;
    };
    const std::vector<FakePlatform::Drive> cde = {
        {L"C:\\", L"fixed", 50 * kGiB}, {L"D:\\", L"fixed", 200 * kGiB}, {L"E:\\", L"removable", 900 * kGiB}};
    const std::vector<FakePlatform::Drive> cLargest = {{L"C:\\", L"fixed", 300 * kGiB}, {L"D:\\", L"fixed", kGiB}};
    const std::vector<FakePlatform::Drive> tie = {{L"D:\\", L"fixed", kGiB}, {L"F:\\", L"fixed", kGiB}};
    const std::vector<FakePlatform::Drive> full = {{L"C:\\", L"fixed", 0}, {L"D:\\", L"fixed", 0}};
    const std::vector<FakePlatform::Drive> removableOnly = {{L"E:\\", L"removable", 900 * kGiB}};
    const Case cases[] = {
        {"an earlier folder on C:", cde, {L"C:\\Brantivo\\Download\\"}, {}, false, L"C:\\Brantivo\\Download\\"},
        {"an earlier folder, skipped", cde, {L"C:\\Brantivo\\Download\\"}, {}, true, L"D:\\Brantivo\\Download\\"},
        {"the largest drive", cde, {}, {}, false, L"D:\\Brantivo\\Download\\"},
        {"the Windows drive is largest", cLargest, {}, {}, false, L"C:\\Users\\Public\\Documents\\Brantivo\\"},
        {"a tie: the first listed", tie, {}, {}, false, L"D:\\Brantivo\\Download\\"},
        {"largest not writable",
         cde,
         {L"D:\\Brantivo\\Download\\"},
         {L"D:\\Brantivo\\Download\\"},
         false,
         L"C:\\Users\\ana\\Downloads\\Brantivo\\"},
        {"program folder not writable either",
         cde,
         {L"D:\\Brantivo\\Download\\"},
         {L"D:\\Brantivo\\Download\\", L"C:\\Users\\ana\\Downloads\\Brantivo\\"},
         false,
         L"C:\\Users\\ana\\AppData\\Local\\Temp\\Brantivo\\"},
        {"no drive with space", full, {}, {}, false, L"C:\\Users\\ana\\Downloads\\Brantivo\\"},
        {"no fixed drive", removableOnly, {}, {}, false, L"C:\\Users\\ana\\Downloads\\Brantivo\\"},
    };
    for (const Case& c : cases) {
        FakePlatform m;
        mgr_test::StandardMachine(m);
        m.drives = c.drives;
        m.drives.push_back({L"C:\\", L"cdrom", 0});  // C: must stay known for the user's folders
        for (const std::wstring& f : c.existing) m.folders.insert(f);
        for (const std::wstring& f : c.unwritable) m.unwritable.insert(f);
        EXPECT_EQ(GetDefaultSaveFolder(m, L"Brantivo", c.skipExisting), c.folder) << c.what;
    }
}

TEST(SaveFolderRules, LargestDriveNeverARelativePath) {
    FakePlatform m;
    mgr_test::StandardMachine(m);
    m.drives = {{L"C:\\", L"fixed", 0}, {L"D:\\", L"fixed", 0}};
    EXPECT_EQ(GetLargestFreeDrive(m), L"");
    EXPECT_EQ(GetSaveFolderOnLargestDrive(m, L"Brantivo"), L"");
    m.drives[1].free = 10;
    EXPECT_EQ(GetSaveFolderOnLargestDrive(m, L"Brantivo"), L"D:\\Brantivo\\Download\\");
    EXPECT_TRUE(m.HasFolder(L"D:\\Brantivo\\Download\\"));
    EXPECT_EQ(GetSaveFolderOnLargestDrive(m, L""), L"D:\\Download\\");
}

TEST_F(PlanTest, NoSizeMovesEveryTaskToTheLargestDrive) {
    machine.folders.insert(L"C:\\Brantivo\\Download\\");  // the config folder
    const std::string lead = "<Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>" + Base() +
                             "/pkg/valid/missing.exe</Url_Down></Downurl_x64>";
    const auto mgr = Prepared(ProductXml(Base(), "valid", "", "", lead));
    EXPECT_EQ(mgr->GetPackageSize(), 0u);
    EXPECT_EQ(mgr->GetSaveFolder(), L"D:\\Brantivo\\Download\\");
    for (const Task& t : mgr->GetTasks()) EXPECT_EQ(t.wstrSaveFolder, L"D:\\Brantivo\\Download\\") << t.nId;
    EXPECT_TRUE(Contains(log.Text(), "[INFO] save the package on the max free disk."));
    EXPECT_FALSE(Contains(log.Text(), "update save folder"));
}

TEST_F(PlanTest, FullDriveMovesEveryTaskTheDotNetTaskIncluded) {
    machine.folders.insert(L"C:\\Brantivo\\Download\\");
    machine.drives[0].free = 1000;  // less than the package
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    EXPECT_EQ(mgr->GetSaveFolder(), L"D:\\Brantivo\\Download\\");
    for (const Task& t : mgr->GetTasks()) EXPECT_EQ(t.wstrSaveFolder, L"D:\\Brantivo\\Download\\") << t.nId;
    EXPECT_TRUE(
        Contains(log.Text(), "[WARN] update save folder, dir=[C:\\Brantivo\\Download\\], disk_free_size=[1000]"));

    // No drive has room: the folder stays, with its error line.
    machine.drives[0].free = 0;
    machine.drives[1].free = 0;
    const auto stuck = Prepared(ProductXml(Base(), "valid"));
    EXPECT_EQ(stuck->GetSaveFolder(), L"C:\\Brantivo\\Download\\");
    EXPECT_TRUE(Contains(log.Text(), "[ERROR] update save folder, not enough disk space."));
}

TEST_F(PlanTest, InstallSpaceEstimates) {
    machine.folders.insert(L"C:\\Brantivo\\Download\\");
    const auto mgr = Prepared(ProductXml(Base(), "valid"));
    const uint64_t size = static_cast<uint64_t>(mgr_test::PackageSize("salvadex_setup_x64.exe"));
    machine.folders.insert(L"C:\\Apps\\");
    machine.folders.insert(L"D:\\Apps\\");
    struct Case {
        const wchar_t* folder;
        uint64_t cFree, dFree;
        bool includeInstall, ok;
    };
    const Case cases[] = {
        {L"C:\\Apps\\", 5 * size, 0, true, true}, {L"C:\\Apps\\", 5 * size - 1, 0, true, false},
        {L"D:\\Apps\\", 0, 4 * size, true, true}, {L"D:\\Apps\\", 0, 4 * size - 1, true, false},
        {L"D:\\Apps\\", 0, size, false, true},    {L"D:\\Apps\\", 0, size - 1, false, false},
    };
    for (const Case& c : cases) {
        machine.drives[0].free = c.cFree;
        machine.drives[1].free = c.dFree;
        EXPECT_EQ(mgr->CheckInstallSpace(c.folder, c.includeInstall), c.ok) << LogText(c.folder) << c.cFree << c.dFree;
    }
}

// ------------------------------------------------------------ resume

class ResumeTest : public PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        machine.folders.insert(L"C:\\Brantivo\\Download\\");  // this run's config folder
        machine.folders.insert(L"D:\\Brantivo\\Download\\");
        machine.drives[0].free = 100 * kGiB;  // C: has room: nothing moves on its own
    }
    std::unique_ptr<PymMgr> Resumed(const std::wstring& partial) {
        machine.PutFile(
            L"C:\\Brantivo\\Download\\PYM_DOWNTASK_1021.xml",
            "<config><Status>1</Status><TmpPackagePath>" + WideToUtf8(partial) + "</TmpPackagePath></config>");
        return Prepared(ProductXml(Base(), "valid"));
    }
    static std::wstring PartialName() { return L"salvadex_setup_x64.exe.~P2S"; }
};

TEST_F(ResumeTest, PartialFileInAFolderOfOurRules) {
    struct Case {
        const char* what;
        std::wstring partial;
        int64_t size;  // -1: no such file
        std::wstring folder;
        bool deleted;
    };
    const int64_t full = mgr_test::PackageSize("salvadex_setup_x64.exe");
    const Case cases[] = {
        {"in the config folder", L"C:\\Brantivo\\Download\\" + PartialName(), full + 40, L"C:\\Brantivo\\Download\\",
         false},
        {"moved there by an earlier run", L"D:\\Brantivo\\Download\\" + PartialName(), full + 40,
         L"D:\\Brantivo\\Download\\", false},
        {"in the documents folder", L"C:\\Users\\Public\\Documents\\Brantivo\\" + PartialName(), full,
         L"C:\\Users\\Public\\Documents\\Brantivo\\", false},
        {"names ignore case", L"d:\\brantivo\\download\\SALVADEX_SETUP_X64.EXE.~p2s", full, L"D:\\Brantivo\\Download\\",
         false},
        {"smaller than the package", L"D:\\Brantivo\\Download\\" + PartialName(), full - 1, L"C:\\Brantivo\\Download\\",
         true},
        {"no such file", L"D:\\Brantivo\\Download\\" + PartialName(), -1, L"C:\\Brantivo\\Download\\", false},
    };
    for (const Case& c : cases) {
        machine.files.clear();
        if (c.size >= 0) machine.files[c.partial].size = c.size;
        const size_t deleted = machine.DeletedFiles().size();
        const auto mgr = Resumed(c.partial);
        EXPECT_TRUE(mgr->IsResume()) << c.what;
        EXPECT_EQ(mgr->GetSaveFolder(), c.folder) << c.what;
        for (const Task& t : mgr->GetTasks()) EXPECT_EQ(t.wstrSaveFolder, c.folder) << c.what;
        EXPECT_EQ(machine.DeletedFiles().size() > deleted, c.deleted) << c.what;
        // Looking for the file leaves no brand folder beside the program or
        // in the temporary folder.
        EXPECT_FALSE(machine.HasFolder(L"C:\\Users\\ana\\Downloads\\Brantivo\\")) << c.what;
        EXPECT_FALSE(machine.HasFolder(mgr_test::kTemp + std::wstring(L"Brantivo\\"))) << c.what;
        if (c.deleted) {
            EXPECT_TRUE(Contains(log.Text(), "[INFO] delete old temp package.")) << c.what;
        }
    }
    // Every path was one of this program's: a missing file is said to be
    // missing, not to be somewhere else.
    EXPECT_FALSE(Contains(log.Text(), "is not where this program saves")) << log.Text();
    EXPECT_TRUE(Contains(log.Text(), "[INFO] resume, partial file=[D:\\Brantivo\\Download\\" +
                                         WideToUtf8(PartialName()) + "] not found."));
}

TEST_F(ResumeTest, AnyOtherPathIsIgnoredAndNeverDeleted) {
    const std::wstring others[] = {
        L"C:\\Windows\\System32\\" + PartialName(),
        L"C:\\Brantivo\\Download\\other_setup.exe.~P2S",
        L"C:\\Brantivo\\Download\\" + PartialName().substr(0, PartialName().size() - 5),
        L"C:\\Brantivo\\Download\\..\\..\\Windows\\" + PartialName(),
        L"Brantivo\\Download\\" + PartialName(),
        L"C:\\Brantivo\\Download\\sub\\" + PartialName(),
    };
    for (const std::wstring& partial : others) {
        machine.files.clear();
        machine.files[partial].size = 1;  // smaller than the package: would be deleted if taken
        const auto mgr = Resumed(partial);
        EXPECT_EQ(mgr->GetSaveFolder(), L"C:\\Brantivo\\Download\\") << LogText(partial);
        EXPECT_TRUE(machine.HasFile(partial)) << LogText(partial);
        EXPECT_TRUE(machine.DeletedFiles().empty()) << LogText(partial);
        EXPECT_TRUE(Contains(log.Text(), "[WARN] resume, partial file=[" + LogText(partial) +
                                             "] is not where this program saves; ignored."))
            << LogText(partial);
    }
}

TEST_F(ResumeTest, ExpectedNameIsTheEnginesOwn) {
    // The partial file is named after the package URL as the engine names it.
    EXPECT_EQ(Utf8ToWide(ns_ZEB::FileNameFromUrl(WideToUtf8(Pkg("valid", "salvadex_setup_x64.exe")))) + L".~P2S",
              PartialName());
}

}  // namespace
