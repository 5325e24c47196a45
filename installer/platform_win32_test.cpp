// The platform seam's Windows body on the machine it runs on (a throwaway
// Wine prefix): files replaced in place, bounded reads, the clipboard within
// its data's size, the registry's product record, the .NET checker's run in a
// folder of its own with its files locked, the program's own resources, the
// installers' verified runs, the shell's starts, the forked copy's hidden
// start, and a process found by its image path.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "foundation/digest.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/process.h"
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

// The test program as a package "setup.exe" in the folder; its path.
std::wstring PackageIn(const ScratchDir& dir) {
    const std::wstring package = dir.Path() + L"setup.exe";
    EXPECT_TRUE(WriteFileBytes(package, TestProgramBytes()));
    return package;
}

TEST(SystemPlatform, InstallersRunOnlyWithAnAcceptedDigest) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir dir;
    const std::wstring package = PackageIn(dir);
    const std::string md5 = Md5HexOfFile(package);
    const std::wstring marker = dir.Path() + L"ran.txt";
    const std::wstring line = L"touch \"" + marker + L"\" exit 7";
    RunExeResult run = p->RunInstaller(package, line, {"0123456789abcdef0123456789abcdef", md5}, L"");
    EXPECT_EQ(run.status, RunExeStatus::Ran);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_TRUE(WaitForFile(marker));
    DeleteFileW(marker.c_str());
    for (const std::vector<std::string>& accepted :
         {std::vector<std::string>{}, std::vector<std::string>{"0123456789abcdef0123456789abcdef"}}) {
        run = p->RunInstaller(package, line, accepted, L"");
        EXPECT_EQ(run.status, RunExeStatus::DigestMismatch);
        EXPECT_EQ(run.exitCode, -2);
    }
    EXPECT_EQ(p->RunInstaller(dir.Path() + L"missing.exe", line, {md5}, L"").status, RunExeStatus::CannotOpen);
    Sleep(300);
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);  // nothing else ran
    EXPECT_EQ(p->FileVersion(GetModulePath()), Utf8ToWide(PYM_VERSION_TEXT));
    EXPECT_EQ(p->FileVersion(package), L"");  // the test program has no version
}

// The SIDs of the entries of an SDDL access list ("D:P(A;OICI;FA;;;SY)...").
std::vector<std::string> AceSids(const std::string& sddl) {
    std::vector<std::string> sids;
    for (size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1)) {
        const size_t close = sddl.find(')', open);
        const std::string ace = sddl.substr(open + 1, close - open - 1);
        sids.push_back(ace.substr(ace.rfind(';') + 1));
    }
    return sids;
}

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = WideToUtf8(sid);
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

TEST(SystemPlatform, TheRunFoldersAccessListAdmitsOnlyTheSystemAndTheAdministrators) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyAccessList, SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);  // nothing inherited from the parent
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ACL_SIZE_INFORMATION info = {};
    ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation));
    ASSERT_EQ(info.AceCount, 2u);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), expected[i])) << i;
    }
    LocalFree(descriptor);
}

// The "key=value" lines of the test program's whereami record.
std::multimap<std::string, std::string> WhereAmI(const std::wstring& record) {
    std::multimap<std::string, std::string> lines;
    const std::string text = ReadFileBytes(record);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return lines;
}

TEST(SystemPlatform, AnInstallerRunsFromAFolderOfItsOwnThatOnlyAdministratorsCanWrite) {
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ScratchDir dir;
    const std::wstring package = PackageIn(dir);
    // A library planted beside the package, as anyone may in a shared folder.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"version.dll", "planted"));
    const std::wstring record = dir.Path() + L"where.txt";
    const RunExeResult run =
        p->RunInstaller(package, L"whereami \"" + record + L"\" exit 3", {Md5HexOfFile(package)}, L"WIN7RTM");
    ASSERT_EQ(run.status, RunExeStatus::Ran);
    EXPECT_EQ(run.exitCode, 3);
    const std::multimap<std::string, std::string> where = WhereAmI(record);
    ASSERT_EQ(where.count("image"), 1u) << ReadFileBytes(record);
    const std::wstring image = Utf8ToWide(where.find("image")->second);
    const std::wstring base = AdminRunBase();
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base, WindowsProgramPath(L"Temp") + L"\\");
    // A copy in a new folder of its own under the Windows folder's Temp,
    // alone there, with the access list of administrators and the system,
    // and the layer on the copy.
    EXPECT_TRUE(EqualsNoCase(image.substr(0, base.size() + 7), base + L"pymrun_")) << WideToUtf8(image);
    EXPECT_TRUE(EqualsNoCase(image.substr(image.rfind(L'\\')), L"\\setup.exe")) << WideToUtf8(image);
    std::vector<std::string> files;
    for (auto it = where.equal_range("file").first; it != where.equal_range("file").second; ++it)
        files.push_back(it->second);
    EXPECT_EQ(files, std::vector<std::string>({"setup.exe"}));
    // The folder's list as the system reports it: Windows keeps the list
    // given (kAdminOnlyAccessList); Wine maps it to file modes and back, so
    // there the test is that nobody but the system, the administrators and
    // the (administrator) user running it is named.
    for (const std::string& sid : AceSids(where.find("dacl")->second)) {
        EXPECT_TRUE(sid == "SY" || sid == "BA" || sid == CurrentUserSid()) << where.find("dacl")->second;
    }
    EXPECT_EQ(where.find("layer")->second, "WIN7RTM");
    // Gone afterwards: the copy, its folder and its layer.
    const std::wstring folder = image.substr(0, image.rfind(L'\\'));
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    wchar_t layer[64] = {};
    DWORD size = sizeof(layer);
    EXPECT_NE(
        RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                     image.c_str(), RRF_RT_REG_SZ, nullptr, layer, &size),
        ERROR_SUCCESS);
    // The package and its neighbours stay where they were.
    EXPECT_NE(GetFileAttributesW(package.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((dir.Path() + L"version.dll").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SystemPlatform, RunFoldersAreAlwaysNewAndThePlacedDigestIsReadLocked) {
    ScratchDir dir;
    const std::wstring first = CreateAdminOnlyFolder(dir.Path());
    const std::wstring second = CreateAdminOnlyFolder(dir.Path());
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.substr(0, dir.Path().size() + 7), dir.Path() + L"pymrun_");
    EXPECT_EQ(CreateAdminOnlyFolder(dir.Path() + L"missing\\"), L"");
    RemoveDirectoryW(first.c_str());
    RemoveDirectoryW(second.c_str());
    const std::unique_ptr<IPlatform> p = MakeSystemPlatform();
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"placed.exe", "placed bytes"));
    EXPECT_EQ(p->FileMd5(dir.Path() + L"placed.exe"), Md5Hex("placed bytes"));
    EXPECT_EQ(p->FileMd5(dir.Path() + L"missing.exe"), "");
}

TEST(SystemPlatform, SystemProgramsHaveTheirFullPaths) {
    wchar_t system[MAX_PATH] = {}, windows[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(SystemProgramPath(L"cleanmgr.exe"), std::wstring(system) + L"\\cleanmgr.exe");
    EXPECT_EQ(WindowsProgramPath(L"explorer.exe"), std::wstring(windows) + L"\\explorer.exe");
    EXPECT_NE(GetFileAttributesW(WindowsProgramPath(L"explorer.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    // The product is opened by the Windows folder's explorer.exe.
    EXPECT_TRUE(EqualsNoCase(MakeSystemPlatform()->WindowsFolder(), windows));
}

TEST(ProductStart, TheBrowserComesFromTheMachinesRegistrationsOnly) {
    // A user's own class, written without elevation, names a program.
    ScratchDir dir;
    const std::wstring program = dir.Path() + L"opera.exe";
    ASSERT_TRUE(WriteFileBytes(program, TestProgramBytes()));
    const wchar_t key[] = L"Software\\Classes\\Applications\\opera.exe\\shell\\open\\command";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring command = L"\"" + program + L"\" \"%1\"";
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    EXPECT_NE(GetOperaExe(), program);
    EXPECT_NE(GetPreferredBrowser(), program);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\Applications\\opera.exe");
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
