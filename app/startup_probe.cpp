// A test program: Pym's start-up as it runs for a user who is no
// administrator. Wine reports every user as an administrator, so the tests
// reach the refusal (its log line, its box and its exit code) through here.
#include <windows.h>

#include "app/startup.h"
#include "foundation/text.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    StartupHooks hooks = SystemStartupHooks();
    hooks.isAdministrator = [] { return false; };
    return RunPym(instance, MbToWideLocale(commandLine != nullptr ? commandLine : ""), hooks);
}
