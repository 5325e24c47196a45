#include "app/startup.h"

#include <objbase.h>

#include <memory>

#include "app/command_line.h"
#include "app/crash_filter.h"
#include "app/pym_wnd.h"
#include "foundation/path.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "foundation/lang_mgr.h"
#include "installer/pym_mgr.h"
#include "uikit/window.h"

namespace {

const wchar_t kErrorCaption[] = L"Error";
const wchar_t kMainWindowClass[] = L"PYM";
// How long the exit waits for the window's worker threads (a network call, a
// running installer) before the process ends without them.
constexpr DWORD kWorkerJoinMs = 15000;
const wchar_t kNotAdministrator[] = L"You must be logged in as administrator when installing this program.";

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH - 1, buffer);
    std::wstring folder = n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace

void GuardKitWindows() {
    uikit::SetMessageGuard([](LRESULT (*call)(void*), void* context) -> LRESULT {
        return CallGuarded([call, context] { return call(context); });
    });
}

StartupHooks SystemStartupHooks() {
    StartupHooks hooks;
    hooks.isAdministrator = IsUserAdministrator;
    hooks.showErrorBox = [](const std::wstring& text, const std::wstring& caption) {
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
    };
    return hooks;
}

std::wstring LogPathFor(const std::wstring& fileName) {
    const std::wstring temp = TempFolder();
    std::wstring folder = temp + L"Brantivo\\PYM\\";
    if (!CreateFolderChain(folder)) folder = temp;
    return folder + fileName;
}

void InitLogger(const std::wstring& fileName) {
    if (g_pSimpleLog != nullptr) return;
    g_pSimpleLog = new simpleLog(LogPathFor(fileName));
    g_pSimpleLog->DoBackup();
}

bool LoadSkinResources(HINSTANCE instance) {
    // The archive is read in place from the program's resources.
    if (uikit::LoadSkinArchive(instance, 133)) return true;
    g_pSimpleLog->Log(1, "[ERROR] skin archive ZIPRES 133 missing or empty!");
    return false;
}

bool IsUserAdministrator() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    const BOOL ok = CheckTokenMembership(nullptr, administrators, &member);
    FreeSid(administrators);
    return ok && member;
}

void ActivatePreviousInstance(const std::wstring& productName) {
    HWND window = FindWindowW(kMainWindowClass, productName.c_str());
    if (window == nullptr) return;
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(GetLastActivePopup(window));
}

std::wstring InstanceSemaphoreName(const std::wstring& productName, bool fork) {
    return productName + (fork ? L"_pym_fork" : L"_pym");
}

void TakeHostValues(PymMgr& mgr, const CommandLineMap& args) {
    mgr.SetSelectLang(CommandLineValue(args, L"HostLang"));
    mgr.SetHostVersion(CommandLineValue(args, L"HostVersion"));
    const std::wstring hostHwnd = CommandLineValue(args, L"HostHwnd");
    int hwnd = 0;
    if (hostHwnd.empty()) {
        // No host window given: it stays unset.
    } else if (ParseHostHwnd(hostHwnd, &hwnd)) {
        mgr.SetHostHwnd(hwnd);
        g_pSimpleLog->Log(3, "[INFO] set host hwnd=[%x].", static_cast<unsigned>(hwnd));
    } else {
        g_pSimpleLog->Log(2, "[WARN] host hwnd=[%s] is no number, left unset.", WideToAcp(hostHwnd).c_str());
    }
}

int RunPym(HINSTANCE instance, const std::wstring& commandLine, const StartupHooks& hooks) {
    CommandLineMap args;
    ParseCommandLine(commandLine, args);
    const bool fork = IsForkMode(args);

    InitLogger(fork ? L"qvForkPYM.log" : L"qvPYM.log");
    g_pSimpleLog->Log(3, "[INFO] start, fork=[%d].", fork ? 1 : 0);
    InstallCrashFilter(ProgramCrashReporting());
    GuardKitWindows();

    if (!hooks.isAdministrator()) {
        g_pSimpleLog->Log(1, "[ERROR] You must be logged in as administrator when installing this program.");
        if (!fork) hooks.showErrorBox(kNotAdministrator, kErrorCaption);
        return -1;
    }

    PymMgr& mgr = PymMgr::Global();
    mgr.SetFork(fork);
    if (!(hooks.loadProduct ? hooks.loadProduct(mgr) : mgr.LoadLocalXml())) {
        g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml failed!");
        if (!fork) hooks.showErrorBox(L"Load product xml error.", kErrorCaption);
        mgr.Shutdown();
        return -1;
    }
    mgr.ReadRunConfig();
    const std::wstring productName = mgr.GetProductConfig().ProductName;

    if (fork) TakeHostValues(mgr, args);

    LangMgr lang;
    if (!lang.loadLangXML(mgr.GetProductConfig().ProductBrand)) {
        g_pSimpleLog->Log(1, "[ERROR] loadLangXML failed!");
        if (!fork) hooks.showErrorBox(L"Load lang xml error.", kErrorCaption);
        mgr.Shutdown();
        return -1;
    }

    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, InstanceSemaphoreName(productName, fork).c_str());
    if (semaphore == nullptr) {
        g_pSimpleLog->Log(1, "[ERROR] CreateSemaphore failed! err=[%lu]", GetLastError());
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        g_pSimpleLog->Log(2, "[WARN] Already exist PreInstance.");
        if (!fork) ActivatePreviousInstance(productName);
        CloseHandle(semaphore);
        mgr.Shutdown();
        return -1;
    }
    const auto closeSemaphore = [&semaphore] {
        if (semaphore != nullptr) CloseHandle(semaphore);
        semaphore = nullptr;
    };

    // S_FALSE (COM already initialised on this thread) is a success too.
    const HRESULT com = CoInitialize(nullptr);
    if (FAILED(com)) {
        g_pSimpleLog->Log(1, "[ERROR] CoInitialize failed! err=[0x%08lx]", static_cast<unsigned long>(com));
        closeSemaphore();
        mgr.Shutdown();
        return -1;
    }
    g_pSimpleLog->Log(3, "[INFO] CoInitialize result=[0x%08lx].", static_cast<unsigned long>(com));

    uikit::InitKit(instance);
    if (hooks.loadSkins) {
        hooks.loadSkins(instance);
    } else {
        LoadSkinResources(instance);
    }
    std::unique_ptr<PymWnd> window(new PymWnd(instance, lang, mgr));
    if (hooks.installSpace) window->SetInstallSpaceCheck(hooks.installSpace);
    if (hooks.makeWebView) window->SetWebViewFactory(hooks.makeWebView);
    if (!window->CreateMainWindow(productName)) {
        // A window without its skin or one of its controls: nothing to run.
        g_pSimpleLog->Log(1, "[ERROR] create PymWnd failed!");
        mgr.Shutdown();
        window.reset();
        CoUninitialize();
        closeSemaphore();
        return -1;
    }
    const HWND hwnd = window->GetHWND();
    g_pSimpleLog->Log(3, "[INFO] PymWnd handle=[%x]", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hwnd)));
    mgr.SetMainWindow(reinterpret_cast<uintptr_t>(hwnd));
    window->SetIcon(101);
    window->CenterWindow();
    if (fork) {
        window->ShowWindow(false);
    } else {
        window->ShowWindow(true, true);
        SetForegroundWindow(hwnd);
    }

    g_pSimpleLog->Log(3, "[INFO] MessageLoop");
    uikit::MessageLoop();
    g_pSimpleLog->Log(3, "[INFO] MessageLoop end");

    // The exit: the worker threads joined within a limit, the manager shut
    // down (its engine ended and joined, the window's handler detached),
    // then the window destroyed.
    const bool joined = window->JoinWorkers(kWorkerJoinMs);
    mgr.Shutdown();
    if (!joined) {
        // A thread still in a call (the network, an installer) may use what
        // the exit-time destructors would tear down: the process ends here.
        g_pSimpleLog->Log(2, "[WARN] a worker thread still runs, the process ends without it.");
        closeSemaphore();
        g_pSimpleLog->Log(3, "[INFO] exit!");
        TerminateProcess(GetCurrentProcess(), 0);
    }
    window.reset();
    CoUninitialize();
    closeSemaphore();
    g_pSimpleLog->Log(3, "[INFO] exit!");
    return 0;
}
