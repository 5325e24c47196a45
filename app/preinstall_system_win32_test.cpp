#include <windows.h>

#include <gtest/gtest.h>

#include "app/preinstall_checks.h"
#include "foundation/path.h"
#include "foundation/test_support.h"

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

TEST(PreinstallSystem, TheSystemFolderHoldsTheDiskCleanUp) {
    SystemPreinstall system;
    const std::wstring folder = system.SystemFolder();
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_TRUE(SameText(folder, std::wstring(windows) + L"\\system32")) << folder;
    EXPECT_TRUE(SameText(CleanMgrPath(folder), std::wstring(windows) + L"\\system32\\cleanmgr.exe"));
}

TEST(PreinstallSystem, FoldersAsTheSystemResolvesThem) {
    SystemPreinstall system;
    testing_support::ScratchDir scratch;  // ends with "\"
    ASSERT_TRUE(CreateDirectoryW((scratch.Path() + L"Long folder name").c_str(), nullptr));
    const std::wstring inside = scratch.Path() + L"Long folder name";
    wchar_t shortName[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(inside.c_str(), shortName, MAX_PATH);
    ASSERT_GT(length, 0u);
    // A short name, "..", "/" and a part that does not exist yet.
    EXPECT_TRUE(SameText(system.ResolvedFolder(std::wstring(shortName) + L"\\New\\Deeper"), inside + L"\\New\\Deeper"))
        << system.ResolvedFolder(std::wstring(shortName) + L"\\New\\Deeper");
    EXPECT_TRUE(SameText(system.ResolvedFolder(inside + L"\\..\\Long folder name"), inside));
    std::wstring slashes = inside;
    for (wchar_t& c : slashes) c = c == L'\\' ? L'/' : c;
    EXPECT_TRUE(SameText(system.ResolvedFolder(slashes), inside));
    EXPECT_EQ(system.ResolvedFolder(L""), L"");
}

TEST(PreinstallSystem, NoRecordNoVersionAndAnElevatedRunsExitCode) {
    SystemPreinstall system;
    EXPECT_EQ(system.InstalledProductVersion(L"Brantivo", 999999), L"");
    EXPECT_EQ(system.InstalledProductName(L"Brantivo", 999999), L"");
    int pid = 0;
    EXPECT_FALSE(system.FindProcessByPath(L"no-such-program-anywhere.exe", &pid));
    EXPECT_EQ(system.RunElevatedAndWait(system.SystemFolder() + L"\\cmd.exe", L"/c exit 7"), 7);
}

}  // namespace
