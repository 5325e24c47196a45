#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/pym_wnd.h"
#include "uikit/resource_source.h"
#include "foundation/path.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"
#include "services/webapi_test_account.h"
#include "tools/standin/standin_client.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;
using namespace std::chrono_literals;

const wchar_t kProductName[] = L"Salvadex";

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return GetParentFolder(path);
}

// Points TMP and TEMP (which GetTempPath reads) at a folder for as long as it lives.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::wstring& folder) {
        Save(L"TMP", &m_tmp);
        Save(L"TEMP", &m_temp);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
    }
    ~TempFolderOverride() {
        SetEnvironmentVariableW(L"TMP", m_tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", m_temp.c_str());
    }

private:
    static void Save(const wchar_t* name, std::wstring* value) {
        wchar_t buffer[MAX_PATH] = {};
        GetEnvironmentVariableW(name, buffer, MAX_PATH);
        *value = buffer;
    }
    std::wstring m_tmp, m_temp;
};

// A program of the build started as a child; ended when the object goes.
class Child {
public:
    Child(const std::wstring& program, const std::wstring& arguments) {
        const std::wstring path = ProgramFolder() + program;
        std::wstring commandLine = L"\"" + path + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            m_process = info.hProcess;
            m_pid = info.dwProcessId;
        }
    }
    ~Child() {
        if (m_process == nullptr) return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
        CloseHandle(m_process);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_process != nullptr; }
    DWORD Pid() const { return m_pid; }
    bool Running() const { return WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

    // The exit code, or nothing when the process is still running at the limit.
    bool WaitExit(std::chrono::milliseconds limit, int* code) const {
        if (WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return false;
        DWORD exitCode = 0;
        GetExitCodeProcess(m_process, &exitCode);
        *code = static_cast<int>(exitCode);
        return true;
    }

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
};

struct FoundWindow {
    DWORD pid;
    const wchar_t* className;
    HWND window;
};

BOOL CALLBACK FindByClassAndPid(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<FoundWindow*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid == found->pid && wcscmp(className, found->className) == 0) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopWindow(DWORD pid, const wchar_t* className) {
    FoundWindow found = {pid, className, nullptr};
    EnumWindows(FindByClassAndPid, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

HWND WaitForTopWindow(const Child& child, const wchar_t* className, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (HWND window = FindTopWindow(child.Pid(), className)) return window;
        if (!child.Running()) return nullptr;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

BOOL CALLBACK CollectStaticText(HWND window, LPARAM param) {
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (_wcsicmp(className, L"Static") == 0) {
        const std::wstring text = WindowText(window);
        if (!text.empty()) *reinterpret_cast<std::wstring*>(param) += text;
    }
    return TRUE;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// Everything the logs of one kind hold, current and rotated files together.
std::string AllLogText(const std::wstring& folder, const std::wstring& base) {
    std::vector<std::wstring> files;
    EnumFolder(folder, files, false, false);
    std::string text;
    for (const std::wstring& file : files) {
        if (GetFileNameOnly(file, true).rfind(base, 0) == 0) text += ReadFileBytes(file);
    }
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A path for a JSON text: "\\" in place of each "\".
std::string ReplaceBackslashes(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

TEST(Startup, LogPathUnderTheTemporaryFolder) {
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    EXPECT_EQ(LogPathFor(L"qvPYM.log"), temp.Path() + L"Brantivo\\PYM\\qvPYM.log");
    EXPECT_TRUE(IsDirectory(temp.Path() + L"Brantivo\\PYM"));
}

TEST(Startup, LogPathFallsBackToTheTemporaryFolder) {
    ScratchDir temp;
    ASSERT_TRUE(WriteFileBytes(temp.Path() + L"Brantivo", "a file where the folder should be"));
    TempFolderOverride override(temp.Path());
    EXPECT_EQ(LogPathFor(L"qvForkPYM.log"), temp.Path() + L"qvForkPYM.log");
}

TEST(Startup, RealAdministratorCheckRuns) {
    // Wine makes every user an administrator; on Windows this is the real answer.
    EXPECT_TRUE(IsUserAdministrator());
}

TEST(Startup, ProductConfigurationAndVersionComeFromTheResources) {
    // The manager over the real machine, as the program makes it, without an
    // engine; with no settings nothing is posted anywhere.
    ScratchDir scratch;
    const std::unique_ptr<IPlatform> platform = MakeSystemPlatform();
    InstallStats stats;
    SensorsMgr sensors(scratch.Path() + L"pym_sensors");
    PymMgr mgr(*platform, nullptr, &sensors, &stats);
    ASSERT_TRUE(mgr.LoadLocalXml());
    const ProductConfig& product = mgr.GetProductConfig();
    EXPECT_EQ(product.ProductName, kProductName);
    EXPECT_EQ(product.ProductBrand, L"Brantivo");
    EXPECT_EQ(product.ProductID, L"1021");
    EXPECT_EQ(product.ServerHost, L"https://platform.brantivo.com/");
    EXPECT_EQ(product.Dependent.size(), 1u);
    EXPECT_EQ(InstanceSemaphoreName(product.ProductName, false), L"Salvadex_pym");
    EXPECT_EQ(InstanceSemaphoreName(product.ProductName, true), L"Salvadex_pym_fork");
    // The version resource, as GetModuleVersion reads it from the file.
    EXPECT_EQ(mgr.GetPymVersion(true), GetModuleVersion());
    EXPECT_EQ(mgr.GetPymVersion(true).rfind(mgr.GetPymVersion(false) + L".", 0), 0u);
    EXPECT_NE(mgr.GetPymVersion(true), L"3.0.5");
    mgr.Shutdown();
}

// The release program has no way to read a settings file at all: its file
// does not even name the variable.
TEST(Startup, ReleaseProgramHoldsNoSettingsOverride) {
    const std::string release = ReadFileBytes(ProgramFolder() + L"Pym.exe");
    const std::string test = ReadFileBytes(ProgramFolder() + L"PymTest.exe");
    ASSERT_FALSE(release.empty());
    ASSERT_FALSE(test.empty());
    const std::string narrow = "PYM_SETTINGS_FILE";
    std::string wide;
    for (char c : narrow) wide += std::string(1, c) + '\0';
    EXPECT_EQ(release.find(narrow), std::string::npos);
    EXPECT_EQ(release.find(wide), std::string::npos);
    EXPECT_NE(test.find(wide), std::string::npos);
}

// The program's file carries its icon 101 (Explorer's and its windows'),
// in the large and small sizes the windows ask for.
TEST(Startup, ProgramFileHoldsItsIcon) {
    const HMODULE program = LoadLibraryExW((ProgramFolder() + L"Pym.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    // The icon group's directory: a 6-byte head (reserved, type 1, count),
    // then one 14-byte entry an image, its width in the first byte.
    const HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const DWORD size = SizeofResource(program, group);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(program, group)));
    ASSERT_NE(bytes, nullptr);
    ASSERT_GE(size, 6u);
    const unsigned count = bytes[4] | bytes[5] << 8;
    ASSERT_GE(size, 6u + 14u * count);
    std::vector<int> widths;
    for (unsigned i = 0; i < count; ++i) widths.push_back(bytes[6 + 14 * i]);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48}));
    FreeLibrary(program);
}

TEST(StartupProgram, SingleInstancePerKind) {
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    const std::wstring logs = temp.Path() + L"Brantivo\\PYM\\";

    Child first(L"PymTest.exe", L"");
    ASSERT_TRUE(first.Started());
    HWND window = WaitForTopWindow(first, L"PYM", 20s);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowText(window), kProductName);
    // The window exists a moment before it is shown; the message loop starts after both.
    EXPECT_TRUE(WaitFor([&] { return Contains(AllLogText(logs, L"qvPYM"), "[INFO] MessageLoop"); }));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(Contains(AllLogText(logs, L"qvPYM"), " - [INFO] start, fork=[0].\r\n"));

    // A second normal copy ends with -1 and restores the first copy's window.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != 0; }));
    {
        Child second(L"PymTest.exe", L"");
        int code = 0;
        ASSERT_TRUE(second.WaitExit(20s, &code));
        EXPECT_EQ(code, -1);
    }
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(window); }));
    EXPECT_TRUE(Contains(AllLogText(logs, L"qvPYM"), "[WARN] Already exist PreInstance."));
    EXPECT_TRUE(first.Running());

    // A fork copy runs beside the normal one, with its own log and a hidden window.
    const std::wstring hostHwnd = std::to_wstring(reinterpret_cast<UINT_PTR>(window));
    Child fork(L"PymTest.exe", L"OnlyForkInstallDependent=1 HostLang=English HostHwnd=" + hostHwnd);
    HWND forkWindow = WaitForTopWindow(fork, L"PYM", 20s);
    ASSERT_NE(forkWindow, nullptr);
    EXPECT_FALSE(IsWindowVisible(forkWindow));
    EXPECT_TRUE(WaitFor([&] { return Contains(AllLogText(logs, L"qvForkPYM"), "[INFO] MessageLoop"); }));
    const std::string forkLog = AllLogText(logs, L"qvForkPYM");
    EXPECT_TRUE(Contains(forkLog, " - [INFO] start, fork=[1].\r\n"));
    char hostLine[64];
    snprintf(hostLine, sizeof(hostLine), "[INFO] set host hwnd=[%x].",
             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)));
    EXPECT_TRUE(Contains(forkLog, hostLine)) << forkLog;

    // A second fork copy ends with -1 and leaves every window as it was.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != 0; }));
    {
        Child secondFork(L"PymTest.exe", L"OnlyForkInstallDependent=1");
        int code = 0;
        ASSERT_TRUE(secondFork.WaitExit(20s, &code));
        EXPECT_EQ(code, -1);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(IsIconic(window));
    EXPECT_FALSE(IsWindowVisible(forkWindow));
    EXPECT_TRUE(Contains(AllLogText(logs, L"qvForkPYM"), "[WARN] Already exist PreInstance."));

    // Closing the windows ends both loops normally.
    PostMessageW(window, WM_CLOSE, 0, 0);
    PostMessageW(forkWindow, WM_CLOSE, 0, 0);
    int code = 99;
    ASSERT_TRUE(first.WaitExit(20s, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(fork.WaitExit(20s, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Contains(AllLogText(logs, L"qvPYM"), "[INFO] MessageLoop end"));
    EXPECT_TRUE(Contains(AllLogText(logs, L"qvPYM"), "[INFO] exit!"));
}

TEST(StartupProgram, HostHwndThatIsNoNumberStaysUnset) {
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    Child fork(L"PymTest.exe", L"OnlyForkInstallDependent=1 HostHwnd=12ab");
    HWND window = WaitForTopWindow(fork, L"PYM", 20s);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    int code = 99;
    ASSERT_TRUE(fork.WaitExit(20s, &code));
    EXPECT_EQ(code, 0);
    const std::string log = AllLogText(temp.Path() + L"Brantivo\\PYM\\", L"qvForkPYM");
    EXPECT_FALSE(Contains(log, "set host hwnd")) << log;
    EXPECT_TRUE(Contains(log, "[WARN] host hwnd=[12ab] is no number, left unset.")) << log;
}

// The test build reads its settings file: pointed at the stand-in, its
// start-up posts the product series there, and its exit shuts the manager
// down before the program ends.
TEST(StartupProgram, TestBuildPostsTheSeriesWhereItsSettingsSay) {
    standin::StandIn server;
    ASSERT_TRUE(server.Ready()) << server.Problem();
    server.Reset();
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    const std::string settings = "{\"webapi.host\":\"" + server.Url("https", "/api") + "\",\"webapi.app_key\":\"" +
                                 webapi_test::kKey + "\",\"webapi.app_secret\":\"" + webapi_test::kSecret +
                                 "\",\"http.ca_bundle\":\"" + ReplaceBackslashes(server.CaBundle()) + "\"}";
    ASSERT_TRUE(WriteFileBytes(temp.Path() + L"settings.json", settings));
    SetEnvironmentVariableW(L"PYM_SETTINGS_FILE", (temp.Path() + L"settings.json").c_str());
    Child program(L"PymTest.exe", L"");
    SetEnvironmentVariableW(L"PYM_SETTINGS_FILE", nullptr);
    HWND window = WaitForTopWindow(program, L"PYM", 20s);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    int code = 99;
    ASSERT_TRUE(program.WaitExit(20s, &code));
    EXPECT_EQ(code, 0);

    std::vector<std::string> paths;
    std::string series;
    for (const standin::SeenRequest& r : server.Requests()) {
        paths.push_back(r.method + " " + r.path);
        if (r.path == "/api/v1/product/series") series = r.body;
    }
    // Start-up's own requests come first; the window's Prepare thread (the
    // retention offer) may follow before the close.
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 2),
              std::vector<std::string>({"POST /api/v3/user/client/token", "POST /api/v1/product/series"}));
    for (size_t i = 2; i < paths.size(); ++i) {
        EXPECT_TRUE(paths[i] == "POST /api/v3/user/client/token" ||
                    paths[i] == "GET /api/v1/product/downloader/recovery")
            << paths[i];
    }
    EXPECT_EQ(series.rfind("{\"product_id\":1021, \"client_sign\":\"{", 0), 0u) << series;
    const std::string log = AllLogText(temp.Path() + L"Brantivo\\PYM\\", L"qvPYM");
    EXPECT_TRUE(Contains(log, "[INFO] post info ok.")) << log;
    EXPECT_TRUE(Contains(log, "[INFO] manager shut down, tasks=[")) << log;
    EXPECT_LT(log.find("[INFO] MessageLoop end"), log.find("[INFO] manager shut down"));
}

// A skin that lacks a control the window needs: the window is not made, the
// run ends with -1 at once (no message loop without a window), logged.
TEST(StartupProgram, AWindowWithoutItsControlsEndsTheRun) {
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    // The program's own skin, with btn_run renamed.
    const HMODULE program = LoadLibraryExW((ProgramFolder() + L"Pym.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    const HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(133), L"ZIPRES");
    ASSERT_NE(found, nullptr);
    const void* zip = LockResource(LoadResource(program, found));
    std::string skin;
    ASSERT_TRUE(uikit::ReadZipEntry(zip, SizeofResource(program, found), "skin.xml", &skin));
    FreeLibrary(program);
    const size_t at = skin.find("name=\"btn_run\"");
    ASSERT_NE(at, std::string::npos);
    skin.replace(at, 14, "name=\"btn_ran\"");
    const std::wstring folder = temp.Path() + L"skins\\";
    ASSERT_TRUE(CreateFolderChain(folder));
    ASSERT_TRUE(WriteFileBytes(folder + L"skin.xml", skin));

    Child probe(L"startup_probe.exe", L"SkinFolder=" + folder);
    int code = 0;
    ASSERT_TRUE(probe.WaitExit(20s, &code));
    EXPECT_EQ(code, -1);
    const std::string log = AllLogText(temp.Path() + L"Brantivo\\PYM\\", L"qvPYM");
    EXPECT_TRUE(Contains(log, "[ERROR] PymWnd, control btn_run missing from the skin!")) << log;
    EXPECT_TRUE(Contains(log, "[ERROR] create PymWnd failed!")) << log;
    EXPECT_FALSE(Contains(log, "MessageLoop")) << log;
    EXPECT_TRUE(Contains(log, "[INFO] manager shut down")) << log;
}

TEST(StartupProgram, RefusalWithoutAdministratorRights) {
    ScratchDir temp;
    TempFolderOverride override(temp.Path());
    const std::wstring logs = temp.Path() + L"Brantivo\\PYM\\";
    const std::string line = " - [ERROR] You must be logged in as administrator when installing this program.\r\n";

    // Normal run: the line, the error box, and -1 once the box is closed.
    {
        Child probe(L"startup_probe.exe", L"");
        ASSERT_TRUE(probe.Started());
        HWND box = WaitForTopWindow(probe, L"#32770", 20s);
        ASSERT_NE(box, nullptr);
        // The dialog exists before its texts are set: wait until it shows.
        EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(box) && !WindowText(box).empty(); }));
        EXPECT_EQ(WindowText(box), L"Error");
        std::wstring text;
        EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
        EXPECT_EQ(text, L"You must be logged in as administrator when installing this program.");
        EXPECT_TRUE(probe.Running());
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        int code = 0;
        ASSERT_TRUE(probe.WaitExit(20s, &code));
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(Contains(AllLogText(logs, L"qvPYM"), line));
        EXPECT_FALSE(Contains(AllLogText(logs, L"qvPYM"), "MessageLoop"));
    }

    // Fork mode: the line and -1, no box.
    {
        Child probe(L"startup_probe.exe", L"OnlyForkInstallDependent=1");
        ASSERT_TRUE(probe.Started());
        bool sawBox = false;
        int code = 0;
        while (!probe.WaitExit(50ms, &code)) {
            if (FindTopWindow(probe.Pid(), L"#32770") != nullptr) {
                sawBox = true;
                break;
            }
        }
        EXPECT_FALSE(sawBox);
        ASSERT_TRUE(probe.WaitExit(20s, &code));
        EXPECT_EQ(code, -1);
        EXPECT_TRUE(Contains(AllLogText(logs, L"qvForkPYM"), line));
    }
}

}  // namespace
