// The fake installer of the tests: a package of it stands in for the .NET,
// dependent, product and sibling installers the installer manager downloads
// and runs. It reads its command line the way the maker's installers do
// (installer_command_line.h), does what the behaviour appended to its file
// says (fake_package.h) and records what it got and did.
//
// Behaviour (every member optional; "runs" as in fake_package.h):
//   "record"   record file (default: beside the package, + ".record.jsonl")
//   "state"    the run counter's file (default: beside the package, + ".runs")
//   "steps"    in order: {"progress": N} posts message 0x46F with wParam N,
//              {"event": "text"} sends the text with WM_COPYDATA (wide text
//              with its terminating zero, dwData 0, wParam 0; with
//              "terminated": false the byte count leaves the zero out),
//              {"sleepMs": N} pauses; both go to the window of "/PYMWIN="
//              (a hexadecimal handle)
//   "log"      false: no "/LOG=" file (default true)
//   "install"  an object: installs the fake product (below); absent or null:
//              installs nothing
//   "exit"     the exit code (default 0)
//   "delayMs"  how long to wait before exiting, after everything else
//
// "install" members:
//   "brand" (default "Brantivo"), "pid" (default: "/PID="), "name" (default
//   "Product" + pid), "exe" (default name + ".exe"), "folder" (default:
//   "/DIR=", else %ProgramFiles%\brand\name\), "version" (default "1.0.0.0"),
//   "key" (the record's subkey, default name), "info" (InstallInfo, default
//   "1"), "product" (the behaviour given to the installed copy of the fake
//   product), "sibling" (true: also writes the sibling product's record, the
//   full path of the installed program as "InstallName" under "siblingKey",
//   default HKLM "Software\Brantivo\Brantivo Mosaic Hub").
// The installed-product record goes to HKLM "Software\" + brand + "\" + key
// in this 32-bit program's view: "PID" (REG_DWORD), "InstallInfo",
// "Version", "InstallName" (the file name) and "InstallPath" (the folder,
// ending with "\").
//
// With "/HOSTINFOPATH=" it reads that file as UTF-16LE JSON, the way the
// sibling product's installer does, and records what it found.
//
// The record holds the start facts (fake_record.h) and "program"
// ("installer"), "run", "args" (the arguments after the program's name, as
// split), "switches" (upper-cased name to value, null without one), "others",
// "neighbours" (the names of the other files in its own folder, which a
// library planted there would be among), "window", "messages", "log",
// "hostInfo", "installed", "exitCode",
// "delayMs" and, when something went wrong, "error". A package whose
// behaviour cannot be read ends with exit code 3 after recording why.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/registry.h"
#include "foundation/text.h"
#include "tools/fakes/fake_package.h"
#include "tools/fakes/fake_record.h"
#include "tools/fakes/installer_command_line.h"

namespace {

using nlohmann::json;

constexpr int kBrokenPackage = 3;
constexpr UINT kInstallProgressMessage = 0x46F;
constexpr int kProductResource = 201;

std::wstring Wide(const json& text) { return Utf8ToWideApi(text.get<std::string>()); }

std::wstring WithBackslash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// The run this start is, counted in the state file, which is advanced at once
// so that a run that is killed still counts.
int TakeRunNumber(const std::wstring& statePath) {
    int run = 0;
    HANDLE file = CreateFileW(statePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return run;
    char buffer[16] = {};
    DWORD got = 0;
    if (ReadFile(file, buffer, sizeof(buffer) - 1, &got, nullptr)) run = atoi(buffer);
    const std::string next = std::to_string(run + 1);
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    WriteFile(file, next.data(), static_cast<DWORD>(next.size()), &written, nullptr);
    SetEndOfFile(file);
    CloseHandle(file);
    return run;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

json SwitchesRecord(const InstallerArguments& read) {
    json switches = json::object();
    for (const InstallerSwitch& entry : read.switches) {
        switches[fakes::Utf8(entry.name)] = entry.hasValue ? json(fakes::Utf8(entry.value)) : json();
    }
    return switches;
}

std::wstring SwitchValue(const InstallerArguments& read, const wchar_t* name) {
    const InstallerSwitch* entry = FindInstallerSwitch(read, name);
    return entry ? entry->value : std::wstring();
}

HWND FindReportWindow(const InstallerArguments& read, json& record) {
    const InstallerSwitch* entry = FindInstallerSwitch(read, L"PYMWIN");
    if (!entry) return nullptr;
    json window;
    window["text"] = fakes::Utf8(entry->value);
    uint32_t number = 0;
    HWND handle = nullptr;
    if (ParseWindowHandleText(entry->value, number)) {
        handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
        if (!IsWindow(handle)) handle = nullptr;
    }
    window["found"] = handle != nullptr;
    if (handle) {
        wchar_t text[256] = {};
        GetClassNameW(handle, text, 256);
        window["className"] = fakes::Utf8(text);
        text[0] = 0;
        GetWindowTextW(handle, text, 256);
        window["title"] = fakes::Utf8(text);
    }
    record["window"] = window;
    return handle;
}

json RunSteps(const json& steps, HWND window) {
    json done = json::array();
    if (!steps.is_array()) return done;
    for (const json& step : steps) {
        if (step.contains("progress")) {
            const int percent = step["progress"].get<int>();
            const bool posted =
                window && PostMessageW(window, kInstallProgressMessage, static_cast<WPARAM>(percent), 0) != 0;
            done.push_back({{"progress", percent}, {"posted", posted}});
        } else if (step.contains("event")) {
            const std::wstring text = Wide(step["event"]);
            COPYDATASTRUCT data = {};
            const size_t units = text.size() + (step.value("terminated", true) ? 1 : 0);
            data.cbData = static_cast<DWORD>(units * sizeof(wchar_t));
            data.lpData = const_cast<wchar_t*>(text.c_str());
            DWORD_PTR answer = 0;
            const bool delivered =
                window && SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                              10000, &answer) != 0;
            done.push_back({{"event", step["event"]}, {"delivered", delivered}});
        } else if (step.contains("sleepMs")) {
            Sleep(step["sleepMs"].get<DWORD>());
            done.push_back({{"sleepMs", step["sleepMs"]}});
        }
    }
    return done;
}

json WriteLog(const std::wstring& path, const json& values, int run) {
    json log;
    log["path"] = fakes::Utf8(path);
    std::string text = "Pym fake installer\r\nCommand line: " + fakes::Utf8(GetCommandLineW()) +
                       "\r\nRun: " + std::to_string(run) + "\r\nExit code: " + std::to_string(values.value("exit", 0)) +
                       "\r\n";
    log["written"] = WriteBytes(path, text);
    return log;
}

json ReadHostInfo(const std::wstring& path) {
    json info;
    info["path"] = fakes::Utf8(path);
    std::string bytes;
    info["found"] = ReadWholeFile(path, &bytes);
    if (!info["found"]) return info;
    info["bytes"] = bytes.size();
    if (bytes.size() % 2 != 0) {
        info["error"] = "odd byte count: no UTF-16 text";
        return info;
    }
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data(), bytes.size());
    info["bom"] = !text.empty() && text[0] == 0xFEFF;
    if (info["bom"]) text.erase(0, 1);
    info["text"] = fakes::Utf8(text);
    const json values = json::parse(fakes::Utf8(text), nullptr, false);
    if (values.is_object()) {
        info["values"] = values;
    } else {
        info["error"] = "no JSON object";
    }
    return info;
}

bool SetStringValue(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool ProductImage(std::string& image) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kProductResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    image.assign(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
    return true;
}

json Install(const json& install, const InstallerArguments& read) {
    json done;
    const std::wstring brand = Wide(install.value("brand", json("Brantivo")));
    const int pid = install.contains("pid") ? install["pid"].get<int>()
                                            : static_cast<int>(wcstol(SwitchValue(read, L"PID").c_str(), nullptr, 10));
    const std::wstring name = install.contains("name") ? Wide(install["name"]) : L"Product" + std::to_wstring(pid);
    const std::wstring exe = install.contains("exe") ? Wide(install["exe"]) : name + L".exe";
    std::wstring folder = SwitchValue(read, L"DIR");
    if (folder.empty()) {
        wchar_t programFiles[MAX_PATH] = {};
        ExpandEnvironmentStringsW(L"%ProgramFiles%", programFiles, MAX_PATH);
        folder = WithBackslash(programFiles) + brand + L"\\" + name;
    }
    folder = WithBackslash(fakes::BehaviourPath(install, "folder", folder));
    const std::wstring program = folder + exe;
    done["folder"] = fakes::Utf8(folder);
    done["program"] = fakes::Utf8(program);

    std::string image;
    bool written = CreateFolderChain(folder) && ProductImage(image);
    if (written && install.contains("product")) {
        std::string error;
        image = MakeFakePackage(image, install["product"].dump(), 0, error);
        if (image.empty()) done["error"] = error;
    }
    done["programWritten"] = written && !image.empty() && WriteBytes(program, image);

    const std::wstring subkey = L"Software\\" + brand + L"\\" + Wide(install.value("key", json(fakes::Utf8(name))));
    done["registryKey"] = fakes::Utf8(subkey);
    HKEY key = nullptr;
    bool stored = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr) == ERROR_SUCCESS;
    if (stored) {
        const DWORD number = static_cast<DWORD>(pid);
        stored = RegSetValueExW(key, L"PID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)) ==
                 ERROR_SUCCESS;
        stored = SetStringValue(key, L"InstallInfo", Wide(install.value("info", json("1")))) && stored;
        stored = SetStringValue(key, L"Version", Wide(install.value("version", json("1.0.0.0")))) && stored;
        stored = SetStringValue(key, L"InstallName", exe) && stored;
        stored = SetStringValue(key, L"InstallPath", folder) && stored;
        RegCloseKey(key);
    }
    done["registryWritten"] = stored;

    if (install.value("sibling", false)) {
        const std::wstring siblingKey =
            install.contains("siblingKey") ? Wide(install["siblingKey"]) : std::wstring(kSiblingProductKey);
        done["siblingKey"] = fakes::Utf8(siblingKey);
        bool sibling = RegCreateKeyExW(HKEY_LOCAL_MACHINE, siblingKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                       nullptr) == ERROR_SUCCESS;
        if (sibling) {
            sibling = SetStringValue(key, L"InstallName", program);
            RegCloseKey(key);
        }
        done["siblingWritten"] = sibling;
    }
    return done;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring self = GetModulePath();
    json record = fakes::StartFacts();
    record["program"] = "installer";
    json behaviour;
    std::string error;
    const bool readable = ReadFakeBehaviour(self, behaviour, error);
    const std::wstring recordPath = fakes::BehaviourPath(behaviour, "record", fakes::DefaultRecordPath());
    if (!readable) {
        record["error"] = error;
        record["exitCode"] = kBrokenPackage;
        fakes::AppendRecord(recordPath, record);
        return kBrokenPackage;
    }

    const int run = TakeRunNumber(fakes::BehaviourPath(behaviour, "state", self + L".runs"));
    record["run"] = run;
    std::vector<std::wstring> arguments = SplitInstallerCommandLine(GetCommandLineW());
    if (!arguments.empty()) arguments.erase(arguments.begin());
    json args = json::array();
    for (const std::wstring& argument : arguments) args.push_back(fakes::Utf8(argument));
    record["args"] = args;
    const InstallerArguments read = ReadInstallerSwitches(arguments);
    record["switches"] = SwitchesRecord(read);
    json others = json::array();
    for (const std::wstring& other : read.others) others.push_back(fakes::Utf8(other));
    record["others"] = others;
    json neighbours = json::array();
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L".." && folder + name != self) neighbours.push_back(fakes::Utf8(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    record["neighbours"] = neighbours;

    int exitCode = kBrokenPackage;
    DWORD delay = 0;
    try {
        const json values = BehaviourForRun(behaviour, run);
        const HWND window = FindReportWindow(read, record);
        record["messages"] = RunSteps(values.value("steps", json::array()), window);
        const std::wstring logPath = SwitchValue(read, L"LOG");
        if (!logPath.empty() && values.value("log", true)) record["log"] = WriteLog(logPath, values, run);
        if (FindInstallerSwitch(read, L"HOSTINFOPATH")) {
            record["hostInfo"] = ReadHostInfo(SwitchValue(read, L"HOSTINFOPATH"));
        }
        const auto install = values.find("install");
        if (install != values.end() && install->is_object()) record["installed"] = Install(*install, read);
        exitCode = values.value("exit", 0);
        delay = values.value("delayMs", 0u);
    } catch (const std::exception& e) {
        record["error"] = std::string("bad behaviour: ") + e.what();
        exitCode = kBrokenPackage;
    }
    record["exitCode"] = exitCode;
    record["delayMs"] = delay;
    fakes::AppendRecord(recordPath, record);
    Sleep(delay);
    return exitCode;
}
