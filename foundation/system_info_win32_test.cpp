// The system information functions against the real system (run under Wine).
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// The variables a started copy of this program reads (see g_childReport).
const wchar_t kChildReportVariable[] = L"PYM_SYSINFO_CHILD_REPORT";

bool ReadVariable(const wchar_t* name, std::wstring* value) {
    wchar_t buffer[32768] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length == 0 || length >= 32768) return false;
    value->assign(buffer, length);
    return true;
}

// Sets an environment variable (null: removes it) for as long as it lives.
class VariableOverride {
public:
    VariableOverride(const wchar_t* name, const wchar_t* value) : m_name(name) {
        m_had = ReadVariable(name, &m_old);
        SetEnvironmentVariableW(name, value);
    }
    ~VariableOverride() { SetEnvironmentVariableW(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }
    VariableOverride(const VariableOverride&) = delete;
    VariableOverride& operator=(const VariableOverride&) = delete;

private:
    std::wstring m_name, m_old;
    bool m_had = false;
};

std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring UniqueName(const wchar_t* prefix) {
    return prefix + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
}

// A started copy of this program reports what it sees of itself into the
// file that the variable names, and ends before any test runs.
const bool g_childReport = [] {
    std::wstring reportPath;
    if (!ReadVariable(kChildReportVariable, &reportPath)) return false;
    const std::wstring report = GetModuleVersion() + L"\n" + GetModuleFileNameOnly() + L"\n" + GetExeBrandDir(L"") +
                                L"\n" + GetExeBrandDir(L"Sub\\Deeper") + L"\n";
    const bool written = WriteFileBytes(reportPath, WideToUtf8(report));
    ExitProcess(written ? 0 : 1);
}();

// A version resource with the given fixed file version and nothing else.
std::vector<BYTE> VersionResource(WORD a, WORD b, WORD c, WORD d) {
    std::vector<BYTE> blob;
    const auto put16 = [&blob](WORD value) {
        blob.push_back(static_cast<BYTE>(value & 0xFF));
        blob.push_back(static_cast<BYTE>(value >> 8));
    };
    put16(0);  // total length, set below
    put16(sizeof(VS_FIXEDFILEINFO));
    put16(0);  // binary value
    for (const wchar_t c16 : std::wstring(L"VS_VERSION_INFO") + L'\0') put16(static_cast<WORD>(c16));
    while (blob.size() % 4 != 0) blob.push_back(0);
    VS_FIXEDFILEINFO info = {};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = MAKELONG(b, a);
    info.dwFileVersionLS = MAKELONG(d, c);
    info.dwProductVersionMS = MAKELONG(0, 9);  // differs, so a mix-up shows
    info.dwProductVersionLS = MAKELONG(0, 9);
    info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    info.dwFileOS = VOS_NT_WINDOWS32;
    info.dwFileType = VFT_APP;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&info);
    blob.insert(blob.end(), bytes, bytes + sizeof(info));
    blob[0] = static_cast<BYTE>(blob.size() & 0xFF);
    blob[1] = static_cast<BYTE>(blob.size() >> 8);
    return blob;
}

// A copy of this program carrying the given version resource.
bool WriteStampedCopy(const std::wstring& path, const std::vector<BYTE>& version) {
    if (!CopyFileW(ModulePath().c_str(), path.c_str(), FALSE)) return false;
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (update == nullptr) return false;
    const BOOL added = UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO),
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<BYTE*>(version.data()),
                                       static_cast<DWORD>(version.size()));
    return EndUpdateResourceW(update, !added) && added;
}

// Runs a program with the report variable set; its exit code, or -1.
int RunChild(const std::wstring& program, const std::wstring& reportPath) {
    VariableOverride report(kChildReportVariable, reportPath.c_str());
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
    return path;
}

TEST(Versions, OsVersionIsTheSystemsOwnRecord) {
    // The kernel's record, which no compatibility shim adjusts.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(rtlGetVersion(&info), 0);
    const std::string expected = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                                 std::to_string(info.dwBuildNumber);
    EXPECT_EQ(GetOsVersionWithBuild(), expected);
}

TEST(Versions, IeVersionIsReadFromTheNativeView) {
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Internet Explorer", 0,
                                KEY_READ | (IsWow64() ? KEY_WOW64_64KEY : 0), &key);
    if (status == ERROR_SUCCESS) {
        status = RegGetValueW(key, nullptr, L"Version", RRF_RT_REG_SZ, nullptr, value, &size);
        RegCloseKey(key);
    }
    const std::wstring expected = status == ERROR_SUCCESS && value[0] != L'\0' ? value : L"-";
    EXPECT_EQ(GetIeVersion(), expected);
}

TEST(Versions, IsWow64AgreesWithTheNativeArchitecture) {
    SYSTEM_INFO native = {};
    GetNativeSystemInfo(&native);
    const bool nativeIs64 = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                            native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    EXPECT_EQ(IsWow64(), nativeIs64);
    std::wstring ignored;
    EXPECT_EQ(IsWow64(), ReadVariable(L"PROCESSOR_ARCHITEW6432", &ignored));
}

TEST(Versions, FileVersionOfAStampedFileAndOfFilesWithoutOne) {
    ScratchDir dir;
    const std::wstring stamped = dir.Path() + L"stamped.exe";
    ASSERT_TRUE(WriteStampedCopy(stamped, VersionResource(65535, 2, 3, 40000)));
    std::wstring version = L"unchanged";
    EXPECT_TRUE(GetFileVersionString(stamped, version));
    EXPECT_EQ(version, L"65535.2.3.40000");

    // This program has no version resource; nor has a text file or a missing one.
    const std::wstring text = dir.Path() + L"plain.txt";
    ASSERT_TRUE(WriteFileBytes(text, "no resources here"));
    for (const std::wstring& path : {ModulePath(), text, dir.Path() + L"missing.exe"}) {
        SCOPED_TRACE(WideToUtf8(path));
        version = L"unchanged";
        EXPECT_FALSE(GetFileVersionString(path, version));
        EXPECT_EQ(version, L"unchanged");
    }
    EXPECT_EQ(GetModuleVersion(), L"");

    // A system library: four numbers that read back the same.
    const std::wstring kernel = ShellFolder(CSIDL_SYSTEM) + L"\\kernel32.dll";
    ASSERT_TRUE(GetFileVersionString(kernel, version));
    const VersionParts parts = ParseVersion(version);
    EXPECT_EQ(version, std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]) + L"." + std::to_wstring(parts[2]) +
                           L"." + std::to_wstring(parts[3]));
}

TEST(Module, AStartedCopyReportsItsVersionNameAndBrandFolders) {
    ScratchDir dir;
    const std::wstring program = dir.Path() + L"Stamped Copy.exe";
    ASSERT_TRUE(WriteStampedCopy(program, VersionResource(3, 1, 4, 1592)));
    const std::wstring reportPath = dir.Path() + L"report.txt";
    ASSERT_EQ(RunChild(program, reportPath), 0);

    std::vector<std::wstring> lines;
    SplitString(Utf8ToWide(ReadFileBytes(reportPath)), L"\n", lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], L"3.1.4.1592");
    EXPECT_EQ(lines[1], L"Stamped Copy.exe");
    EXPECT_EQ(lines[2], dir.Path() + L"Brantivo\\");
    EXPECT_EQ(lines[3], dir.Path() + L"Sub\\Deeper\\");
    EXPECT_TRUE(IsDirectory(dir.Path() + L"Brantivo"));
    EXPECT_TRUE(IsDirectory(dir.Path() + L"Sub\\Deeper"));
}

TEST(Module, FileNameOnlyOfThisProgram) {
    const std::wstring path = ModulePath();
    const std::wstring name = GetModuleFileNameOnly();
    EXPECT_TRUE(EqualsNoCase(name, L"system_info_win32_test.exe")) << WideToUtf8(name);
    EXPECT_EQ(GetParentFolder(path) + name, path);
}

TEST(Folders, TempDirFollowsTheEnvironmentAndEndsWithASeparator) {
    ScratchDir dir;
    std::wstring withoutSeparator = dir.Path();
    withoutSeparator.pop_back();
    VariableOverride tmp(L"TMP", withoutSeparator.c_str());
    VariableOverride temp(L"TEMP", withoutSeparator.c_str());
    EXPECT_EQ(GetTempDir(), dir.Path());
    {
        VariableOverride tmpWith(L"TMP", dir.Path().c_str());
        EXPECT_EQ(GetTempDir(), dir.Path());
    }

    // A temporary path the system cannot hand over gives no folder (not "\",
    // the root of the current drive), and so no brand folder either.
    const std::wstring tooLong = L"C:\\" + std::wstring(300, L'a');
    VariableOverride tmpLong(L"TMP", tooLong.c_str());
    VariableOverride tempLong(L"TEMP", tooLong.c_str());
    EXPECT_EQ(GetTempDir(), L"");
    EXPECT_EQ(GetTempBrandDir(L"Salvadex"), L"");
}

TEST(Folders, TempBrandDirIsCreatedAndReturnedEvenWhenBlocked) {
    ScratchDir dir;
    VariableOverride tmp(L"TMP", dir.Path().c_str());
    VariableOverride temp(L"TEMP", dir.Path().c_str());

    EXPECT_EQ(GetTempBrandDir(L""), dir.Path() + L"Brantivo\\");
    EXPECT_TRUE(IsDirectory(dir.Path() + L"Brantivo"));
    EXPECT_EQ(GetTempBrandDir(L"Salvadex\\Downloads"), dir.Path() + L"Salvadex\\Downloads\\");
    EXPECT_TRUE(IsDirectory(dir.Path() + L"Salvadex\\Downloads"));
    EXPECT_EQ(GetTempBrandDir(L"Salvadex\\Downloads"), dir.Path() + L"Salvadex\\Downloads\\");  // exists already

    // A file of that name: the folder cannot be made, the path still comes back.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"blocked", "x"));
    EXPECT_EQ(GetTempBrandDir(L"blocked"), dir.Path() + L"blocked\\");
    EXPECT_FALSE(IsDirectory(dir.Path() + L"blocked"));
}

TEST(Folders, CommonDocumentsBrandDirIsCreated) {
    const std::wstring documents = ShellFolder(CSIDL_COMMON_DOCUMENTS);
    ASSERT_FALSE(documents.empty());
    const std::wstring brand = UniqueName(L"PymTest_");
    const std::wstring folder = GetCommonDocumentsBrandDir(brand);
    EXPECT_EQ(folder, documents + L"\\" + brand + L"\\");
    EXPECT_TRUE(IsDirectory(folder));
    RemoveDirectoryW(folder.c_str());
    EXPECT_FALSE(IsDirectory(folder));
}

TEST(Folders, ProgramFilesDirsOfThisKindOfWindows) {
    const std::wstring kUnset = L"<unset>";
    std::wstring first = kUnset;
    std::wstring second = kUnset;
    ASSERT_TRUE(GetProgramFilesDirs(first, second));
    // The shell's Program Files folder of a 32-bit program is the first one.
    EXPECT_EQ(first, ShellFolder(CSIDL_PROGRAM_FILES) + L"\\");
    if (IsWow64()) {
        EXPECT_EQ(first, L"C:\\Program Files (x86)\\");
        EXPECT_EQ(second, L"C:\\Program Files\\");
    } else {
        EXPECT_EQ(first, L"C:\\Program Files\\");
        EXPECT_EQ(second, kUnset);
    }

    // The process environment is what is read.
    const wchar_t* variable = IsWow64() ? L"ProgramFiles(x86)" : L"ProgramFiles";
    VariableOverride moved(variable, L"D:\\Tools (x86)\\");
    ASSERT_TRUE(GetProgramFilesDirs(first, second));
    EXPECT_EQ(first, L"D:\\Tools (x86)\\");
    EXPECT_EQ(second, IsWow64() ? L"D:\\Tools\\" : kUnset);
    VariableOverride removed(variable, nullptr);
    EXPECT_FALSE(GetProgramFilesDirs(first, second));
}

// A window of this thread's, destroyed when the object goes.
class TestWindow {
public:
    TestWindow(int width, int height) {
        m_window = CreateWindowExW(0, L"STATIC", L"pym test", WS_POPUP, 3, 5, width, height, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() {
        if (m_window != nullptr) DestroyWindow(m_window);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return m_window; }

private:
    HWND m_window = nullptr;
};

bool ThreadIsImpersonating() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return GetLastError() != ERROR_NO_TOKEN;
    CloseHandle(token);
    return true;
}

TEST(Folders, LocalAppDataOfAWindowsOwner) {
    TestWindow window(50, 50);
    ASSERT_NE(window.Get(), nullptr);
    const std::wstring own = ShellFolder(CSIDL_LOCAL_APPDATA);
    ASSERT_FALSE(own.empty());
    // The window is this process's, so its user is this one.
    EXPECT_EQ(GetLocalAppDataOfWindowOwner(window.Get()), own);
    EXPECT_FALSE(ThreadIsImpersonating());

    EXPECT_EQ(GetLocalAppDataOfWindowOwner(nullptr), L"");
    HWND gone = nullptr;
    {
        TestWindow destroyed(10, 10);
        gone = destroyed.Get();
    }
    ASSERT_FALSE(IsWindow(gone));
    EXPECT_EQ(GetLocalAppDataOfWindowOwner(gone), L"");
    EXPECT_FALSE(ThreadIsImpersonating());
}

TEST(Folders, ShellUserLocalAppDataGoesThroughTheDesktopWindow) {
    const HWND desktop = GetShellWindow();
    if (desktop == nullptr) {
        // Wine has no shell desktop window: no owner, no folder.
        EXPECT_EQ(GetShellUserLocalAppData(), L"");
    } else {
        const std::wstring folder = GetShellUserLocalAppData();
        EXPECT_FALSE(folder.empty());
        EXPECT_EQ(folder, GetLocalAppDataOfWindowOwner(desktop));
    }
    EXPECT_FALSE(ThreadIsImpersonating());
}

TEST(Drives, FreeBytesOfAFolderAndOfNoVolume) {
    ScratchDir dir;
    ULARGE_INTEGER total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(dir.Path().c_str(), nullptr, &total, nullptr));
    const uint64_t free = GetDiskFreeBytes(dir.Path());
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, total.QuadPart);
    // A drive letter that the prefix does not map.
    DWORD letters = GetLogicalDrives();
    wchar_t unmapped = 0;
    for (wchar_t letter = L'Y'; letter > L'C' && unmapped == 0; --letter) {
        if ((letters & (1u << (letter - L'A'))) == 0) unmapped = letter;
    }
    ASSERT_NE(unmapped, 0);
    EXPECT_EQ(GetDiskFreeBytes(std::wstring(1, unmapped) + L":\\folder\\"), 0u);
    EXPECT_EQ(GetDiskFreeBytes(dir.Path() + L"missing\\"), 0u);
}

TEST(Drives, FixedDrivesMatchTheDriveLetterMask) {
    // The same answer through the drive-letter bit mask.
    std::vector<std::wstring> expected = {L"earlier"};
    const DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if ((letters & (1u << i)) == 0) continue;
        const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\";
        if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED) expected.push_back(root);
    }
    std::vector<std::wstring> list = {L"earlier"};
    const size_t size = GetFixedDrives(list);
    EXPECT_EQ(size, list.size());
    EXPECT_EQ(list, expected);
    EXPECT_NE(std::find(list.begin(), list.end(), L"C:\\"), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), L"Z:\\"), list.end());  // removed in test prefixes
}

TEST(Windows, CenterWindowOnScreen) {
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(screenWidth, 0);
    ASSERT_GT(screenHeight, 0);
    struct Case {
        int width, height;
        bool moved;
    };
    const Case cases[] = {
        {201, 101, true},
        {screenWidth, screenHeight, true},
        {screenWidth + 1, 100, false},
        {100, screenHeight + 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestWindow window(c.width, c.height);
        ASSERT_NE(window.Get(), nullptr);
        RECT before = {};
        ASSERT_TRUE(GetWindowRect(window.Get(), &before));
        ASSERT_EQ(before.right - before.left, c.width);
        EXPECT_EQ(CenterWindowOnScreen(window.Get()), c.moved);
        RECT after = {};
        ASSERT_TRUE(GetWindowRect(window.Get(), &after));
        EXPECT_EQ(after.right - after.left, c.width);
        EXPECT_EQ(after.bottom - after.top, c.height);
        if (c.moved) {
            EXPECT_EQ(after.left, (screenWidth - c.width) / 2);
            EXPECT_EQ(after.top, (screenHeight - c.height) / 2);
        } else {
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
        }
    }
    EXPECT_FALSE(CenterWindowOnScreen(nullptr));
}

}  // namespace
