// Start-up of the program: command line, logger, administrator check, the
// single-instance rule, and the run of the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/command_line.h"
#include "app/pym_wnd_preinstall.h"
#include "app/web_view.h"

class PymMgr;

// What start-up asks of the system, replaceable so tests can take the paths
// that a real machine rarely takes (a user who is no administrator).
struct StartupHooks {
    std::function<bool()> isAdministrator;
    std::function<void(const std::wstring& text, const std::wstring& caption)> showErrorBox;
    // Loads the product configuration; empty: the program's resource.
    std::function<bool(PymMgr& mgr)> loadProduct;
    // Gives the kit its skins; empty: the program's archive (LoadSkinResources).
    std::function<bool(HINSTANCE instance)> loadSkins;
    // Replaces the main window's room check before a download (test builds
    // simulate a full drive); empty: the manager's.
    InstallSpaceCheck installSpace;
    // Makes the banner and licence views instead of the system's browser
    // control (test builds); empty: the browser control.
    WebViewFactory makeWebView;
};
StartupHooks SystemStartupHooks();

// No exception leaves a window procedure of the kit into the system's code:
// each takes the crash path (CallGuarded) instead. After the crash filter.
void GuardKitWindows();

// The whole run on the main thread; 0 after a normal end of the message loop,
// -1 for every start-up failure and for a second copy. The process's
// manager (PymMgr::Global) loads the product and run configurations and is
// shut down before this returns, on every path that created it.
int RunPym(HINSTANCE instance, const std::wstring& commandLine, const StartupHooks& hooks);

// The log path: "Brantivo\PYM\" + fileName under the temporary folder, or the
// temporary folder itself when that folder cannot be created.
std::wstring LogPathFor(const std::wstring& fileName);

// Creates the process-wide logger once and runs its start-up step.
void InitLogger(const std::wstring& fileName);

// Makes the skin archive (resource "ZIPRES" 133) the kit's resource source;
// false (logged) when it is missing or empty.
bool LoadSkinResources(HINSTANCE instance);

// Membership of the calling thread's token in the built-in Administrators group.
bool IsUserAdministrator();

// Brings the running copy's window (class "PYM", title = product name) to the front.
void ActivatePreviousInstance(const std::wstring& productName);

// The single-instance semaphore's name.
std::wstring InstanceSemaphoreName(const std::wstring& productName, bool fork);

// A fork copy's host values from its command line: the host's language and
// version, and its window when the value is a number.
void TakeHostValues(PymMgr& mgr, const CommandLineMap& args);
