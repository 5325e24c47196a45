// Pym.exe: the program's entry.
#include <windows.h>

#include "app/startup.h"
#include "foundation/text.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    return RunPym(instance, MbToWideLocale(commandLine != nullptr ? commandLine : ""), SystemStartupHooks());
}
