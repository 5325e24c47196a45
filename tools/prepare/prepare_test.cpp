// pym_prepare as a program of its own, against the stand-in: on machines of
// facts (natively and under Wine, one golden output each), on the real
// platform layer under Wine (in the 64-bit and the 32-bit prefix, one golden
// output each), and with inputs it refuses. The stand-in's record shows each
// request of the preparation, in order, with its body or query.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/path.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "services/webapi_test_account.h"
#include "tools/standin/standin_fixture.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

std::wstring ProgramFolder() {
#ifdef _WIN32
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return GetParentFolder(path);
#else
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return Utf8ToWide(self.substr(0, self.rfind('/') + 1));
#endif
}

// The test data, copied beside the build's programs.
std::string Data(const std::string& name) {
#ifdef _WIN32
    return ReadFileBytes(ProgramFolder() + L"..\\testdata\\prepare\\" + Utf8ToWide(name));
#else
    return ReadFileBytes(ProgramFolder() + L"../testdata/prepare/" + Utf8ToWide(name));
#endif
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A text as it stands inside a JSON string.
std::string InJson(const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
}

struct ToolRun {
    int code = -1;
    std::string out;
};

#ifdef _WIN32
ToolRun RunTool(const std::vector<std::string>& args, const std::string& settingsFile) {
    ToolRun run;
    const std::wstring program = ProgramFolder() + L"pym_prepare.exe";
    std::wstring line = testing_support::QuoteArgument(program);
    for (const std::string& arg : args) line += L" " + testing_support::QuoteArgument(Utf8ToWide(arg));
    SetEnvironmentVariableW(L"PYM_SETTINGS_FILE", Utf8ToWide(settingsFile).c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(writeEnd);
    SetEnvironmentVariableW(L"PYM_SETTINGS_FILE", nullptr);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.out.append(buffer, got);
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        run.code = static_cast<int>(code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(readEnd);
    run.out = Replaced(run.out, "\r\n", "\n");
    return run;
}
#else
ToolRun RunTool(const std::vector<std::string>& args, const std::string& settingsFile) {
    ToolRun run;
    std::string command = "PYM_SETTINGS_FILE='" + settingsFile + "' '" + WideToUtf8(ProgramFolder()) + "pym_prepare'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

class PrepareTool : public standin::StandInTest {
protected:
    std::string Base() const { return server.Url("https", ""); }
    std::string Path(const std::string& name) const { return WideToUtf8(dir.Path() + Utf8ToWide(name)); }

    // The settings, the product configuration and the other files the tool
    // reads, written into the scratch folder.
    void WriteInputs(const std::string& brand) {
        nlohmann::json settings = {{"webapi.host", server.Url("https", "/api")},
                                   {"webapi.app_key", webapi_test::kKey},
                                   {"webapi.app_secret", webapi_test::kSecret},
                                   {"prodweb.host", server.Url("https", "")},
                                   {"http.ca_bundle", server.CaBundle()}};
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"settings.json", settings.dump()));
        const std::string product = Replaced(Replaced(Data("product.xml"), "{BASE}", Base()), "{BRAND}", brand);
        ASSERT_FALSE(product.empty());
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"product.xml", product));
        for (const char* name : {"machine64.json", "machine32.json", "run_config.xml"}) {
            ASSERT_TRUE(WriteFileBytes(dir.Path() + Utf8ToWide(name), Data(name)));
        }
    }

    // The output against a golden file whose {BASE} and {TEMP} stand for the
    // stand-in's address and the temporary folder.
    void ExpectGolden(const ToolRun& run, const std::string& golden, const std::string& temp = "") {
        EXPECT_EQ(run.code, 0) << run.out;
        const std::string expected = Replaced(Replaced(Data(golden), "{BASE}", Base()), "{TEMP}", InJson(temp));
        ASSERT_FALSE(expected.empty()) << golden;
        std::string shown = Replaced(run.out, Base(), "{BASE}");
        if (!temp.empty()) shown = Replaced(shown, InJson(temp), "{TEMP}");
        EXPECT_EQ(run.out, expected) << "output, as a golden file would hold it:\n" << shown;
    }

    // The preparation's requests, each as "METHOD path?query" (and its body
    // for a POST), in the order they came.
    std::vector<std::string> Record() const {
        std::vector<std::string> lines;
        for (const standin::SeenRequest& r : server.Requests()) {
            std::string line = r.method + " " + r.path;
            if (!r.query.empty()) line += "?" + r.query;
            if (r.method == "POST") line += " " + r.body;
            lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> ExpectedRecord(const std::string& clientSign, const std::string& platform,
                                            const std::string& package, int64_t size, int seed) const {
        // The identity's braces are its only characters a query encodes.
        const std::string sign = Replaced(Replaced(clientSign, "{", "%7B"), "}", "%7D");
        return {
            std::string("POST /api/v3/user/client/token ") + webapi_test::kTokenBody,
            "POST /api/v1/product/series {\"product_id\":1021, \"client_sign\":\"" + clientSign + "\"}",
            "GET /rt/valid/rest/v2/downloader/runtime/?client_sign=" + sign +
                "&product_id=1021&pym=3.1.4&scene_code=sdx_home&platform=" + platform,
            "GET /api/v1/prodweb/trk?pid=1021&os=Windows",
            std::string("POST /api/v3/user/client/token ") + webapi_test::kTokenBody,
            "GET /api/v1/product/downloader/recovery?version=3.1.4",
            "HEAD /pkg/valid/" + package,
            "HEAD /files?size=" + std::to_string(size) + "&seed=" + std::to_string(seed) + "&name=/" + package,
        };
    }

    ScratchDir dir;
};

TEST_F(PrepareTool, MachineOfFactsResumed64Bit) {
    WriteInputs("Brantivo");
    const ToolRun run = RunTool({"--product", Path("product.xml"), "--run-config", Path("run_config.xml"), "--machine",
                                 Path("machine64.json"), "--window", "0x1A2B"},
                                Path("settings.json"));
    ExpectGolden(run, "prepare_fake64.json");
    EXPECT_EQ(Record(), ExpectedRecord("{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}", "win_x64", "salvadex_setup_x64.exe",
                                       1179648, 12));
}

TEST_F(PrepareTool, MachineOfFacts32Bit) {
    WriteInputs("Brantivo");
    const ToolRun run =
        RunTool({"--product", Path("product.xml"), "--machine", Path("machine32.json"), "--window", "4660"},
                Path("settings.json"));
    ExpectGolden(run, "prepare_fake32.json");
    EXPECT_EQ(Record(),
              ExpectedRecord("{9d41c0e7-25ab-4c3e-8f11-0a6b2e7d5c48G}", "win_x86", "salvadex_setup.exe", 1048576, 11));
}

TEST_F(PrepareTool, ARefusedRuntimeUrlIsNoRequest) {
    WriteInputs("Brantivo");
    // The runtime configuration's host over plain http: the manager does not
    // ask it, and the tool does not list it.
    const std::string plain = Replaced(ReadFileBytes(dir.Path() + L"product.xml"), "<ServerHost>" + Base(),
                                       "<ServerHost>" + server.Url("http", ""));
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"product.xml", plain));
    const ToolRun run =
        RunTool({"--product", Path("product.xml"), "--machine", Path("machine64.json")}, Path("settings.json"));
    ASSERT_EQ(run.code, 0) << run.out;
    const nlohmann::json out = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << run.out;
    EXPECT_FALSE(out["requests"].contains("runtime")) << run.out;
    EXPECT_TRUE(out["requests"].contains("product_series"));
    EXPECT_TRUE(out["requests"].contains("track_id"));
    for (const std::string& line : Record()) EXPECT_EQ(line.find("/rt/"), std::string::npos) << line;
}

TEST_F(PrepareTool, RefusedInputs) {
    WriteInputs("Brantivo");
    EXPECT_EQ(RunTool({"--machine", Path("machine64.json")}, Path("settings.json")).code, 2);
    EXPECT_EQ(RunTool({"--product", Path("product.xml")}, Path("settings.json")).code, 2);
    EXPECT_EQ(
        RunTool({"--product", Path("product.xml"), "--machine", Path("missing.json")}, Path("settings.json")).code, 2);
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"broken.json", "{\"webapi.host\":"));
    EXPECT_EQ(
        RunTool({"--product", Path("product.xml"), "--machine", Path("machine64.json")}, Path("broken.json")).code, 2);
    // Machine facts whose members, or members inside them, have another form.
    const char* wrongForms[] = {"{\"wow64\":\"yes\"}", "{\"drives\":[{\"root\":\"C:\\\\\",\"free\":\"lots\"}]}",
                                "{\"installed_products\":[{\"id\":\"1021\"}]}", "{\"locale\":{\"user\":[]}}"};
    for (const char* facts : wrongForms) {
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"wrong.json", facts));
        EXPECT_EQ(
            RunTool({"--product", Path("product.xml"), "--machine", Path("wrong.json")}, Path("settings.json")).code, 2)
            << facts;
    }
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"bad.xml", "<Product><ProductName>..\\x</ProductName></Product>"));
    const ToolRun refused =
        RunTool({"--product", Path("bad.xml"), "--machine", Path("machine64.json")}, Path("settings.json"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "{\n  \"error\": \"the product configuration does not load\"\n}\n");
    EXPECT_TRUE(server.Requests().empty());  // nothing was asked of the services
}

#ifdef _WIN32
// The real machine of the prefix, made deterministic where it matters: a
// brand of the test's own (so no other test's registry keys or folders are
// touched), its client identity and installed-product record, its download
// folder on C:, and the clipboard.
class RealMachine {
public:
    RealMachine() {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PymPrepare");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\PymPrepare");
        SetText(HKEY_CURRENT_USER, L"Software\\PymPrepare\\PymPrepare Relay Kit", L"ClientSign", kSign);
        SetText(HKEY_LOCAL_MACHINE, L"Software\\PymPrepare\\Salvadex", L"InstallInfo", L"1");
        SetText(HKEY_LOCAL_MACHINE, L"Software\\PymPrepare\\Salvadex", L"InstallPath",
                L"C:\\Apps\\PymPrepare\\Salvadex\\");
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\PymPrepare\\Salvadex", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            const DWORD pid = 1021;
            RegSetValueExW(key, L"PID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
            RegCloseKey(key);
        }
        CreateFolderChain(L"C:\\PymPrepare\\Download\\");
        SetClipboard("SDXKEY-7c2f9a");
    }
    ~RealMachine() {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\PymPrepare");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\PymPrepare");
        std::vector<std::wstring> files;
        EnumFolder(L"C:\\PymPrepare\\Download\\", files, false, false);
        for (const std::wstring& file : files) DeleteFileW(file.c_str());
        RemoveDirectoryW(L"C:\\PymPrepare\\Download");
        RemoveDirectoryW(L"C:\\PymPrepare");
        SetClipboard("");
    }
    static constexpr const wchar_t* kSign = L"{5e8a1f02-7b3c-4d9e-a6f1-2c4b8d0e9f37G}";

private:
    static void SetText(HKEY root, const wchar_t* subkey, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    static void SetClipboard(const std::string& text) {
        if (!OpenClipboard(nullptr)) return;
        EmptyClipboard();
        if (!text.empty()) {
            HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
            char* bytes = static_cast<char*>(GlobalLock(data));
            memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(data);
            if (SetClipboardData(CF_TEXT, data) == nullptr) GlobalFree(data);
        }
        CloseClipboard();
    }
};

BOOL IsWow64Here() {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return wow64;
}

TEST_F(PrepareTool, RealPlatformOfThePrefix) {
    WriteInputs("PymPrepare");
    RealMachine machine;
    // A run configuration of choices, without a download under way.
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"choices.xml",
                               "<config><SelectLang>Deutsch</SelectLang><JoinExp>1</JoinExp></config>"));
    const ToolRun run = RunTool(
        {"--product", Path("product.xml"), "--run-config", Path("choices.xml"), "--system", "--window", "0x2C04"},
        Path("settings.json"));
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    const bool wow64 = IsWow64Here() != 0;
    ExpectGolden(run, wow64 ? "prepare_wine64.json" : "prepare_wine32.json", WideToUtf8(temp));
    EXPECT_EQ(Record(), ExpectedRecord(WideToUtf8(RealMachine::kSign), wow64 ? "win_x64" : "win_x86",
                                       wow64 ? "salvadex_setup_x64.exe" : "salvadex_setup.exe",
                                       wow64 ? 1179648 : 1048576, wow64 ? 12 : 11));
    // The run configuration the tool put in place was read and stays.
    EXPECT_NE(ReadFileBytes(L"C:\\PymPrepare\\Download\\PYM_DOWNTASK_1021.xml").find("Deutsch"), std::string::npos);
}

TEST_F(PrepareTool, MachineOfFactsUnderWindowsGivesTheNativeOutput) {
    WriteInputs("Brantivo");
    const ToolRun run = RunTool({"--product", Path("product.xml"), "--run-config", Path("run_config.xml"), "--machine",
                                 Path("machine64.json"), "--window", "0x1A2B"},
                                Path("settings.json"));
    ExpectGolden(run, "prepare_fake64.json");
}
#endif

}  // namespace
