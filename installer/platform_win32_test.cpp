// The platform seam's Windows body on the machine it runs on (a throwaway
// Wine prefix): files replaced in place, bounded reads, the clipboard within
// its data's size, the registry's product record, the .NET checker's run in a
// folder of its own with its files locked, the program's own resources, the
// installers' verified runs, the shell's starts, the forked copy's hidden
// start, and a process found by its image path.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/digest.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "installer/platform.h"
#include "installer/product_start.h"
#include "resources/version.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    EnumFolder(folder, entries, false, true);
    return entries;
}

// Puts bytes on the clipboard as CF_TEXT exactly as given (no zero added).
void PutClipboardBytes(const std::string& bytes) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (!bytes.empty()) {
        HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        memcpy(GlobalLock(data), bytes.data(), bytes.size());
        GlobalUnlock(data);
        if (SetClipboardData(CF_TEXT, data) == nullptr) GlobalFree(data);
    }
    CloseClipboard();
}

TEST(SystemPlatform, FactsOfTheSystem) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    EXPECT_EQ(p->IsWow64(), IsWow64());
    std::wstring first, second;
    EXPECT_TRUE(p->ProgramFilesDirs(&first, &second));
    EXPECT_EQ(first.back(), L'\\');
    const std::wstring windows = p->WindowsFolder();
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows.substr(1, 2), L":\\");
    EXPECT_EQ(p->TempDir(), GetTempDir());
    const std::vector<std::wstring> drives = p->FixedDrives();
    bool hasC = false;
    for (const std::wstring& root : drives) {
        hasC = hasC || EqualsNoCase(root, L"C:\\");
        EXPECT_FALSE(EqualsNoCase(root, L"Z:\\"));  // the test prefix has no drive Z:
    }
    EXPECT_TRUE(hasC);
    EXPECT_GT(p->DiskFreeBytes(L"C:\\"), 0u);
    EXPECT_EQ(p->DiskFreeBytes(L"Q:\\missing\\"), 0u);
    EXPECT_TRUE(p->IsDirectory(L"C:\\"));
}

TEST(SystemPlatform, FilesReplacedInPlaceAndReadWithinBounds) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"PYM_DOWNTASK_1021.xml";
    EXPECT_EQ(p->FileSize(path), -1);
    EXPECT_TRUE(p->WriteFileReplacing(path, "first"));
    EXPECT_TRUE(p->WriteFileReplacing(path, "second, longer"));
    EXPECT_EQ(ReadFileBytes(path), "second, longer");
    EXPECT_EQ(Entries(dir.Path()).size(), 1u);  // no temporary file left beside it
    EXPECT_EQ(p->FileSize(path), 14);
    std::string bytes;
    EXPECT_TRUE(p->ReadFileBytes(path, 14, &bytes));
    EXPECT_EQ(bytes, "second, longer");
    EXPECT_FALSE(p->ReadFileBytes(path, 13, &bytes));  // larger than allowed: not read
    EXPECT_FALSE(p->WriteFileReplacing(dir.Path() + L"missing\\x.xml", "x"));
    EXPECT_EQ(Entries(dir.Path()).size(), 1u);
    EXPECT_TRUE(p->RemoveFile(path));
    EXPECT_TRUE(p->RemoveFile(path));  // gone already
    int error = 0;
    EXPECT_TRUE(p->IsFolderWritable(dir.Path(), &error));
    EXPECT_FALSE(p->IsFolderWritable(dir.Path() + L"missing\\", &error));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(p->CreateFolderChain(dir.Path() + L"a\\b\\"));
    EXPECT_TRUE(p->IsDirectory(dir.Path() + L"a\\b\\"));
}

TEST(SystemPlatform, ClipboardReadWithinItsData) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    bool longer = true;
    PutClipboardBytes(std::string("SDXKEY-9f3b2c\0tail", 18));
    EXPECT_EQ(p->ClipboardText(64, &longer), "SDXKEY-9f3b2c");
    EXPECT_FALSE(longer);
    EXPECT_EQ(p->ClipboardText(6, &longer), "SDXKEY");
    EXPECT_TRUE(longer);
    // Data without a closing zero (the system may close it with one in place
    // of its last byte): the read never goes past the data's own size.
    PutClipboardBytes("ABCDE");
    const std::string text = p->ClipboardText(64, &longer);
    EXPECT_GE(text.size(), 4u);
    EXPECT_LE(text.size(), 5u);
    EXPECT_EQ(std::string("ABCDE").compare(0, text.size(), text), 0) << text;
    PutClipboardBytes("");
    EXPECT_EQ(p->ClipboardText(64, &longer), "");
    EXPECT_FALSE(longer);
}

TEST(SystemPlatform, ProductRecordAndClientIdentity) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    const wchar_t* key = L"Software\\PymPlatformTest\\Salvadex";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\PymPlatformTest");
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    const DWORD pid = 1021;
    RegSetValueExW(handle, L"PID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
    const std::wstring info = L"1", path = L"D:\\Apps\\PymPlatformTest\\Salvadex\\";
    RegSetValueExW(handle, L"InstallInfo", 0, REG_SZ, reinterpret_cast<const BYTE*>(info.c_str()),
                   static_cast<DWORD>((info.size() + 1) * 2));
    RegSetValueExW(handle, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(handle);
    EXPECT_EQ(p->InstalledProductPath(L"PymPlatformTest", 1021), path);
    EXPECT_EQ(p->InstalledProductPath(L"PymPlatformTest", 1022), L"");
    const std::wstring sign = p->ClientSign(L"PymPlatformTest");
    EXPECT_EQ(sign.size(), 39u);
    EXPECT_EQ(p->ClientSign(L"PymPlatformTest"), sign);  // stored on first use
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\PymPlatformTest");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PymPlatformTest");
}

std::string TestProgramBytes() { return ReadFileBytes(GetParentFolder(GetModulePath()) + L"pym_testprog.exe"); }

TEST(SystemPlatform, DotNetCheckerRunsLockedInAFolderOfItsOwn) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir base;
    const std::string checker = TestProgramBytes();
    ASSERT_FALSE(checker.empty());
    // The stand-in checker ends with 0 only when it runs as NFWCHK.exe beside
    // its configuration and neither can be written or deleted meanwhile.
    EXPECT_EQ(p->RunDotNetChecker(base.Path(), checker, "<configuration/>"), DotNetCheckerRun::kPassed);
    EXPECT_TRUE(Entries(base.Path()).empty());  // its folder and files are gone again

    // Nothing is written, and so nothing runs, where the base is missing.
    EXPECT_EQ(p->RunDotNetChecker(base.Path() + L"missing\\", checker, "<configuration/>"),
              DotNetCheckerRun::kNotWritten);
    EXPECT_EQ(p->RunDotNetChecker(L"", checker, "<configuration/>"), DotNetCheckerRun::kNotWritten);

    // A program that is no checker fails.
    EXPECT_EQ(p->RunDotNetChecker(base.Path(), "not a program", "<configuration/>"), DotNetCheckerRun::kFailed);
    EXPECT_TRUE(Entries(base.Path()).empty());
}

TEST(SystemPlatform, ProgramResourcesAndVersion) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    std::string bytes;
    ASSERT_TRUE(p->ResourceBytes(L"XML", 106, &bytes));
    EXPECT_NE(bytes.find("<ProductName>Salvadex</ProductName>"), std::string::npos);
    ASSERT_TRUE(p->ResourceBytes(L"EXE", 105, &bytes));
    EXPECT_EQ(bytes.substr(0, 2), "MZ");
    EXPECT_FALSE(p->ResourceBytes(L"XML", 4242, &bytes));
    uint16_t parts[4] = {};
    ASSERT_TRUE(p->ProgramVersion(parts));
    EXPECT_EQ(parts[0], PYM_VERSION_MAJOR);
    EXPECT_EQ(parts[1], PYM_VERSION_MINOR);
    EXPECT_EQ(parts[2], PYM_VERSION_PATCH);
    EXPECT_EQ(parts[3], PYM_VERSION_BUILD);
    EXPECT_EQ(GetModuleVersion(), Utf8ToWide(PYM_VERSION_TEXT));
}

bool WaitForFile(const std::wstring& path) {
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

TEST(SystemPlatform, InstallersRunOnlyWithAnAcceptedDigest) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir dir;
    const std::wstring package = dir.Path() + L"setup.exe";
    ASSERT_TRUE(WriteFileBytes(package, TestProgramBytes()));
    const std::string md5 = Md5HexOfFile(package);
    const std::wstring marker = dir.Path() + L"ran.txt";
    const std::wstring line = L"touch \"" + marker + L"\" exit 7";
    RunExeResult run = p->RunInstaller(package, line, {"0123456789abcdef0123456789abcdef", md5});
    EXPECT_EQ(run.status, RunExeStatus::Ran);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_TRUE(WaitForFile(marker));
    DeleteFileW(marker.c_str());
    for (const std::vector<std::string>& accepted :
         {std::vector<std::string>{}, std::vector<std::string>{"0123456789abcdef0123456789abcdef"}}) {
        run = p->RunInstaller(package, line, accepted);
        EXPECT_EQ(run.status, RunExeStatus::DigestMismatch);
        EXPECT_EQ(run.exitCode, -2);
    }
    EXPECT_EQ(p->RunInstaller(dir.Path() + L"missing.exe", line, {md5}).status, RunExeStatus::CannotOpen);
    Sleep(300);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);  // nothing else ran
    EXPECT_EQ(p->FileVersion(GetModulePath()), Utf8ToWide(PYM_VERSION_TEXT));
    EXPECT_EQ(p->FileVersion(package), L"");  // the test program has no version
}

TEST(SystemPlatform, ShellStartsAndTheHiddenCopy) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir dir(L"pym shell");
    const std::wstring program = dir.Path() + L"a program.exe";
    ASSERT_TRUE(WriteFileBytes(program, TestProgramBytes()));
    // Through the shell, with a folder, the parameters as one line.
    ShellStart start;
    start.file = program;
    start.parameters = L"touch \"" + dir.Path() + L"shell.txt\"";
    start.folder = dir.Path();
    EXPECT_GT(p->ShellOpen(start), 32);
    EXPECT_TRUE(WaitForFile(dir.Path() + L"shell.txt"));
    start.file = dir.Path() + L"missing.exe";
    EXPECT_LE(p->ShellOpen(start), 32);
    // The hidden copy: the quoted program and its line, not waited for.
    uint32_t error = 0;
    EXPECT_TRUE(p->StartHidden(L"\"" + program + L"\" sleep 200 touch \"" + dir.Path() + L"hidden.txt\"", &error));
    EXPECT_TRUE(WaitForFile(dir.Path() + L"hidden.txt"));
    EXPECT_FALSE(p->StartHidden(L"\"" + dir.Path() + L"missing.exe\" x", &error));
    EXPECT_EQ(error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(p->ProgramPath(), GetModulePath());
    Sleep(400);  // the hidden copy has ended before its folder goes
}

TEST(ProductStart, AProcessIsFoundByItsPathButNeverTheCallingOne) {
    ScratchDir dir;
    const std::wstring program = dir.Path() + L"pym_findme_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(WriteFileBytes(program, TestProgramBytes()));
    std::wstring line = L"\"" + program + L"\" sleep 5000";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(
        CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    int found = 0;
    const std::wstring name = program.substr(program.rfind(L'\\') + 1);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = FindProcessByPath(name, &found);
        if (!seen) Sleep(50);
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(found, static_cast<int>(process.dwProcessId));
    // The calling process's own path is never reported.
    const std::wstring own = GetModulePath();
    int other = 0;
    if (FindProcessByPath(own, &other)) {
        EXPECT_NE(other, static_cast<int>(GetCurrentProcessId()));
    }
    EXPECT_FALSE(FindProcessByPath(L"no process has this in its path 4f1e", &other));
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace
