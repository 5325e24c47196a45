// A test program: Pym's start-up as it runs for a user who is no
// administrator. Wine reports every user as an administrator, so the tests
// reach the refusal (its log line, its box and its exit code) through here.
// With "SkinFolder=FOLDER\" it runs as an administrator with the skins of
// that folder instead of the program's archive (a skin that lacks a control).
#include <windows.h>

#include "app/command_line.h"
#include "app/startup.h"
#include "uikit/resource_source.h"
#include "foundation/text.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    const std::wstring line = MbToWideLocale(commandLine != nullptr ? commandLine : "");
    CommandLineMap args;
    ParseCommandLine(line, args);
    const std::wstring skinFolder = CommandLineValue(args, L"SkinFolder");
    StartupHooks hooks = SystemStartupHooks();
    if (skinFolder.empty()) {
        hooks.isAdministrator = [] { return false; };
    } else {
        hooks.loadSkins = [skinFolder](HINSTANCE) {
            uikit::SetResourceFolder(skinFolder);
            return true;
        };
    }
    return RunPym(instance, line, hooks);
}
