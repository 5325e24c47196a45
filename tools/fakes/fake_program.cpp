// The fake product (pym_fake_product.exe, the program the fake installer
// installs) and the fake browser (pym_fake_browser.exe): both record how they
// were started and end, or stay for a while when their behaviour asks.
//
// Behaviour (appended as in fake_package.h; every member optional):
//   "record"     record file (default: beside the program, + ".record.jsonl")
//   "exit"       the exit code (default 0)
//   "stayMs"     how long to keep running after recording (default 0), so a
//                test can find the process by its path
//   "quitEvent"  the name of an event the program creates before recording;
//                setting it ends the stay early
//
// The record holds the start facts (fake_record.h) and "program" ("product"
// or "browser"), "args" (the arguments after the program's name, split by
// the usual Windows rule: CommandLineToArgvW), "exitCode" and "stayMs".
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "foundation/dotnet.h"
#include "foundation/text.h"
#include "tools/fakes/fake_package.h"
#include "tools/fakes/fake_record.h"

#ifndef PYM_FAKE_PROGRAM_KIND
#error "PYM_FAKE_PROGRAM_KIND names what the program stands for"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using nlohmann::json;
    json record = fakes::StartFacts();
    record["program"] = PYM_FAKE_PROGRAM_KIND;
    json args = json::array();
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i) args.push_back(fakes::Utf8(argv[i]));
    if (argv) LocalFree(argv);
    record["args"] = args;

    json behaviour;
    std::string error;
    int exitCode = 3;
    DWORD stay = 0;
    HANDLE quit = nullptr;
    if (!ReadFakeBehaviour(GetModulePath(), behaviour, error)) {
        record["error"] = error;
    } else {
        try {
            exitCode = behaviour.value("exit", 0);
            stay = behaviour.value("stayMs", 0u);
            if (behaviour.contains("quitEvent")) {
                const std::wstring name = Utf8ToWideApi(behaviour["quitEvent"].get<std::string>());
                quit = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
                record["quitEvent"] = behaviour["quitEvent"];
            }
        } catch (const std::exception& e) {
            record["error"] = std::string("bad behaviour: ") + e.what();
            exitCode = 3;
            stay = 0;
        }
    }
    record["exitCode"] = exitCode;
    record["stayMs"] = stay;
    fakes::AppendRecord(fakes::BehaviourPath(behaviour, "record", fakes::DefaultRecordPath()), record);
    if (stay > 0) {
        if (quit) {
            WaitForSingleObject(quit, stay);
        } else {
            Sleep(stay);
        }
    }
    if (quit) CloseHandle(quit);
    return exitCode;
}
