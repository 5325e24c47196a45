// pym_driver: the installation end to end without the skinned window, for
// tests and the benchmark. Not a product feature.
//
//   pym_driver.exe [OnlyForkInstallDependent=1 HostLang=.. HostVersion=.. HostHwnd=..]
//
// It starts as the program does (command line, logger, administrator check,
// the manager's product and run configuration, the fork's host values, the
// single instance), then plays the main window with InstallFlow: a hidden
// window of class "PYM" that takes the installers' messages (0x46F progress,
// WM_COPYDATA events) and the window's own (WM_INSTALL_SUCCESS, WM_EXIT_APP,
// WM_CLOSE as the close button), clicks Install once the message loop runs,
// and on the finish page clicks Start; a page that waits for a user (the
// failed page, the first page of a resumed run whose folder is refused) is
// closed at once. The forked copy is this program again.
//
// Settings come from the file PYM_SETTINGS_FILE names (the services, and):
//   driver.product       the product configuration file (UTF-8 XML); without
//                        it the program's resource "XML" 106
//   driver.journal       where every step is recorded, one JSON object a line
//                        (the forked copy writes the same path + ".fork")
//   driver.language      the language to pick from the list
//   driver.install_path  the install folder to choose
//   driver.ext_install   "0": the sibling product's option not selected
//   driver.finish        "close": close the finish page instead of Start
// The exit code is the run's close type (100 when none was set), -1 for a
// start-up failure.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/startup.h"
#include "foundation/lang_mgr.h"
#include "foundation/path.h"
#include "foundation/process.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/system_info.h"
#include "foundation/test_settings.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"
#include "app/install_flow.h"
#include "app/preinstall_checks.h"

namespace {

constexpr UINT kInstallProgress = WM_USER + 111;  // 0x46F, from the installers
constexpr UINT kInstallSuccess = WM_APP + 102;
constexpr UINT kExitApp = 0x81BC;
constexpr UINT kClickInstall = WM_APP + 1;  // the driver's own: the Install click
const wchar_t kWindowClass[] = L"PYM";

// The record of a run: one JSON object a line, appended and flushed at once,
// so a test reads it while the run goes on (and after a kill).
class Journal {
public:
    explicit Journal(const std::wstring& path, bool fork) : m_path(path), m_fork(fork) {}
    void Write(const std::string& what, int id = 0, int64_t a = 0, int64_t b = 0, const std::string& text = "") {
        if (m_path.empty()) return;
        nlohmann::json line;
        line["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        line["tick"] = GetTickCount64();  // the machine's: orders lines of two processes
        line["pid"] = GetCurrentProcessId();
        line["fork"] = m_fork;
        line["what"] = what;
        line["id"] = id;
        line["a"] = a;
        line["b"] = b;
        if (!text.empty()) line["text"] = text;
        const std::string bytes = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::lock_guard<std::mutex> guard(m_lock);
        FILE* file = sys::OpenFile(m_path, "ab");
        if (file == nullptr) return;
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::wstring m_path;
    bool m_fork;
    std::mutex m_lock;
    Clock::time_point m_start = Clock::now();
};

// The hidden window's side of the flow.
class DriverWindow : public FlowWindow {
public:
    DriverWindow(Journal& journal, InstallStats& stats) : m_journal(journal), m_stats(stats) {}
    void SetWindow(HWND window) { m_window = window; }

    void PostInstallSuccess() override { PostMessageW(m_window, kInstallSuccess, 0, 0); }
    void PostExit() override { PostMessageW(m_window, kExitApp, 0, 0); }
    void ShowFailedPage() override {
        m_journal.Write("failed page");
        failedPage = true;
        // Nobody reads the page: it is closed at once.
        m_stats.SetInt("closetype", 9);
        PostExit();
    }
    void ShowFirstPage() override {
        m_journal.Write("first page");
        // Nobody clicks Install again: the first page is closed at once.
        m_stats.SetInt("closetype", 3);
        PostExit();
    }
    int AskUser(const std::string& box) override {
        m_journal.Write("box", 0, 2, 0, box);
        return 2;  // the box closed without its OK
    }
    void ShowDownloadPage() override {}
    void LoadBanner(const std::wstring&) override {}
    void OnPrepared() override {}
    void Pause(int ms) override { Sleep(static_cast<DWORD>(ms)); }
    void RunDiskCleaner(const std::wstring& saveFolder) override { RunDiskCleanUp(saveFolder); }
    bool IsHostWindowAlive(int window) override {
        HWND host = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
        wchar_t name[257] = {};
        return host != nullptr && IsWindow(host) && GetClassNameW(host, name, 256) > 0 &&
               std::wstring(name) == kWindowClass;
    }
    void Note(const std::string& what, int id, int64_t a, int64_t b) override {
        m_journal.Write(what, id, a, b);
        if (what == "prepared" && mgr != nullptr) {
            m_journal.Write("save folder", 0, 0, 0, WideToUtf8Api(mgr->GetSaveFolder()));
            m_journal.Write("run config", 0, 0, 0, WideToUtf8Api(mgr->GetRunConfigPath()));
        }
    }

    PymMgr* mgr = nullptr;

    bool failedPage = false;
    bool finishPage = false;

private:
    Journal& m_journal;
    InstallStats& m_stats;
    HWND m_window = nullptr;
};

struct Driver {
    PymMgr* mgr = nullptr;
    InstallFlow* flow = nullptr;
    DriverWindow* window = nullptr;
    Journal* journal = nullptr;
    bool fork = false;
    bool clickStart = true;
};
Driver g_driver;

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Driver& d = g_driver;
    switch (message) {
        case kInstallProgress:
            if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] receive install progress = %d.", static_cast<int>(wParam));
            d.journal->Write("installer progress", 0, static_cast<int64_t>(wParam));
            break;
        case WM_COPYDATA: {
            const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data == nullptr || data->lpData == nullptr) break;
            // The text ends at its first zero, and never past the byte count.
            const wchar_t* text = static_cast<const wchar_t*>(data->lpData);
            size_t length = 0;
            while (length < data->cbData / sizeof(wchar_t) && text[length] != L'\0') ++length;
            const std::wstring event(text, length);
            InstallStats::Global().AddEvent(event);
            d.journal->Write("installer event", 0, 0, 0, WideToUtf8Api(event));
            return TRUE;
        }
        case kClickInstall:
            d.flow->ClickInstall();
            return 0;
        case kInstallSuccess:
            d.flow->OnInstallSuccess();
            if (!d.fork) {
                d.window->finishPage = true;
                if (d.clickStart) {
                    d.flow->ClickRun();
                } else {
                    // The finish page's close button.
                    d.mgr->OpenJumpAndInstallPages();
                    InstallStats::Global().SetInt("closetype", 4);
                    PostMessageW(window, kExitApp, 0, 0);
                }
            }
            return 0;
        case WM_CLOSE:
            // The close button on the download page: the exit, no close type.
            ShowWindow(window, SW_HIDE);
            PostMessageW(window, kExitApp, 0, 0);
            return 0;
        case kExitApp: {
            // The desktop shortcut goes once the product is installed; a
            // user who leaves before finds the downloader there.
            const std::wstring program = d.mgr->Platform().ProgramPath();
            if (d.window->finishPage) {
                DeleteDesktopShortcut();
            } else if (!d.fork) {
                CreateDesktopShortcut(program.substr(program.find_last_of(L'\\') + 1), FolderOf(program));
            }
            d.flow->Close();
            PostQuitMessage(0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::string ReadAll(const std::wstring& path) {
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

int RunDriver(HINSTANCE instance, const std::wstring& commandLine) {
    CommandLineMap args;
    ParseCommandLine(commandLine, args);
    const bool fork = IsForkMode(args);
    InitLogger(fork ? L"qvForkPYM.log" : L"qvPYM.log");
    g_pSimpleLog->Log(3, "[INFO] start, fork=[%d].", fork ? 1 : 0);
    std::wstring journalPath = Utf8ToWide(settings::Get("driver.journal"));
    if (fork && !journalPath.empty()) journalPath += L".fork";
    Journal journal(journalPath, fork);
    journal.Write("start", 0, 0, 0, WideToUtf8Api(GetCommandLineW()));
    if (!IsUserAdministrator()) {
        journal.Write("not administrator");
        return -1;
    }

    PymMgr& mgr = PymMgr::Global();
    mgr.SetFork(fork);
    const std::wstring productFile = Utf8ToWide(settings::Get("driver.product"));
    if (!(productFile.empty() ? mgr.LoadLocalXml() : mgr.LoadLocalXmlFrom(ReadAll(productFile)))) {
        journal.Write("no product configuration");
        mgr.Shutdown();
        return -1;
    }
    mgr.ReadRunConfig();
    const std::wstring productName = mgr.GetProductConfig().ProductName;
    if (fork) TakeHostValues(mgr, args);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, InstanceSemaphoreName(productName, fork).c_str());
    if (semaphore != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        journal.Write("another instance");
        CloseHandle(semaphore);
        mgr.Shutdown();
        return -1;
    }
    CoInitialize(nullptr);

    LangMgr lang;
    lang.loadLangXML(mgr.GetProductConfig().ProductBrand);
    InstallStats& stats = InstallStats::Global();
    DriverWindow window(journal, stats);
    window.mgr = &mgr;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DriverWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    HWND hwnd = CreateWindowExW(0, kWindowClass, productName.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr,
                                nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        journal.Write("no window");
        mgr.Shutdown();
        return -1;
    }
    window.SetWindow(hwnd);
    mgr.SetMainWindow(reinterpret_cast<uintptr_t>(hwnd));
    journal.Write("window", static_cast<int>(reinterpret_cast<intptr_t>(hwnd)));

    InstallFlow flow(mgr, lang, window, SensorsMgr::Instance(), stats);
    g_driver = {&mgr, &flow, &window, &journal, fork, settings::Get("driver.finish") != "close"};
    mgr.SetNotifyHandler(&flow);
    FlowChoices choices;
    choices.language = Utf8ToWide(settings::Get("driver.language"));
    choices.installPath = Utf8ToWide(settings::Get("driver.install_path"));
    choices.extInstall = settings::Get("driver.ext_install") != "0";
    const bool resume = mgr.IsResume();
    flow.Start(choices);
    if (!fork && !resume) PostMessageW(hwnd, kClickInstall, 0, 0);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    flow.Join();
    DestroyWindow(hwnd);
    CoUninitialize();
    if (semaphore != nullptr) CloseHandle(semaphore);
    // The flow's threads have ended: nothing of it can reach the manager
    // after this.
    mgr.Shutdown();
    journal.Write("shut down", 0, mgr.CallsAfterShutdown());
    const std::string closeType = stats.GetString("closetype");
    g_pSimpleLog->Log(3, "[INFO] exit! closetype=[%s].", closeType.c_str());
    return closeType.empty() ? 100 : atoi(closeType.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    std::string problem;
    if (!test_settings::LoadFromEnvironment(&problem)) return -1;
    return RunDriver(instance, commandLine != nullptr ? commandLine : L"");
}
