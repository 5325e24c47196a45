#include "foundation/process.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "foundation/digest.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/simple_log.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

std::wstring TestProgram() { return GetParentFolder(GetModulePath()) + L"pym_testprog.exe"; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Sets "windir" for the object's life and puts the old value back.
class WindirOverride {
public:
    explicit WindirOverride(const wchar_t* value) {
        wchar_t buffer[MAX_PATH + 1] = {};
        m_had = GetEnvironmentVariableW(L"windir", buffer, MAX_PATH + 1) != 0;
        m_old = buffer;
        SetEnvironmentVariableW(L"windir", value);
    }
    ~WindirOverride() { SetEnvironmentVariableW(L"windir", m_had ? m_old.c_str() : nullptr); }

private:
    bool m_had = false;
    std::wstring m_old;
};

TEST(ProtectedSystemPath, ReadsTheWindowsFolderFromTheEnvironment) {
    struct Case {
        const wchar_t* windir;  // nullptr: not set
        const wchar_t* path;
        bool protectedPath;
    };
    const Case cases[] = {
        {L"C:\\Windows", L"C:\\Windows", true},
        {L"C:\\Windows", L"C:\\Program Files\\Pym", true},
        {L"C:\\Windows", L"D:\\Program Files\\Pym", false},
        {L"C:\\WINDOWS", L"C:\\Windows\\Temp", true},
        {L"C:\\WINDOWS", L"c:\\program files (x86)\\Pym", true},
        {L"C:\\Windows", L"C:\\WindowsApps\\Pym", false},
        {nullptr, L"C:\\Windows", false},
    };
    for (const Case& c : cases) {
        WindirOverride windir(c.windir);
        EXPECT_EQ(IsProtectedSystemPath(c.path), c.protectedPath) << c.path;
    }
}

TEST(FolderWritable, ProbesWithANewFileAndLeavesNothingBehind) {
    ScratchDir scratch;
    // A file of the probe's plain name stays as it is.
    const std::wstring existing = scratch.Path() + L"pym.tmp";
    ASSERT_TRUE(WriteFileBytes(existing, "keep me"));
    const std::wstring folder = scratch.Path().substr(0, scratch.Path().size() - 1);
    EXPECT_TRUE(IsFolderWritable(folder));
    EXPECT_TRUE(IsFolderWritable(folder + L"\\"));
    EXPECT_EQ(ReadFileBytes(existing), "keep me");
    std::vector<std::wstring> left;
    EnumFolder(scratch.Path(), left, false, true);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], existing);

    EXPECT_FALSE(IsFolderWritable(L""));
    EXPECT_FALSE(IsFolderWritable(scratch.Path() + L"missing"));
    EXPECT_FALSE(IsFolderWritable(existing));  // a file is no folder
}

TEST(RunExe, PassesEveryExitCodeThrough) {
    for (int code : {0, 42, -5, -1, 259}) {
        const RunExeResult result = RunExeChecked(TestProgram(), L"exit " + std::to_wstring(code), false);
        EXPECT_EQ(result.status, RunExeStatus::Ran) << code;
        EXPECT_EQ(result.exitCode, code);
        EXPECT_EQ(RunExe(TestProgram(), L"exit " + std::to_wstring(code), false), code);
    }
}

// Answers every box and dialog of this process with a button (IDOK, IDCANCEL)
// while it lives: the shell's error box for a program it cannot find, the
// folder picker.
class BoxAnswerer {
public:
    explicit BoxAnswerer(WPARAM button = IDOK) : m_button(button), m_thread([this] { Run(); }) {}
    ~BoxAnswerer() {
        m_stop = true;
        m_thread.join();
    }

private:
    static BOOL CALLBACK AnswerIfOurs(HWND window, LPARAM button) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(window)) PostMessageW(window, WM_COMMAND, button, 0);
        return TRUE;
    }
    void Run() {
        while (!m_stop) {
            EnumWindows(AnswerIfOurs, static_cast<LPARAM>(m_button));
            Sleep(100);
        }
    }

    WPARAM m_button;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(RunExe, MissingProgramStartsNothing) {
    ScratchDir scratch;
    const std::wstring missing = scratch.Path() + L"missing.exe";
    EXPECT_EQ(RunExe(missing, L"", false), kRunExeCannotOpen);
    EXPECT_EQ(RunExeChecked(missing, L"", false).status, RunExeStatus::CannotOpen);
    // Without the lock the shell is asked, and starts nothing.
    BoxAnswerer closer;
    EXPECT_EQ(RunExeChecked(missing, L"", true).status, RunExeStatus::NotStarted);
    EXPECT_EQ(RunExe(missing, L"", true), kRunExeNotStarted);
}

TEST(RunExe, StartsOnlyAProgramWithTheExpectedDigest) {
    ScratchDir scratch;
    const std::wstring marker = scratch.Path() + L"ran.txt";
    const std::string md5 = Md5HexOfFile(TestProgram());
    ASSERT_EQ(md5.size(), 32u);
    std::string upper = md5;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string wrong = md5;
    wrong[0] = wrong[0] == '0' ? '1' : '0';

    struct Case {
        std::string expected;
        bool skipLock;
        RunExeStatus status;
    };
    const Case cases[] = {
        {md5, false, RunExeStatus::Ran},
        {upper, false, RunExeStatus::Ran},
        {md5, true, RunExeStatus::Ran},
        {wrong, false, RunExeStatus::DigestMismatch},
        {wrong, true, RunExeStatus::DigestMismatch},
        {"not a digest", false, RunExeStatus::DigestMismatch},
    };
    for (const Case& c : cases) {
        DeleteFileW(marker.c_str());
        const RunExeResult result =
            RunExeChecked(TestProgram(), L"touch " + Quoted(marker) + L" exit 7", c.skipLock, c.expected);
        EXPECT_EQ(result.status, c.status) << c.expected;
        if (c.status == RunExeStatus::Ran) {
            EXPECT_EQ(result.exitCode, 7);
            EXPECT_TRUE(Exists(marker)) << c.expected;
        } else {
            EXPECT_EQ(result.exitCode, kRunExeDigestMismatch);
            EXPECT_FALSE(Exists(marker)) << "started despite digest " << c.expected;
        }
    }
}

TEST(RunExe, VerifiedRunTakesOnlyADigestOfTheList) {
    ScratchDir scratch;
    const std::wstring marker = scratch.Path() + L"ran.txt";
    const std::string md5 = Md5HexOfFile(TestProgram());
    ASSERT_EQ(md5.size(), 32u);
    std::string wrong = md5;
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    struct Case {
        std::vector<std::string> accepted;
        RunExeStatus status;
    };
    const Case cases[] = {
        {{wrong, md5}, RunExeStatus::Ran},            // an earlier digest first, then the current one
        {{md5}, RunExeStatus::Ran},                   //
        {{wrong}, RunExeStatus::DigestMismatch},      //
        {{}, RunExeStatus::DigestMismatch},           // no known digest: never started
        {{""}, RunExeStatus::DigestMismatch},         //
        {{wrong, ""}, RunExeStatus::DigestMismatch},  //
    };
    for (const Case& c : cases) {
        DeleteFileW(marker.c_str());
        const RunExeResult result = RunExeVerified(TestProgram(), L"touch " + Quoted(marker) + L" exit 4", c.accepted);
        EXPECT_EQ(result.status, c.status) << c.accepted.size();
        EXPECT_EQ(Exists(marker), c.status == RunExeStatus::Ran) << c.accepted.size();
        EXPECT_EQ(result.exitCode, c.status == RunExeStatus::Ran ? 4 : kRunExeDigestMismatch);
    }
    EXPECT_EQ(RunExeVerified(scratch.Path() + L"missing.exe", L"", {md5}).status, RunExeStatus::CannotOpen);
}

TEST(RunExe, PackageStaysLockedWhileItRuns) {
    ScratchDir scratch;
    const std::wstring package = scratch.Path() + L"setup.exe";
    const std::wstring started = scratch.Path() + L"started.txt";
    ASSERT_TRUE(CopyFileW(TestProgram().c_str(), package.c_str(), FALSE));
    const std::string md5 = Md5HexOfFile(package);

    auto run = std::async(std::launch::async, [&] {
        return RunExe(package, L"touch " + Quoted(started) + L" sleep 3000 exit 0", false, md5);
    });
    for (int i = 0; i < 200 && !Exists(started); ++i) Sleep(50);
    ASSERT_TRUE(Exists(started));

    HANDLE writer = CreateFileW(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the running package could be opened for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(package.c_str())) << "the running package could be deleted";
    EXPECT_FALSE(MoveFileW(package.c_str(), (scratch.Path() + L"moved.exe").c_str()));

    EXPECT_EQ(run.get(), 0);
    // The lock ends with the run.
    EXPECT_TRUE(DeleteFileW(package.c_str()));
}

TEST(RunExe, BlankInPathNeverStartsTheShorterProgram) {
    // "<scratch>\a.exe" is what "<scratch>\a b\setup.exe" would start if the
    // path were cut at its blank.
    ScratchDir scratch;
    ASSERT_TRUE(CreateDirectoryW((scratch.Path() + L"a b").c_str(), nullptr));
    const std::wstring decoy = scratch.Path() + L"a.exe";
    const std::wstring package = scratch.Path() + L"a b\\setup.exe";
    ASSERT_TRUE(CopyFileW(TestProgram().c_str(), decoy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(TestProgram().c_str(), package.c_str(), FALSE));
    const std::wstring marker = scratch.Path() + L"ran.txt";
    EXPECT_EQ(RunExe(package, L"touch " + Quoted(marker) + L" exit 42", false), 42);
    EXPECT_TRUE(Exists(marker));
}

TEST(RunExe, OpenVerbRunsAndWaitsToo) {
    // The branch of Windows before Vista: the plain "open" verb.
    for (int code : {0, 42, -7}) {
        const RunExeResult result =
            process_detail::RunExeWithVerb(TestProgram(), L"exit " + std::to_wstring(code), false, "", L"open");
        EXPECT_EQ(result.status, RunExeStatus::Ran);
        EXPECT_EQ(result.exitCode, code);
    }
    const RunExeResult slow = process_detail::RunExeWithVerb(TestProgram(), L"sleep 1000 exit 3", false, "", L"open");
    EXPECT_EQ(slow.exitCode, 3);
}

TEST(RunExe, LogsTheRunAndItsResult) {
    ScratchDir scratch;
    simpleLog log(scratch.Path() + L"run.log");
    log.DoBackup();
    g_pSimpleLog = &log;
    const int code = RunExe(TestProgram(), L"exit 42", false);
    RunExe(scratch.Path() + L"missing.exe", L"", false);
    // An installer's line: its token and the clipboard's text are not logged.
    RunExe(TestProgram(), L"/VERYSILENT /TOKEN_PRODUCTINSTALL_ARG=s3cr3t KEYclip", false);
    g_pSimpleLog = nullptr;
    EXPECT_EQ(code, 42);
    const std::string text = ReadFileBytes(scratch.Path() + L"run.log");
    const std::string program = WideToAcp(TestProgram());
    EXPECT_NE(text.find("[INFO] RunExe: \r\n path=[" + program + "] \r\n param=[exit 42] \r\n hide=[0], block=[1]."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[INFO] RunExe ret=[42]."), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] RunExe failed! err=[2]"), std::string::npos) << text;
    EXPECT_NE(text.find(" \r\n param=[/VERYSILENT /TOKEN_PRODUCTINSTALL_ARG=*** ***] \r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("KEYclip"), std::string::npos) << text;
}

// The link's target and working folder, read back through the shell.
bool ReadLink(const std::wstring& linkPath, std::wstring* target, std::wstring* workingFolder) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    bool ok = false;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(linkPath.c_str(), STGM_READ))) {
            wchar_t path[MAX_PATH] = {};
            wchar_t folder[MAX_PATH] = {};
            ok = SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
                 SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH));
            *target = path;
            *workingFolder = folder;
        }
        persist->Release();
    }
    link->Release();
    return ok;
}

class Shortcut : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Shortcut, CreatedOverwrittenAndDeletedOnAGivenDesktop) {
    ScratchDir desktop;
    ScratchDir programs;
    const std::wstring folder = programs.Path().substr(0, programs.Path().size() - 1);
    const std::wstring link = desktop.Path() + L"Pym.exe.lnk";
    const std::wstring desktopFolder = desktop.Path().substr(0, desktop.Path().size() - 1);

    process_detail::CreateShortcutOn(desktopFolder, L"Pym.exe", folder);
    std::wstring target;
    std::wstring working;
    ASSERT_TRUE(ReadLink(link, &target, &working));
    EXPECT_EQ(target, folder + L"\\Pym.exe");
    EXPECT_EQ(working, folder);

    const std::wstring other = folder + L"\\other";
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    process_detail::CreateShortcutOn(desktopFolder, L"Pym.exe", other);
    ASSERT_TRUE(ReadLink(link, &target, &working));
    EXPECT_EQ(target, other + L"\\Pym.exe");
    EXPECT_EQ(working, other);

    EXPECT_TRUE(process_detail::DeleteShortcutOn(desktopFolder, L"Pym.exe"));
    EXPECT_FALSE(Exists(link));
    // Nothing left to delete: the shell fails, the direct delete too.
    EXPECT_FALSE(process_detail::DeleteShortcutOn(desktopFolder, L"Pym.exe"));
}

TEST_F(Shortcut, NoDesktopFolderMeansNothingIsDone) {
    ScratchDir programs;
    process_detail::CreateShortcutOn(L"", L"Pym.exe", programs.Path());
    EXPECT_TRUE(process_detail::DeleteShortcutOn(L"", L"Pym.exe"));
}

TEST(DesktopShortcut, RoundTripForTheRunningProgram) {
    // The real desktop of this (throwaway) system: the link is named after
    // this test program, as the closing program names its own.
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buffer)));
    const std::wstring link = std::wstring(buffer) + L"\\process_test.exe.lnk";
    const std::wstring self = GetModulePath();
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));

    EXPECT_TRUE(CreateDesktopShortcut(L"process_test.exe", folder));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(DeleteDesktopShortcut());
    EXPECT_FALSE(Exists(link));
    DeleteFileW(link.c_str());
}

TEST(BrowseForFolder, CancelledOrPathlessChoiceGivesEmpty) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        BoxAnswerer cancel(IDCANCEL);
        EXPECT_EQ(BrowseForFolder(nullptr, L"Choose a folder"), L"");
    }
    {
        // The picker opens on the computer folder, which has no file system path.
        BoxAnswerer ok(IDOK);
        EXPECT_EQ(BrowseForFolder(nullptr, L"Choose a folder"), L"");
    }
    CoUninitialize();
}

}  // namespace
