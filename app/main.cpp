// Pym.exe, and PymTest.exe (the same program built with PYM_TEST_BUILD): the
// program's entry. The release program takes the built-in settings and
// nothing else; the test build reads the file PYM_SETTINGS_FILE names
// instead, so its tests can point it at the local stand-in, and starts the
// window-state probe.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/startup.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#ifdef PYM_TEST_BUILD
#include "app/reporting_web_view.h"
#include "foundation/path.h"
#include "foundation/test_settings.h"
#include "uikit/probe/probe.h"
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
#ifdef PYM_TEST_BUILD
    test_settings::LoadFromEnvironment();
    // Tests look into the windows and click them through the probe; the
    // forked copy (started with the same environment) answers as
    // "<name>-fork", so the two never share a pipe.
    if (strstr(commandLine != nullptr ? commandLine : "", "OnlyForkInstallDependent=1") != nullptr) {
        wchar_t name[128] = {};
        const DWORD n = GetEnvironmentVariableW(L"PYM_PROBE_NAME", name, 100);
        if (n > 0 && n < 100) SetEnvironmentVariableW(L"PYM_PROBE_NAME", (std::wstring(name) + L"-fork").c_str());
    }
    uikit_probe::StartProbe();
#else
    settings::UseBuiltInSettings();
#endif
    StartupHooks hooks = SystemStartupHooks();
#ifdef PYM_TEST_BUILD
    // A test's product configuration: the file the setting "driver.product"
    // names (UTF-8 XML), else the program's own.
    const std::wstring productFile = Utf8ToWide(settings::Get("driver.product"));
    if (!productFile.empty()) {
        hooks.loadProduct = [productFile](PymMgr& mgr) {
            std::string bytes;
            return ReadWholeFile(productFile, &bytes) && mgr.LoadLocalXmlFrom(bytes);
        };
    }
    // The views fetch their pages and report what came back (no browser
    // control renders under Wine).
    hooks.makeWebView = [](std::function<void(std::function<void()>)> runOnOwner) -> std::unique_ptr<IWebView> {
        return std::make_unique<ReportingWebView>(std::move(runOnOwner));
    };
    // A full drive for the checks before the download: the first
    // "driver.full_drive" checks of the room for package and product say
    // there is none; with "driver.full_drive_package" "1" the package alone
    // never fits either. The manager answers the rest.
    const int fullChecks = atoi(settings::Get("driver.full_drive").c_str());
    const bool packageNeverFits = settings::Get("driver.full_drive_package") == "1";
    if (fullChecks > 0 || packageNeverFits) {
        auto left = std::make_shared<std::atomic<int>>(fullChecks);
        hooks.installSpace = [left, packageNeverFits](PymMgr& mgr, const std::wstring& folder, bool includeInstall) {
            if (!includeInstall && packageNeverFits) return false;
            if (includeInstall && left->fetch_sub(1) > 0) return false;
            return mgr.CheckInstallSpace(folder, includeInstall);
        };
    }
#endif
    return RunPym(instance, MbToWideLocale(commandLine != nullptr ? commandLine : ""), hooks);
}
