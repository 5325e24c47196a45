// The installation end to end under Wine: pym_driver.exe (the program with
// its window played by the driver) against a stand-in of its own that
// serves fake packages made here, each test in a fresh copy of a prepared
// prefix (tools/driver/e2e-entry.sh): the .NET, dependent and product
// packages downloaded, verified and installed with their lines, the
// installers' messages, the registry record, the run configuration's end,
// the track record and the analytics batches, the product and the pages;
// a wrong MD5 once, an installer that fails once, an optional item that
// fails, the ninth failure, a kill during the product's download and the
// resumed run, a package replaced before its run, the fork, a close during
// the download, and a resumed run whose install folder is refused.
//
// Records of the fakes go to C:\e2e\ in the prefix; the test's own files
// (settings, product configuration, the package set, the driver's journal)
// to PYM_E2E_DIR, which the stand-in sees as its package folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloader/multi_downloader.h"
#include "downloader/range_plan.h"
#include "foundation/digest.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "installer/product_start.h"
#include "services/analytics_test_support.h"
#include "services/webapi_test_account.h"
#include "tools/fakes/fake_browser_setup.h"
#include "tools/fakes/fake_package.h"
#include "tools/standin/standin_client.h"

namespace {

using nlohmann::json;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1024 * 1024;
const wchar_t kRecords[] = L"C:\\e2e\\";
const wchar_t kBrowserFolder[] = L"C:\\Browsers\\";

// The prefix's fixed drives, in capitals.
std::vector<std::wstring> FixedDrives() {
    std::vector<std::wstring> drives;
    GetFixedDrives(drives);
    for (std::wstring& d : drives) d = ToUpper(d);
    return drives;
}

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring Bin(const wchar_t* name) { return GetParentFolder(GetModulePath()) + name; }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }
std::wstring Record(const wchar_t* name) { return std::wstring(kRecords) + name; }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// The events of the analytics batches the stand-in received.
std::vector<json> AnalyticsEvents(const std::vector<standin::SeenRequest>& requests) {
    std::vector<json> events;
    for (const standin::SeenRequest& r : requests) {
        if (r.path != "/sa") continue;
        std::string payload, base64;
        if (!analytics_test::BatchPayload(r.body, &payload) || !analytics_test::PercentDecodeStrict(payload, &base64)) {
            continue;
        }
        const std::string text = analytics_test::Gunzip(Base64Decode(base64));
        const json batch = json::parse(text, nullptr, false);
        if (batch.is_array()) {
            for (const json& e : batch) events.push_back(e);
        }
    }
    return events;
}

// How a run of the driver ended.
struct Outcome {
    bool started = false, killed = false, timedOut = false;
    DWORD exitCode = 0;
};

// A package of the set: its file name, bytes' digest and size.
struct Package {
    std::string md5;
    int64_t size = 0;
};

json Installs(int pid, const char* name, const char* exe, json extra = json::object()) {
    json install = {{"brand", "Brantivo"}, {"pid", pid}, {"name", name}, {"exe", exe}, {"version", "5.6.7.8"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) install[it.key()] = it.value();
    return install;
}

const char kEvent[] = "{\"key\":\"sdx\",\"event\":\"install_begin\",\"time\":\"1700000000\",\"data\":\"ok\"}";

// What a test changes of the standard run. Each installer counts its runs
// in a file of the records: every run starts from a copy in a new folder.
struct Scenario {
    json dotnet = {{"record", "C:\\e2e\\installer.jsonl"}, {"state", "C:\\e2e\\ndp.runs"}};
    json snapshot = {{"record", "C:\\e2e\\installer.jsonl"},
                     {"state", "C:\\e2e\\snapshot.runs"},
                     {"install", Installs(2201, "Brantivo Snapshot", "Snapshot.exe")}};
    json cleaner = {{"record", "C:\\e2e\\installer.jsonl"},
                    {"state", "C:\\e2e\\cleaner.runs"},
                    {"install", Installs(2202, "Brantivo Cleaner", "Cleaner.exe")}};
    json product = {
        {"record", "C:\\e2e\\installer.jsonl"},
        {"state", "C:\\e2e\\salvadex.runs"},
        {"steps", json::array({{{"progress", 10}}, {{"event", kEvent}}, {{"progress", 60}}, {{"progress", 100}}})},
        {"install", Installs(1021, "Salvadex", "Salvadex.exe", {{"product", {{"record", "C:\\e2e\\product.jsonl"}}}})}};
    json sibling = {{"record", "C:\\e2e\\installer.jsonl"},
                    {"state", "C:\\e2e\\mosaichub.runs"},
                    {"install", Installs(10819, "Brantivo Mosaic Hub", "MosaicHub.exe",
                                         {{"sibling", true}, {"product", {{"record", "C:\\e2e\\sibling.jsonl"}}}})}};
    uint64_t productSize = 0;       // padded to this size (0: as made)
    bool productOverHttps = false;  // the runtime's product URL on the https listener
    bool productDigest = true;      // the runtime names the product's MD5 values
    std::string productQuery;       // the product URL's faults and pacing
    bool cleanerServed = true;      // the optional item's package exists
    std::string productArg = "--from pym";
    std::string runtimeVersion = "3.2.1";         // the product's; 9.1.1 and 9.1.2 bring the stand-in's offers
    std::map<std::string, std::string> settings;  // more driver settings
};

// The standard run with the product's download paced (64 MiB, 16 KiB every
// 40 ms), long enough to act during it; the sibling's option not taken.
Scenario SlowProduct() {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.productSize = 64 * kMiB;
    s.productQuery = "chunk=16384&chunk_ms=40";
    return s;
}

class Install : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        work = Env(L"PYM_E2E_DIR");
        ASSERT_FALSE(work.empty()) << "run through tools/driver/e2e-entry.sh";
        set = work + L"packages\\run\\";
        ASSERT_TRUE(CreateFolderChain(set));
        ASSERT_TRUE(CreateFolderChain(kRecords));
        // The download folder and the run configuration the program picks
        // must lie in this test's copy of the prefix: a drive that other
        // tests (or an earlier run) see too would mix their packages, fakes'
        // run counts and run configurations with this one's.
        ASSERT_EQ(FixedDrives(), std::vector<std::wstring>({L"C:\\"}));
        server.Reset();
    }

    std::string Https(const std::string& path) const { return server.Url("https", path); }
    std::string Http(const std::string& path) const { return server.Url("http", path); }
    std::string PackageUrl(const std::string& file, const std::string& query = "") const {
        return Http("/pk/run/files/" + file) + (query.empty() ? "" : "?" + query);
    }

    Package MakePackage(const std::string& file, const json& behaviour, uint64_t padTo = 0) {
        std::string error;
        Package p;
        p.md5 = WriteFakePackageFile(Bin(L"pym_fake_installer.exe"), behaviour.dump(), set + Utf8ToWide(file), padTo,
                                     error);
        EXPECT_EQ(p.md5.size(), 32u) << error;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW((set + Utf8ToWide(file)).c_str(), GetFileExInfoStandard, &data);
        p.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        packages[file] = p;
        return p;
    }

    json Item(const std::string& id, const std::string& name, const std::string& file, const std::string& force,
              const std::string& fork, const std::string& installArg = "") {
        const Package& p = packages[file];
        return {{"ProductID", id},
                {"ProductName", name},
                {"ProductExe", name.substr(name.rfind(' ') + 1) + ".exe"},
                {"Url_Down", PackageUrl(file)},
                {"md5", p.md5},
                {"history_md5_32", ""},
                {"filesize", std::to_string(p.size)},
                {"ForceInstall", force},
                {"ProductArg", ""},
                {"ProductInstallArg", installArg},
                {"ProductInsCmple", ""},
                {"ForkInstall", fork}};
    }

    // The package set, its runtime configuration, the product
    // configuration and the settings of the standard run.
    void Prepare(const Scenario& s) {
        MakePackage("ndp462-web.exe", s.dotnet);
        MakePackage("snapshot_setup.exe", s.snapshot);
        MakePackage("cleaner_setup.exe", s.cleaner);
        if (!s.cleanerServed) DeleteFileW((set + L"cleaner_setup.exe").c_str());
        MakePackage("mosaichub_setup.exe", s.sibling);
        const Package product = MakePackage("salvadex_setup.exe", s.product, s.productSize);
        const std::string pages = Https("/pk/run/pages/");
        json runtime = {{"name", "Salvadex"},
                        {"version", s.runtimeVersion},
                        {"process_name", "Salvadex.exe"},
                        {"install_url", pages + "thanks.html"},
                        {"download_url", s.productOverHttps ? Https("/pk/run/files/salvadex_setup.exe")
                                                            : PackageUrl("salvadex_setup.exe", s.productQuery)},
                        {"oiap_url", pages + "license.html"},
                        {"md5", s.productDigest ? product.md5 : ""},
                        {"history_md5_32", s.productDigest ? "0123456789abcdef0123456789abcdef" : ""},
                        {"filesize", std::to_string(product.size)},
                        {"netfx_minver", "4.6.2"},
                        {"netfxlite_url", PackageUrl("ndp462-web.exe")},
                        {"netfxlite_md5", packages["ndp462-web.exe"].md5},
                        {"languages", "English,Deutsch,Bahasa Indonesia"},
                        {"Url_Jump", pages + "welcome.html"},
                        {"install_error_url", pages + "install-error.html"},
                        {"is_allow_install_admin_path", "1"},
                        {"user_agreement_url", pages + "agreement.html"},
                        {"privacy_agreement_url", pages + "privacy.html"},
                        {"not_support_win32", "0"}};
        json items = json::array({Item("2201", "Brantivo Snapshot", "snapshot_setup.exe", "true", "0", "SNAP-7f3a"),
                                  Item("2202", "Brantivo Cleaner", "cleaner_setup.exe", "false", "0"),
                                  Item("10819", "Brantivo MosaicHub", "mosaichub_setup.exe", "true", "1")});
        ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", json({{"runtime", runtime}, {"items", items}}).dump()));

        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductBrand>Brantivo</ProductBrand>"
            "<ProductName>Salvadex</ProductName><ProductExe>Salvadex.exe</ProductExe><ProductArg>" +
            XmlText(s.productArg) + "</ProductArg><ProductID>1021</ProductID><Channel>web</Channel>" + "<ServerHost>" +
            Https("/pk/run/") + "</ServerHost><Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" +
            XmlText(PackageUrl("salvadex_setup.exe")) + "</Url_Down><Md5>" + product.md5 +
            "</Md5></Downurl><Dotnetminver>4.6.2</Dotnetminver><Installurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl>"
            "<Url_Install>" +
            pages + "local-thanks.html</Url_Install></Installurl><Url_License>" + pages +
            "license.html</Url_License><Languages>English,Deutsch</Languages><InstallTime>240</InstallTime>"
            "<StartupProduct>1021</StartupProduct><SceneCode>sdx_web</SceneCode>"
            "<IsAllowInstallAdminPath>1</IsAllowInstallAdminPath><Dependent></Dependent></Product>";
        ASSERT_TRUE(WriteFileBytes(work + L"product.xml", xml));

        json settings = {{"webapi.host", Https("/api")},
                         {"webapi.app_key", webapi_test::kKey},
                         {"webapi.app_secret", webapi_test::kSecret},
                         {"prodweb.host", Https("")},
                         {"http.ca_bundle", server.CaBundle()},
                         {"analytics.server1", Http("")},
                         {"driver.product", U8(work + L"product.xml")},
                         {"driver.journal", U8(Journal())}};
        for (const auto& entry : s.settings) settings[entry.first] = entry.second;
        ASSERT_TRUE(WriteFileBytes(work + L"settings.json", settings.dump()));
        SetEnvironmentVariableW(L"PYM_SETTINGS_FILE", (work + L"settings.json").c_str());
    }

    std::wstring Journal(bool fork = false) const { return work + L"journal.jsonl" + (fork ? L".fork" : L""); }
    std::vector<json> JournalLines(bool fork = false) const { return ReadFakeRecords(Journal(fork)); }
    std::vector<json> Entries(const std::string& what, bool fork = false) const {
        std::vector<json> out;
        for (const json& line : JournalLines(fork)) {
            if (line.value("what", "") == what) out.push_back(line);
        }
        return out;
    }
    std::string JournalText(bool fork = false) const { return ReadFileBytes(Journal(fork)); }

    // Runs the driver to its end (or until killWhen asks for the kill,
    // polled every 50 ms).
    Outcome RunDriver(const std::function<bool()>& killWhen = nullptr, std::chrono::seconds limit = 180s) {
        return RunProgram(L"pym_driver.exe", L"", killWhen, limit);
    }
    // Runs a program of the build the same way; `step` is polled every 50
    // ms (true: kill it).
    Outcome RunProgram(const wchar_t* name, const std::wstring& arguments, const std::function<bool()>& killWhen,
                       std::chrono::seconds limit) {
        Outcome out;
        const std::wstring program = Bin(name);
        std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return out;
        }
        out.started = true;
        CloseHandle(process.hThread);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
            if (killWhen && killWhen()) {
                out.killed = TerminateProcess(process.hProcess, 137) != 0;
                WaitForSingleObject(process.hProcess, 20000);
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                out.timedOut = true;
                TerminateProcess(process.hProcess, 1);
                WaitForSingleObject(process.hProcess, 20000);
                break;
            }
        }
        GetExitCodeProcess(process.hProcess, &out.exitCode);
        CloseHandle(process.hProcess);
        return out;
    }
    // Runs the driver and clicks the close button on the download page once
    // `bytes` are downloaded (*closed: the click was made).
    Outcome RunClosedWhenDownloaded(int64_t bytes, bool* closed) {
        *closed = false;
        return RunDriver([this, bytes, closed] {
            if (*closed) return false;
            for (const json& e : Entries("progress")) {
                if (e.value("a", int64_t{0}) < bytes) continue;
                HWND window = FindWindowW(L"PYM", L"Salvadex");
                *closed = window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0);
                break;
            }
            return false;
        });
    }
    // Waits for the forked copy's end (its journal's last line).
    bool WaitForFork(std::chrono::seconds limit = 120s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!Entries("shut down", true).empty() || !Entries("another instance", true).empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::vector<json> InstallerRuns(const std::string& package) const {
        std::vector<json> runs;
        for (const json& r : ReadFakeRecords(Record(L"installer.jsonl"))) {
            if (Has(r.value("image", ""), package)) runs.push_back(r);
        }
        return runs;
    }
    std::vector<standin::SeenRequest> RequestsTo(const std::string& part) const {
        std::vector<standin::SeenRequest> out;
        for (const standin::SeenRequest& r : server.Requests()) {
            if (Has(r.target, part)) out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> ReportRemarks() const {
        std::vector<std::string> remarks;
        for (const standin::SeenRequest& r : RequestsTo("/v1/product/logs/report"))
            remarks.push_back(json::parse(r.body, nullptr, false).value("remark", "?"));
        return remarks;
    }
    std::vector<json> TrackRecords() const {
        std::vector<json> records;
        for (const standin::SeenRequest& r : RequestsTo("/pk/run/rest/v2/downloader/track"))
            records.push_back(json::parse(r.body, nullptr, false));
        return records;
    }
    // The text the journal gave when the driver was prepared.
    std::wstring SaveFolder() const {
        const std::vector<json> prepared = Entries("save folder");
        return prepared.empty() ? std::wstring() : Utf8ToWide(prepared.back().value("text", ""));
    }

    standin::StandIn server;
    std::wstring work, set;
    std::map<std::string, Package> packages;
};

// The installer line after the program's path, as the installer got it (the
// path's case as the system gives it).
std::string ParametersOf(const json& run) {
    const std::string line = run.value("commandLine", "");
    const std::string image = run.value("image", "");
    size_t at = ToUpper(line).find(ToUpper(image));
    if (at == std::string::npos) return "?";
    at += image.size();
    if (at < line.size() && line[at] == '"') ++at;
    if (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
}

// The prefix every installation test copies: the build tree (drive P:),
// which every test shares, is no drive the program saves its packages on.
TEST(PreparedPrefix, TheSharedBuildTreeIsNoFixedDrive) {
    EXPECT_EQ(FixedDrives(), std::vector<std::wstring>({L"C:\\"}));
}

// The prefix every installation test copies: the fake browser registered
// as chrome, after the browser lookups were seen in their order on it (a
// fresh prefix no other test writes to).
TEST(PreparedPrefix, RegistersTheFakeBrowser) {
    ASSERT_TRUE(CreateFolderChain(kRecords));
    for (const wchar_t* folder : {L"C:\\Browsers\\Opera\\", L"C:\\Browsers\\Firefox\\"})
        ASSERT_TRUE(CreateFolderChain(folder));
    EXPECT_EQ(GetPreferredBrowser(), L"");
    const std::wstring image = Bin(L"pym_fake_browser.exe");
    const std::wstring opera =
        RegisterFakeBrowser(image, L"opera.exe", L"C:\\Browsers\\Opera\\", Record(L"opera.jsonl"));
    ASSERT_FALSE(opera.empty());
    EXPECT_EQ(GetOperaExe(), opera);  // from its quoted open command
    EXPECT_EQ(GetPreferredBrowser(), opera);
    const std::wstring chrome = RegisterFakeBrowser(image, L"chrome.exe", kBrowserFolder, Record(L"browser.jsonl"));
    ASSERT_FALSE(chrome.empty());
    EXPECT_EQ(GetAppPathExe(L"chrome.exe"), chrome);
    EXPECT_EQ(GetPreferredBrowser(), chrome);  // chrome comes first
    EXPECT_TRUE(UnregisterFakeBrowser(L"opera.exe"));
    EXPECT_EQ(GetOperaExe(), L"");
    // A registration whose file is gone does not count.
    const std::wstring firefox =
        RegisterFakeBrowser(image, L"firefox.exe", L"C:\\Browsers\\Firefox\\", Record(L"firefox.jsonl"));
    ASSERT_TRUE(DeleteFileW(firefox.c_str()));
    EXPECT_EQ(GetAppPathExe(L"firefox.exe"), L"");
    EXPECT_TRUE(UnregisterFakeBrowser(L"firefox.exe"));
    EXPECT_EQ(GetPreferredBrowser(), chrome);
}

// ---------------------------------------------------------------------------

TEST_F(Install, HappyPath) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";  // the sibling product's option not taken (the fork is Fork's)
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();  // the product was started: close type 0

    // Every package ran once, verified, with its line byte for byte.
    const json window = Entries("window").at(0);
    const std::wstring hwnd = IntToHexWString(window.value("id", 0));
    const std::string temp = U8(GetTempDir());
    const std::string folder = "C:\\Program Files (x86)\\Brantivo\\";
    struct Expected {
        const char* package;
        std::string line;
    };
    const Expected expected[] = {
        {"ndp462-web.exe", "/VERYSILENT /NOPAGE "},
        {"snapshot_setup.exe", "/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + temp + "PYM-2201.log\" /PYMWIN=" + U8(hwnd) +
                                   " /PID=2201 /TOKEN_PRODUCTINSTALL_ARG=SNAP-7f3a"},
        {"cleaner_setup.exe",
         "/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + temp + "PYM-2202.log\" /PYMWIN=" + U8(hwnd) + " /PID=2202"},
        {"salvadex_setup.exe", "/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + temp + "PYM-1021.log\" /installpath: \"" +
                                   folder + "Salvadex\\\" /DIR=\"" + folder + "Salvadex\\\" /PYMWIN=" + U8(hwnd) +
                                   " /PID=1021 /SCENE_CODE=sdx_web"},
    };
    const std::vector<json> all = ReadFakeRecords(Record(L"installer.jsonl"));
    ASSERT_EQ(all.size(), 4u) << JournalText();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(Has(all[i].value("image", ""), expected[i].package)) << i;
        EXPECT_EQ(ParametersOf(all[i]), expected[i].line) << expected[i].package;
        EXPECT_EQ(all[i].value("exitCode", -1), 0);
    }
    // The product installer's messages reached the window.
    const json& productRun = all[3];
    EXPECT_TRUE(productRun["window"].value("found", false));
    std::vector<int64_t> percents;
    for (const json& e : Entries("installer progress")) percents.push_back(e.value("a", -1));
    EXPECT_EQ(percents, std::vector<int64_t>({10, 60, 100}));
    ASSERT_EQ(Entries("installer event").size(), 1u);
    EXPECT_EQ(Entries("installer event")[0].value("text", ""), kEvent);

    // The installed product's record, and the run configuration is gone.
    EXPECT_TRUE(HasInstalledProductVersion(L"Brantivo", 1021));
    EXPECT_EQ(GetInstalledProductVersion(L"Brantivo", 1021), L"5.6.7.8");
    EXPECT_EQ(GetInstalledProductPath(L"Brantivo", 1021), Utf8ToWide(folder) + L"Salvadex\\");
    const std::vector<json> runConfig = Entries("run config");
    ASSERT_EQ(runConfig.size(), 1u);
    EXPECT_EQ(GetFileAttributesW(Utf8ToWide(runConfig[0].value("text", "")).c_str()), INVALID_FILE_ATTRIBUTES);

    // The product, started with its argument in its folder; the pages in the
    // browser, each one argument with its query.
    const std::vector<json> product = WaitForFakeRecords(Record(L"product.jsonl"), 1);
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product[0]["args"], json::array({"--from", "pym"}));
    EXPECT_TRUE(EqualsNoCase(Utf8ToWide(product[0].value("image", "")), Utf8ToWide(folder + "Salvadex\\Salvadex.exe")));
    EXPECT_TRUE(EqualsNoCase(Utf8ToWide(product[0].value("cwd", "")), Utf8ToWide(folder + "Salvadex\\")) ||
                EqualsNoCase(Utf8ToWide(product[0].value("cwd", "")), Utf8ToWide(folder + "Salvadex")))
        << product[0].dump();
    const std::vector<json> browser = WaitForFakeRecords(Record(L"browser.jsonl"), 2);
    ASSERT_EQ(browser.size(), 2u);
    const std::string query = "client_sign=";
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(browser[i]["args"].size(), 1u);  // one argument: the page
        const std::string url = browser[i]["args"][0].get<std::string>();
        EXPECT_EQ(url.find(Https(i == 0 ? "/pk/run/pages/welcome.html?" : "/pk/run/pages/thanks.html?")), 0u) << url;
        EXPECT_TRUE(Has(url, "&m_nProductID=1021&installtime=")) << url;
        EXPECT_TRUE(Has(url, "&product_version=4.3.2.1&pym_version=3.1.4.27&scene_code=sdx_web")) << url;
    }

    // The track record and the analytics batches.
    const std::vector<json> tracks = TrackRecords();
    ASSERT_EQ(tracks.size(), 1u);
    const json& t = tracks[0];
    EXPECT_EQ(t.value("product_id", ""), "1021");
    EXPECT_EQ(t.value("closetype", ""), "0");
    EXPECT_EQ(t.value("downstatus", ""), "3");
    EXPECT_EQ(t.value("installstatus", ""), "3");
    EXPECT_EQ(t.value("installcode", ""), "0");
    EXPECT_EQ(t.value("prodcutver", ""), "4.3.2.1");
    EXPECT_EQ(t.value("xmlprodcutver", ""), "3.2.1");
    EXPECT_EQ(t.value("packagesize", ""), std::to_string(packages["salvadex_setup.exe"].size));
    EXPECT_EQ(t.value("selectlang", ""), "ENG");
    EXPECT_EQ(t.value("prodstartcode", "").size() > 0, true);
    EXPECT_TRUE(Has(t.value("remark2", ""), "{\"sdx\":\"install_begin,1700000000,ok\"}")) << t.dump();
    std::map<std::string, int> events;
    for (const json& e : AnalyticsEvents(server.Requests())) {
        const std::string name = e.value("event", "");
        const json& p = e["properties"];
        ++events[name + (p.contains("state") ? ":" + p.value("state", "") + ":" + p.value("type", "") : "")];
    }
    EXPECT_EQ(events["downloader_download:begin:product"], 1);
    EXPECT_EQ(events["downloader_download:finish:product"], 1);
    EXPECT_EQ(events["downloader_install:begin:product"], 1);
    EXPECT_EQ(events["downloader_install:finish:product"], 1);
    EXPECT_EQ(events["downloader_install:finish:donet"], 1);
    EXPECT_GE(events["downloader_web"], 1);
    EXPECT_TRUE(ReportRemarks().empty());
    EXPECT_EQ(Entries("shut down").at(0).value("a", -1), 0);  // nothing reached the manager afterwards
}

TEST_F(Install, WrongMd5Once) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    // The first body carrying the product's middle byte brings it changed:
    // the download's MD5 is wrong once.
    s.productSize = 4 * kMiB;
    s.productQuery = "corrupt_at=" + std::to_string(2 * kMiB) + "&corrupt_times=1";
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    // The engine's next attempt checked the MD5 again and got it right: the
    // one installer run was of the right package, and the window heard of no
    // failure.
    const std::vector<json> product = InstallerRuns("salvadex_setup.exe");
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product[0].value("exitCode", -1), 0);
    EXPECT_TRUE(Entries("retry").empty());
    EXPECT_EQ(Entries("finished").size(), 4u);
    for (const json& e : Entries("finished")) EXPECT_EQ(e.value("a", -1), 0);
    // Both digests the engine computed are on the record, and the match.
    const std::string remarks = TrackRecords().at(0).value("remark1", "");
    size_t digests = 0;
    for (size_t at = remarks.find("\"filemd5_1021\":"); at != std::string::npos;
         at = remarks.find("\"filemd5_1021\":", at + 1)) {
        ++digests;
    }
    EXPECT_EQ(digests, 2u) << remarks;
    EXPECT_TRUE(Has(ToUpper(remarks), ToUpper("\"filemd5_1021\":\"" + packages["salvadex_setup.exe"].md5 + "\"")))
        << remarks;
    EXPECT_TRUE(Has(remarks, "\"matchmd5_1021\":1")) << remarks;
    // The untrusted file was fetched whole again.
    EXPECT_GE(server.BodyBytesSent(), static_cast<uint64_t>(2 * packages["salvadex_setup.exe"].size));
}

TEST_F(Install, InstallerExits5Then0) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.product["runs"] = json::array({{{"exit", 5}}});
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    const std::vector<json> product = InstallerRuns("salvadex_setup.exe");
    ASSERT_EQ(product.size(), 2u);
    EXPECT_EQ(product[0].value("exitCode", -1), 5);
    EXPECT_EQ(product[1].value("exitCode", -1), 0);
    ASSERT_EQ(Entries("retry").size(), 1u);
    EXPECT_EQ(Entries("retry")[0].value("id", 0), 1021);
    // The MD5-confirmed package stayed and was run again, not fetched again.
    size_t downloads = 0;
    for (const json& e : Entries("finished")) downloads += e.value("id", 0) == 1021 ? 1 : 0;
    EXPECT_EQ(downloads, 1u);
    // The first install error uploaded the logs with the installer's own.
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=5"}));
    bool installerLog = false;
    for (const standin::SeenRequest& r : RequestsTo("/v1/product/downloader/upload-log-file"))
        for (const standin::SeenPart& part : r.parts) installerLog = installerLog || part.filename == "PYM-1021.log";
    EXPECT_TRUE(installerLog);
    EXPECT_TRUE(HasInstalledProductVersion(L"Brantivo", 1021));
}

TEST_F(Install, OptionalDependentFails) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.cleanerServed = false;  // its URL answers 404
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    EXPECT_TRUE(InstallerRuns("cleaner_setup.exe").empty());
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);
    EXPECT_TRUE(Entries("retry").empty());
    EXPECT_TRUE(ReportRemarks().empty());  // an optional item's failure is none
    for (const json& e : Entries("finished")) EXPECT_EQ(e.value("a", -1), 0);
    EXPECT_EQ(Entries("install success").size(), 1u);
    const json track = TrackRecords().at(0);
    EXPECT_EQ(track.value("installstatus", ""), "3");
}

TEST_F(Install, NinthFailureExhaustsTheBudget) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.product["exit"] = 3;
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 9u) << JournalText();  // the failed page, closed
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 9u);
    EXPECT_EQ(Entries("retry").size(), 8u);
    EXPECT_EQ(Entries("failed page").size(), 1u);
    EXPECT_TRUE(Entries("install success").empty());
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=3"}));
    EXPECT_TRUE(ReadFakeRecords(Record(L"product.jsonl")).empty());
    const json track = TrackRecords().at(0);
    EXPECT_EQ(track.value("closetype", ""), "9");
    EXPECT_EQ(track.value("installstatus", ""), "2");
    EXPECT_EQ(track.value("installcode", ""), "3");
}

// What a kill may cost beyond the partial file's last cache table (as the
// engine's own kill tests bound it): the progress since the table was due,
// one poll's progress, the transfers' buffers and the sockets' share.
int64_t LossBound(int64_t pollStep, size_t resumedRanges) {
    const int64_t connections = std::max<int64_t>(ns_ZEB::kDefaultConnections, static_cast<int64_t>(resumedRanges));
    return ns_ZEB::kCheckpointBytes + pollStep + connections * ns_ZEB::kDefaultTransferBuffer + 4 * kMiB;
}

int64_t PendingBytes(const std::map<int64_t, int64_t>& pending) {
    int64_t n = 0;
    for (const auto& range : pending) n += range.second - range.first + 1;
    return n;
}

TEST_F(Install, KillAndRestart) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.productSize = 64 * kMiB;
    // Four connections at once (a server's cap; the others get 503 and wait
    // for one), each some 3 MB/s: ranges end one after another, so a cache
    // table keeps part of the file while seconds of download remain.
    s.productQuery = "max_conn=4&chunk=65536&chunk_ms=20";
    Prepare(s);
    const int64_t size = packages["salvadex_setup.exe"].size;
    int64_t others = 0;
    for (const auto& p : packages) others += p.first == "salvadex_setup.exe" ? 0 : p.second.size;

    // First run: killed once the partial file's cache table keeps part of
    // the product.
    std::wstring partial;
    std::map<int64_t, int64_t> pending;
    const Outcome first = RunDriver([&] {
        if (partial.empty() && !SaveFolder().empty()) partial = SaveFolder() + L"salvadex_setup.exe.~P2S";
        pending.clear();
        return !partial.empty() && ns_ZEB::CMultiDownloader::ReadCacheInfo(partial, size, &pending) &&
               !pending.empty() && PendingBytes(pending) < size;
    });
    ASSERT_TRUE(first.killed) << JournalText();
    int64_t step = 0, last = 0;
    for (const json& e : Entries("progress")) {
        step = std::max(step, e.value("a", int64_t{0}) - last);
        last = e.value("a", int64_t{0});
    }
    std::this_thread::sleep_for(1500ms);  // the killed connections settle
    const int64_t servedFirst = static_cast<int64_t>(server.BodyBytesSent());
    ASSERT_TRUE(ns_ZEB::CMultiDownloader::ReadCacheInfo(partial, size, &pending));
    const int64_t pendingFirst = PendingBytes(pending);
    const size_t resumedRanges = pending.size();
    EXPECT_LT(pendingFirst, size);
    EXPECT_TRUE(Entries("install success").empty());

    // Second run: the run configuration resumes from the partial file.
    DeleteFileW(Journal().c_str());
    server.Reset();
    const Outcome second = RunDriver();
    ASSERT_FALSE(second.timedOut) << JournalText();
    EXPECT_EQ(second.exitCode, 0u) << JournalText();
    std::this_thread::sleep_for(500ms);
    const int64_t servedSecond = static_cast<int64_t>(server.BodyBytesSent());
    // The packages already on disk were not fetched again; of the product,
    // only what the table listed (and what a split range sends past its
    // new end).
    EXPECT_LE(servedSecond, pendingFirst + 4 * kMiB + 1 * kMiB) << "pending " << pendingFirst;
    const int64_t lostFirst = servedFirst - others - (size - pendingFirst);
    EXPECT_LE(lostFirst, LossBound(step, 0));
    const int64_t lostSecond = servedSecond - pendingFirst;
    EXPECT_LE(lostSecond, LossBound(step, resumedRanges));
    printf(
        "product %lld: served %lld then %lld; pending after the kill %lld in %zu ranges; fetched again %lld "
        "(bound %lld)\n",
        static_cast<long long>(size), static_cast<long long>(servedFirst), static_cast<long long>(servedSecond),
        static_cast<long long>(pendingFirst), resumedRanges, static_cast<long long>(lostFirst + lostSecond),
        static_cast<long long>(LossBound(step, resumedRanges)));
    EXPECT_EQ(GetFileAttributesW(partial.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);
    EXPECT_TRUE(HasInstalledProductVersion(L"Brantivo", 1021));
    const json track = TrackRecords().at(0);
    EXPECT_EQ(track.value("resumedown", ""), "1");
}

TEST_F(Install, ReplacedPackageIsRefused) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    // The forced item's installer takes a while: the product's package,
    // downloaded and verified by then, waits for its turn.
    s.snapshot["delayMs"] = 4000;
    Prepare(s);
    std::string evil;
    {
        std::string error;
        const std::wstring other = work + L"other.exe";
        ASSERT_EQ(WriteFakePackageFile(Bin(L"pym_fake_installer.exe"),
                                       json({{"record", "C:\\e2e\\replaced.jsonl"}}).dump(), other, 0, error)
                      .size(),
                  32u);
        evil = ReadFileBytes(other);
    }
    bool replaced = false;
    const Outcome run = RunDriver([&] {
        if (replaced) return false;
        for (const json& e : Entries("finished")) {
            if (e.value("id", 0) != 1021 || e.value("a", -1) != 0) continue;
            replaced = WriteFileBytes(SaveFolder() + L"salvadex_setup.exe", evil);
        }
        return false;
    });
    ASSERT_TRUE(replaced) << JournalText();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    // The replaced file never ran; the refusal was an install failure, the
    // retry fetched the package again and ran that.
    EXPECT_TRUE(ReadFakeRecords(Record(L"replaced.jsonl")).empty());
    std::vector<int64_t> codes;
    for (const json& e : Entries("install")) {
        if (e.value("id", 0) == 1021) codes.push_back(e.value("a", int64_t{0}));
    }
    EXPECT_EQ(codes, std::vector<int64_t>({-2, 0}));
    EXPECT_EQ(ReportRemarks(), std::vector<std::string>({"install err=-2"}));
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);
    EXPECT_TRUE(HasInstalledProductVersion(L"Brantivo", 1021));
}

TEST_F(Install, Fork) {
    Scenario s;
    s.settings["driver.language"] = "Bahasa Indonesia";
    s.productArg = "";  // the product opened through the shell's own process
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    ASSERT_TRUE(WaitForFork()) << JournalText(true);
    // Exactly one hidden copy, started once every download had finished,
    // with the host's values whole.
    const std::vector<json> starts = Entries("start", true);
    ASSERT_EQ(starts.size(), 1u) << JournalText(true);
    const std::string line = starts[0].value("text", "");
    EXPECT_EQ(line, "\"" + U8(Bin(L"pym_driver.exe")) +
                        "\" OnlyForkInstallDependent=1 HostLang=\"Bahasa Indonesia\" HostVersion=4.3.2.1 HostHwnd=" +
                        std::to_string(Entries("window").at(0).value("id", 0)));
    int64_t lastFinished = 0;
    for (const json& e : Entries("finished")) lastFinished = std::max(lastFinished, e.value("tick", int64_t{0}));
    EXPECT_GE(starts[0].value("tick", int64_t{0}), lastFinished);
    // The copy installed the sibling alone, which read the host-info file.
    const std::vector<json> sibling = InstallerRuns("mosaichub_setup.exe");
    ASSERT_EQ(sibling.size(), 1u);
    const json& info = sibling[0]["hostInfo"];
    EXPECT_TRUE(info.value("found", false)) << sibling[0].dump();
    EXPECT_EQ(info["values"].value("selectlang", ""), "Bahasa Indonesia");
    EXPECT_EQ(info["values"].value("prodcutver", ""), "4.3.2.1");
    EXPECT_EQ(info["values"].value("pymversion", ""), "3.1.4.27");
    EXPECT_EQ(info["values"].value("product_id", ""), "1021");
    EXPECT_TRUE(Has(ParametersOf(sibling[0]), " /LANG=INA ")) << ParametersOf(sibling[0]);
    EXPECT_TRUE(Has(ParametersOf(sibling[0]), " /NOTRUN /HOSTINFOPATH=\"")) << ParametersOf(sibling[0]);
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);  // the host's, not the copy's
    // While the host's window was there the copy left the sibling's start to
    // it; once it was gone, the copy started the sibling.
    const std::vector<json> host = Entries("host window", true);
    ASSERT_EQ(host.size(), 1u);
    const std::vector<json> started = WaitForFakeRecords(Record(L"sibling.jsonl"), host[0].value("a", 0) == 1 ? 0 : 1);
    if (host[0].value("a", 0) == 0) {
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0]["args"], json::array({"-startmodel:floatmode"}));
    } else {
        EXPECT_TRUE(started.empty());
    }
    EXPECT_EQ(Entries("shut down", true).at(0).value("a", -1), 0);
    // The host started the product through explorer.exe, its path one
    // argument.
    const std::vector<json> product = WaitForFakeRecords(Record(L"product.jsonl"), 1);
    ASSERT_EQ(product.size(), 1u);
    EXPECT_TRUE(Has(product[0].value("image", ""), "\\Brantivo\\Salvadex\\Salvadex.exe")) << product[0].dump();
    EXPECT_EQ(product[0]["args"], json::array());
}

TEST_F(Install, CloseDuringDownload) {
    Prepare(SlowProduct());
    bool closed = false;
    const Outcome run = RunClosedWhenDownloaded(8 * kMiB, &closed);
    ASSERT_TRUE(closed) << JournalText();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 100u) << JournalText();  // no close type on the download page
    // No failure told, no log uploaded, nothing of the manager after its
    // shutdown, nothing fetched once the program had gone.
    for (const json& e : Entries("finished")) EXPECT_EQ(e.value("a", -1), 0) << e.dump();
    EXPECT_TRUE(Entries("failed page").empty());
    EXPECT_TRUE(Entries("retry").empty());
    EXPECT_TRUE(ReportRemarks().empty());
    EXPECT_TRUE(RequestsTo("/v1/product/downloader/upload-log-file").empty());
    const std::vector<json> lines = JournalLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("what", ""), "shut down");
    EXPECT_EQ(lines.back().value("a", -1), 0);
    EXPECT_EQ(TrackRecords().size(), 1u);
    const auto programsRequests = [this] {
        size_t n = 0;
        for (const standin::SeenRequest& r : server.Requests()) n += r.path.compare(0, 3, "/__") == 0 ? 0 : 1;
        return n;
    };
    const size_t requests = programsRequests();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(programsRequests(), requests);
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    // The next start resumes: the run configuration is still there.
    const std::vector<json> runConfig = Entries("run config");
    ASSERT_EQ(runConfig.size(), 1u);
    EXPECT_NE(GetFileAttributesW(Utf8ToWide(runConfig[0].value("text", "")).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Install, ResumeWithRefusedFolder) {
    Prepare(SlowProduct());
    // A first run closed during the download leaves its run configuration,
    // with the install folder under Program Files.
    bool closed = false;
    const Outcome first = RunClosedWhenDownloaded(4 * kMiB, &closed);
    ASSERT_TRUE(closed) << JournalText();
    ASSERT_FALSE(first.timedOut) << JournalText();
    const std::vector<json> runConfig = Entries("run config");
    ASSERT_EQ(runConfig.size(), 1u);
    const std::wstring runConfigPath = Utf8ToWide(runConfig[0].value("text", ""));
    ASSERT_TRUE(Has(ReadFileBytes(runConfigPath), "<InstallPath>C:\\Program Files")) << ReadFileBytes(runConfigPath);

    // The server now refuses the system's folders: the resumed run's folder
    // check fails, and with nobody on the first page the run ends.
    json runtime = json::parse(ReadFileBytes(set + L"runtime.json"));
    runtime["runtime"]["is_allow_install_admin_path"] = "0";
    ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", runtime.dump()));
    DeleteFileW(Journal().c_str());
    server.Reset();
    const Outcome second = RunDriver(nullptr, 120s);
    ASSERT_FALSE(second.timedOut) << JournalText();
    EXPECT_EQ(second.exitCode, 3u) << JournalText();  // the first page, closed
    EXPECT_EQ(Entries("first page").size(), 1u);
    EXPECT_EQ(GetFileAttributesW(runConfigPath.c_str()), INVALID_FILE_ATTRIBUTES);  // no resume next time
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    ASSERT_EQ(TrackRecords().size(), 1u);
    EXPECT_EQ(TrackRecords()[0].value("closetype", ""), "3");
    EXPECT_EQ(TrackRecords()[0].value("resumedown", ""), "1");
}

TEST_F(Install, NoDigestOverHttps) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.productOverHttps = true;
    s.productDigest = false;
    Prepare(s);
    // A library planted in the save folder once it is known, as any user
    // may in a shared folder.
    bool planted = false;
    const Outcome run = RunDriver([&] {
        if (!planted && !SaveFolder().empty()) planted = WriteFileBytes(SaveFolder() + L"version.dll", "planted");
        return false;
    });
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 0u) << JournalText();
    ASSERT_TRUE(planted);
    // Fetched with the certificate checked, run by the digest of what was
    // placed, from a folder of its own where nothing else lies.
    const std::vector<json> product = InstallerRuns("salvadex_setup.exe");
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ(product[0].value("exitCode", -1), 0);
    EXPECT_EQ(product[0]["neighbours"], json::array()) << product[0].dump();
    const std::wstring image = Utf8ToWide(product[0].value("image", ""));
    EXPECT_FALSE(EqualsNoCase(image.substr(0, SaveFolder().size()), SaveFolder())) << product[0].dump();
    EXPECT_TRUE(Has(ToUpper(product[0].value("image", "")), "\\TEMP\\PYMRUN_")) << product[0].dump();
    for (const json& r : ReadFakeRecords(Record(L"installer.jsonl")))
        EXPECT_EQ(r["neighbours"], json::array()) << r.dump();
    EXPECT_TRUE(Entries("retry").empty());
    EXPECT_TRUE(HasInstalledProductVersion(L"Brantivo", 1021));
    EXPECT_FALSE(RequestsTo("/pk/run/files/salvadex_setup.exe").empty());
}

TEST_F(Install, NoDigestOverHttp) {
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.productDigest = false;
    Prepare(s);
    const Outcome run = RunDriver();
    ASSERT_FALSE(run.timedOut) << JournalText();
    EXPECT_EQ(run.exitCode, 9u) << JournalText();  // the failed page at once
    // Refused once, final: no retry, nothing fetched or run of the product.
    std::vector<int64_t> results;
    for (const json& e : Entries("finished")) {
        if (e.value("id", 0) == 1021) results.push_back(e.value("a", int64_t{0}));
    }
    EXPECT_EQ(results, std::vector<int64_t>({21}));
    EXPECT_TRUE(Entries("retry").empty());
    EXPECT_EQ(Entries("failed page").size(), 1u);
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    // Only the preparation's size probe asked for it; nothing downloaded it.
    for (const standin::SeenRequest& r : RequestsTo("/pk/run/files/salvadex_setup.exe"))
        EXPECT_NE(r.method, "GET") << r.target;
    EXPECT_FALSE(HasInstalledProductVersion(L"Brantivo", 1021));
}

// ---------------------------------------------------------------------------
// The benchmark (bench/install_run.sh; not run by ctest): the headless
// installation against the same files fetched one after the other by
// pym_fetch and their installers run one after the other, in each round.

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---------------------------------------------------------------------------
// The skinned window: PymTest.exe (the program with its window-state probe)
// against the same stand-in, driven through the probe as a user would (the
// pointer at the controls): the finish page's Start, the close button of the
// first and the failed page, the tray's Exit during the download, a plain
// close, and a second copy started meanwhile. Each ends with exactly one
// statistics record of the right close type (none when the Install button
// was never clicked), the analytics flushed, and the process gone.

// One command of the probe of the copy named `name` (uikit/probe/probe.h);
// empty when nobody answers.
std::string Probe(const std::string& command, const wchar_t* name = L"e2e") {
    const std::wstring pipe = std::wstring(L"\\\\.\\pipe\\pym_probe_") + name;
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_PIPE_BUSY) {
                WaitNamedPipeW(pipe.c_str(), 500);
            } else {
                Sleep(100);
            }
            continue;
        }
        const std::string line = command + "\n";
        DWORD n = 0;
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
        std::string answer;
        char buffer[4096];
        while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0) answer.append(buffer, n);
        CloseHandle(h);
        return answer;
    }
    return std::string();
}

// The main window as the probe saw it: each control's state by name.
struct WindowView {
    bool found = false, visible = false;
    std::map<std::string, json> controls;
    bool Shown(const std::string& name) const {
        const auto c = controls.find(name);
        return c != controls.end() && c->second.value("shown", false);
    }
    bool Selected(const std::string& name) const {
        const auto c = controls.find(name);
        return c != controls.end() && c->second.value("selected", false);
    }
    std::string Text(const std::string& name) const {
        const auto c = controls.find(name);
        return c != controls.end() ? c->second.value("text", "") : "";
    }
};

// Types `text` into the native edit child of `window` (the kit shows it
// while an edit has the focus); false when none showed within 5 seconds.
bool TypeInto(HWND window, const std::wstring& text) {
    HWND edit = nullptr;
    for (int i = 0; i < 50 && edit == nullptr; ++i) {
        edit = FindWindowExW(window, nullptr, L"EDIT", nullptr);
        if (edit == nullptr) Sleep(100);
    }
    if (edit == nullptr) return false;
    for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 0);
    return true;
}

WindowView MainWindowView() {
    WindowView view;
    const json dump = json::parse(Probe("dump"), nullptr, false);
    if (!dump.is_object()) return view;
    for (const json& w : dump.value("windows", json::array())) {
        if (w.value("class", "") != "PYM") continue;
        view.found = true;
        view.visible = w.value("visible", false);
        for (const json& c : w.value("controls", json::array())) view.controls[c.value("name", "")] = c;
    }
    return view;
}

// What a test does with the window while it runs, one step at a time: each
// step waits for its page (a control shown), then acts.
struct WindowStep {
    std::string waitShown;                 // the control that tells the page
    std::function<void(WindowView&)> act;  // then this, once
    std::function<bool()> when = nullptr;  // and, when given, this holds too
};

// The standard run with the stand-in's retention offer of that product
// version: "9.1.1" the product's value (type 1), "9.1.2" free member
// benefits (type 2).
Scenario WithOffer(const char* productVersion) {
    Scenario s;
    s.runtimeVersion = productVersion;
    return s;
}

class WindowRun : public Install {
protected:
    // Runs PymTest.exe through the steps; the outcome and whether every step ran.
    Outcome RunWindow(std::vector<WindowStep> steps, bool* allSteps, std::chrono::seconds limit = 180s) {
        SetEnvironmentVariableW(L"PYM_PROBE_NAME", L"e2e");
        size_t next = 0;
        auto lastLook = std::chrono::steady_clock::now() - 1s;
        const Outcome out = RunProgram(
            L"PymTest.exe", L"",
            [&] {
                if (next >= steps.size()) return false;
                if (std::chrono::steady_clock::now() - lastLook < 300ms) return false;
                lastLook = std::chrono::steady_clock::now();
                WindowView view = MainWindowView();
                if (!view.found || !view.Shown(steps[next].waitShown)) return false;
                if (steps[next].when && !steps[next].when()) return false;
                pages.push_back(steps[next].waitShown);
                steps[next].act(view);
                ++next;
                return false;
            },
            limit);
        SetEnvironmentVariableW(L"PYM_PROBE_NAME", nullptr);
        *allSteps = next == steps.size();
        return out;
    }
    static void Click(const std::string& control) { Probe("click PYM " + control); }
    // Agree and install once the first page shows what Prepare found (the
    // step waits for the sibling product's offer); the offer left out (the
    // fork is the driver's Fork test).
    static void AgreeAndInstall(WindowView& view) {
        if (view.Selected("cbx_ext_install")) Click("cbx_ext_install");
        Click("cbx_agree");
        Click("btn_install");
    }
    std::string LogText() const {
        std::string text;
        WIN32_FIND_DATAW found;
        const std::wstring folder = GetTempDir() + L"Brantivo\\PYM\\";
        HANDLE find = FindFirstFileW((folder + L"qvPYM*.log").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return text;
        do {
            text += ReadFileBytes(folder + found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return text;
    }
    // The exit sequence in its order, once, and nothing of the manager after it.
    void ExpectOrderlyExit() {
        const std::string log = LogText();
        ASSERT_TRUE(Has(log, "[INFO] MessageLoop end")) << log;
        EXPECT_LT(log.find("ClosePYM, page_visible"), log.find("[INFO] MessageLoop end"));
        EXPECT_LT(log.find("[INFO] MessageLoop end"), log.find("[INFO] manager shut down"));
        EXPECT_LT(log.find("[INFO] manager shut down"), log.find("[INFO] exit!"));
        EXPECT_EQ(log.find("ClosePYM, page_visible"), log.rfind("ClosePYM, page_visible")) << "the clean-up ran twice";
        EXPECT_FALSE(Has(log, "a worker thread still runs")) << log;
    }
    // The one statistics record of the run, of that close type.
    json OneRecord(const std::string& closeType) const {
        const std::vector<json> tracks = TrackRecords();
        EXPECT_EQ(tracks.size(), 1u);
        if (tracks.empty()) return json::object();
        EXPECT_EQ(tracks[0].value("closetype", ""), closeType);
        return tracks[0];
    }
    std::vector<std::string> EventNames() const {
        std::vector<std::string> names;
        for (const json& e : AnalyticsEvents(server.Requests())) names.push_back(e.value("event", ""));
        return names;
    }
    static bool HasEvent(const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    std::vector<std::string> pages;
};

TEST_F(WindowRun, WindowFinishPageStart) {
    Scenario s;
    Prepare(s);
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"progress_download", [](WindowView&) {}},
                                   {"btn_run",
                                    [](WindowView& view) {
                                        EXPECT_TRUE(view.visible);
                                        EXPECT_TRUE(Has(view.Text("edit_package"), "Offline installer"))
                                            << view.Text("edit_package");
                                        // The installers end within seconds: the bar is
                                        // full all the same once the finish page shows.
                                        EXPECT_EQ(view.controls["progress_download"].value("value", -1), 100);
                                        EXPECT_EQ(view.Text("lbl_progress_value"), "100%");
                                        Click("btn_run");
                                    }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(run.exitCode, 0u);
    const json track = OneRecord("0");
    EXPECT_EQ(track.value("installstatus", ""), "3");
    // The product installer's event (WM_COPYDATA) and its percents (0x46F).
    EXPECT_TRUE(Has(track.value("remark2", ""), "{\"sdx\":\"install_begin,1700000000,ok\"}")) << track.dump();
    EXPECT_TRUE(Has(LogText(), "[INFO] receive install progress = 60."));
    EXPECT_EQ(WaitForFakeRecords(Record(L"product.jsonl"), 1).size(), 1u);  // the product was started
    ExpectOrderlyExit();
    const std::vector<std::string> events = EventNames();
    EXPECT_TRUE(HasEvent(events, "downloader_finish_pop"));
    EXPECT_TRUE(HasEvent(events, "downloader_click"));  // the Start click, flushed at the exit
}

TEST_F(WindowRun, WindowFinishPageClose) {
    Prepare(Scenario());
    bool all = false;
    const Outcome run =
        RunWindow({{"cbx_ext_install", AgreeAndInstall}, {"btn_run", [](WindowView&) { Click("btn_close"); }}}, &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    OneRecord("4");
    // The jump and install pages, the product not started.
    EXPECT_EQ(WaitForFakeRecords(Record(L"browser.jsonl"), 2).size(), 2u);
    EXPECT_TRUE(ReadFakeRecords(Record(L"product.jsonl")).empty());
    ExpectOrderlyExit();
}

// The system's close (Alt+F4, with the low bits Windows may set) on the
// download page hides the window; the run goes on and the finish page shows
// it again.
TEST_F(WindowRun, WindowSystemCloseHidesTheDownload) {
    Prepare(SlowProduct());
    bool all = false;
    bool hidden = false;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"progress_download",
                                    [&hidden](WindowView&) {
                                        const HWND window = FindWindowW(L"PYM", L"Salvadex");
                                        SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE | 0x2, 0);
                                        hidden = !IsWindowVisible(window);
                                    }},
                                   {"btn_run",
                                    [](WindowView& view) {
                                        EXPECT_TRUE(view.visible);
                                        Click("btn_run");
                                    }}},
                                  &all, 300s);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_TRUE(hidden);
    OneRecord("0");
    ExpectOrderlyExit();
}

// A resumed run whose install folder is refused goes back to the first
// page: the extendable area collapsed, its controls saying so.
TEST_F(WindowRun, WindowResumeWithRefusedFolder) {
    Prepare(SlowProduct());
    bool all = false;
    Outcome run = RunWindow(
        {{"cbx_ext_install", AgreeAndInstall},
         {"progress_download", [](WindowView&) { PostMessageW(FindWindowW(L"PYM", L"Salvadex"), WM_CLOSE, 0, 0); }}},
        &all);
    ASSERT_TRUE(all && !run.timedOut) << LogText();
    json runtime = json::parse(ReadFileBytes(set + L"runtime.json"));
    runtime["runtime"]["is_allow_install_admin_path"] = "0";
    ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", runtime.dump()));
    server.Reset();
    const auto stopped = [this] { return Has(LogText(), "[WARN] PymWnd Download, stop resume."); };
    run = RunWindow({{"btn_install",
                      [](WindowView& view) {
                          EXPECT_TRUE(view.Shown("btn_downIcon"));
                          EXPECT_FALSE(view.Shown("btn_upIcon"));
                          EXPECT_FALSE(view.Shown("edit_install_dir"));
                          EXPECT_FALSE(view.Shown("lay_license"));
                          EXPECT_FALSE(view.Shown("lay_download"));
                          Probe("answer 1");
                          Click("btn_close");
                      },
                      stopped}},
                    &all, 120s);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_TRUE(Has(LogText(), "[WARN] PymWnd Download, stop resume."));
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    EXPECT_EQ(OneRecord("3").value("resumedown", ""), "1");
}

TEST_F(WindowRun, WindowFailedPageClose) {
    Scenario s;
    s.product["exit"] = 3;
    Prepare(s);
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"btn_send_report",
                                    [](WindowView& view) {
                                        EXPECT_TRUE(view.visible);
                                        EXPECT_EQ(view.Text("lbl_title"), "Salvadex");
                                        EXPECT_FALSE(view.Shown("lay_license"));
                                        Click("btn_close");
                                    }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 9u);
    const json track = OneRecord("9");
    EXPECT_EQ(track.value("installcode", ""), "3");
    ExpectOrderlyExit();
    EXPECT_TRUE(HasEvent(EventNames(), "downloader_error_pop"));
}

// The failed page's error report: the user's contact typed into its edit
// enables the button; the ticket carries it, the log (uploaded with the
// ticket) never does; close type 10.
TEST_F(WindowRun, WindowFailedPageReport) {
    Scenario s;
    s.product["exit"] = 3;
    Prepare(s);
    const std::wstring contact = L"user.report@example.test";
    bool all = false;
    bool typed = false;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"btn_send_report",
                                    [&](WindowView&) {
                                        // The edit's native child takes the keys once the edit has the focus.
                                        Click("edit_contact");
                                        ASSERT_TRUE(TypeInto(FindWindowW(L"PYM", L"Salvadex"), contact));
                                        for (int i = 0; i < 50; ++i) {
                                            const WindowView view = MainWindowView();
                                            const auto b = view.controls.find("btn_send_report");
                                            if (b != view.controls.end() && b->second.value("enabled", false)) {
                                                typed = true;
                                                break;
                                            }
                                            Sleep(100);
                                        }
                                        Probe("answer 1");  // the confirmation
                                        Click("btn_send_report");
                                    }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_TRUE(typed);
    OneRecord("10");
    const std::vector<standin::SeenRequest> tickets = RequestsTo("/v1/support/tickets");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_TRUE(Has(tickets[0].body, "\"email\":\"" + U8(contact) + "\"")) << tickets[0].body;
    EXPECT_TRUE(Has(tickets[0].body, "install  error_code=[ 3 ]")) << tickets[0].body;
    EXPECT_FALSE(Has(LogText(), U8(contact)));
    for (const standin::SeenRequest& r : server.Requests()) {
        if (!Has(r.path, "/v1/support/tickets")) {
            EXPECT_FALSE(Has(r.body, U8(contact))) << r.target;
        }
    }
    ExpectOrderlyExit();
}

// The sibling product's offer taken: the hidden copy installs it with its
// window never shown, and no mask over it.
TEST_F(WindowRun, WindowForkCopyStaysHidden) {
    Prepare(Scenario());
    // The copy, seen through its own probe while it lives.
    std::atomic<bool> stop{false}, seen{false}, shown{false};
    std::thread watcher([&] {
        while (!stop.load()) {
            const json dump = json::parse(Probe("dump", L"e2e-fork"), nullptr, false);
            if (dump.is_object()) {
                seen = true;
                for (const json& w : dump.value("windows", json::array())) {
                    if (w.value("visible", false)) shown = true;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install",
                                    [](WindowView& view) {
                                        EXPECT_TRUE(view.Selected("cbx_ext_install"));
                                        Click("cbx_agree");
                                        Click("btn_install");
                                    }},
                                   {"btn_run", [](WindowView&) { Click("btn_run"); }}},
                                  &all);
    for (int i = 0; i < 600 && !Has(ReadFileBytes(GetTempDir() + L"Brantivo\\PYM\\qvForkPYM.log"), "[INFO] exit!"); ++i)
        std::this_thread::sleep_for(100ms);
    stop = true;
    watcher.join();
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(seen.load());
    EXPECT_FALSE(shown.load()) << "a window of the forked copy was shown";
    EXPECT_EQ(InstallerRuns("mosaichub_setup.exe").size(), 1u);
}

TEST_F(WindowRun, WindowFirstPageClose) {
    Scenario s;
    Prepare(s);
    bool all = false;
    const Outcome run = RunWindow({{"btn_install",
                                    [](WindowView&) {
                                        // Minimised to the tray, and back with a click on its icon.
                                        const HWND window = FindWindowW(L"PYM", L"Salvadex");
                                        Click("btn_minimal");
                                        for (int i = 0; i < 50 && IsWindowVisible(window); ++i) Sleep(100);
                                        EXPECT_FALSE(IsWindowVisible(window));
                                        PostMessageW(window, 0x87C0, 101, WM_LBUTTONUP);
                                        for (int i = 0; i < 50 && !IsWindowVisible(window); ++i) Sleep(100);
                                        EXPECT_TRUE(IsWindowVisible(window));
                                        // The question first: its Cancel keeps the window.
                                        Probe("answer 2");
                                        Click("btn_close");
                                    }},
                                   {"btn_install",
                                    [](WindowView& view) {
                                        EXPECT_TRUE(view.visible);
                                        Probe("answer 1");
                                        Click("btn_close");
                                    },
                                    [this] { return Has(LogText(), "[INFO] OnClick close, tipmsg1 btn cancel."); }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(run.exitCode, 0u);
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "[INFO] OnClick close, tipmsg1 btn cancel.")) << log;
    // Nothing was installed: the record is not sent before the Install click.
    EXPECT_TRUE(TrackRecords().empty());
    ExpectOrderlyExit();
}

// A box of the program (the newest visible window of that class) as the probe saw it.
WindowView BoxView(const char* windowClass) {
    WindowView view;
    const json dump = json::parse(Probe("dump"), nullptr, false);
    if (!dump.is_object()) return view;
    for (const json& w : dump.value("windows", json::array())) {
        if (w.value("class", "") != windowClass || !w.value("visible", false)) continue;
        view.found = true;
        view.visible = true;
        for (const json& c : w.value("controls", json::array())) view.controls[c.value("name", "")] = c;
    }
    return view;
}

// Waits up to 10 seconds for such a box to show.
WindowView WaitForBox(const char* windowClass) {
    WindowView view;
    for (int i = 0; i < 100 && !view.found; ++i) {
        Sleep(100);
        view = BoxView(windowClass);
    }
    return view;
}

// The retention offer of the first page's close button, type 1 (the
// product's value): the headline box's "continue" with the privacy box
// agreed installs to the end; close type 4 from the finish page.
TEST_F(WindowRun, WindowOfferProductValueContinue) {
    Prepare(WithOffer("9.1.1"));
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install",
                                    [](WindowView& view) {
                                        if (view.Selected("cbx_ext_install")) Click("cbx_ext_install");
                                        Probe("answer 1");  // the offer's "continue"
                                        Click("btn_close");
                                        // Then the privacy box (the agreement was not ticked): its agree button.
                                        const WindowView privacy = WaitForBox("pym_privacybox");
                                        ASSERT_TRUE(privacy.found);
                                        EXPECT_EQ(privacy.Text("lbl_title"), "User Agreement and Privacy Policy");
                                        EXPECT_TRUE(privacy.Shown("box_btn_privacy"));
                                        EXPECT_TRUE(privacy.Shown("box_btn_eula"));
                                        Probe("click pym_privacybox btn_agree_install");
                                    }},
                                   {"btn_run", [](WindowView&) { Click("btn_close"); }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "[INFO] OnClick close, show redeem type=[1].")) << log;
    EXPECT_TRUE(Has(log, "[INFO] wstrTitle = User Agreement and Privacy Policy")) << log;  // the privacy box
    EXPECT_FALSE(Has(log, "tipmsg1 btn cancel")) << log;
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);
    OneRecord("4");
    const std::vector<std::string> events = EventNames();
    EXPECT_TRUE(HasEvent(events, "pop_view"));
    EXPECT_TRUE(HasEvent(events, "pop_click"));
    ExpectOrderlyExit();
}

// Type 1 given up: the window closes without the "tipmsg_close" question,
// nothing installed, no record (the Install button was never clicked).
TEST_F(WindowRun, WindowOfferProductValueGiveUp) {
    Prepare(WithOffer("9.1.1"));
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install",
                                    [](WindowView&) {
                                        Probe("answer 2");
                                        Click("btn_close");
                                    }}},
                                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(run.exitCode, 0u);
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "[INFO] OnClick close, btn give up.")) << log;
    EXPECT_FALSE(Has(log, "get product installed failed")) << log;
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    EXPECT_TRUE(TrackRecords().empty());
    ExpectOrderlyExit();
}

// Type 2 (free member benefits): the e-mail box refuses an empty address
// with its error line, takes an address typed into its field, runs the
// privacy box (agreed), and the installation starts; the claim runs on its
// own thread with that address, and the stand-in's "already claimed" reaches
// the window as the mask's tip; close type 4 from the finish page.
TEST_F(WindowRun, WindowOfferBenefitsClaimed) {
    Prepare(WithOffer("9.1.2"));
    const std::wstring address = L"taken@example.test";
    bool all = false;
    bool refused = false, typed = false;
    const Outcome run =
        RunWindow({{"cbx_ext_install",
                    [&](WindowView& view) {
                        if (view.Selected("cbx_ext_install")) Click("cbx_ext_install");
                        Click("btn_close");
                        WindowView box = WaitForBox("pym_redeembox");
                        ASSERT_TRUE(box.found);
                        EXPECT_EQ(box.Text("lbl_content"), "Leave your e-mail and get one month of Plus for free.");
                        EXPECT_FALSE(box.Shown("btn_close"));
                        Probe("click pym_redeembox btn_ok");  // nothing typed yet
                        for (int i = 0; i < 50 && !refused; ++i) {
                            Sleep(100);
                            box = BoxView("pym_redeembox");
                            refused = box.Shown("lbl_error_tip") && !box.Shown("lbl_tip");
                        }
                        EXPECT_EQ(box.Text("lbl_error_tip"), "Please enter your e-mail address.");
                        // The edit's native child takes the keys once the edit has the focus.
                        Probe("click pym_redeembox edit_email");
                        ASSERT_TRUE(TypeInto(FindWindowW(L"pym_redeembox", nullptr), address));
                        for (int i = 0; i < 50 && !typed; ++i) {
                            Sleep(100);
                            box = BoxView("pym_redeembox");
                            typed = box.Text("edit_email") == U8(address);
                        }
                        // The focus took the error line away again.
                        EXPECT_FALSE(box.Shown("lbl_error_tip"));
                        EXPECT_TRUE(box.Shown("lbl_tip"));
                        Probe("answer 1");  // the privacy box that follows
                        Probe("click pym_redeembox btn_ok");
                    }},
                   {"btn_run", [](WindowView&) { Click("btn_close"); }}},
                  &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(typed);
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "[INFO] OnClick close, show redeem type=[2].")) << log;
    EXPECT_TRUE(Has(log, "[INFO] OnClick close, benefits, btn continue install.")) << log;
    EXPECT_TRUE(Has(log, "[INFO] WM_APPLY_FINISH nErr = 366001")) << log;
    // Shown on the mask over the download page.
    EXPECT_TRUE(Has(log, "[INFO] WM_APPLY_FINISH tipsText = You have already claimed free member benefits")) << log;
    EXPECT_TRUE(Has(log, "[INFO] PopRedeemTips width = ")) << log;
    const std::vector<standin::SeenRequest> applies = RequestsTo("/v1/product/downloader/recovery/4821/apply");
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].body, "{\"email\":\"taken@example.test\"}");
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 1u);
    OneRecord("4");
    ExpectOrderlyExit();
}

TEST_F(WindowRun, WindowTrayExitDuringDownload) {
    Scenario s = SlowProduct();
    s.product["exit"] = 3;
    Prepare(s);
    bool all = false;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"progress_download",
                                    [](WindowView&) {
                                        // The tray menu's "Exit" (its command) on the download page.
                                        PostMessageW(FindWindowW(L"PYM", L"Salvadex"), WM_COMMAND, 520, 0);
                                    }}},
                                  &all, 300s);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    // The run went on unseen and ended with its final failure, no failed page.
    EXPECT_EQ(InstallerRuns("salvadex_setup.exe").size(), 9u);
    OneRecord("1");
    EXPECT_FALSE(Has(LogText(), "downloader_error_pop"));
    ExpectOrderlyExit();
}

TEST_F(WindowRun, WindowPlainCloseDuringDownload) {
    Prepare(SlowProduct());
    bool all = false;
    const Outcome run = RunWindow(
        {{"cbx_ext_install", AgreeAndInstall},
         {"progress_download", [](WindowView&) { PostMessageW(FindWindowW(L"PYM", L"Salvadex"), WM_CLOSE, 0, 0); }}},
        &all);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(run.exitCode, 0u);
    OneRecord("2");
    EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
    ExpectOrderlyExit();
}

TEST_F(WindowRun, WindowSecondCopyMeanwhile) {
    Prepare(SlowProduct());
    bool all = false;
    DWORD secondExit = 0;
    const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                   {"progress_download",
                                    [this, &secondExit](WindowView&) {
                                        SetEnvironmentVariableW(L"PYM_PROBE_NAME", L"e2e-second");
                                        const Outcome second = RunProgram(L"PymTest.exe", L"", nullptr, 60s);
                                        SetEnvironmentVariableW(L"PYM_PROBE_NAME", L"e2e");
                                        secondExit = second.exitCode;
                                    }},
                                   {"btn_run", [](WindowView&) { Click("btn_run"); }}},
                                  &all, 300s);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    EXPECT_EQ(secondExit, static_cast<DWORD>(-1));
    EXPECT_EQ(run.exitCode, 0u);
    OneRecord("0");  // the second copy sent none
    EXPECT_TRUE(Has(LogText(), "[WARN] Already exist PreInstance."));
}

// The checks of the Install click, each box answered through the probe; the
// run stays on the first page when a check refuses, and no download starts.
class WindowChecks : public WindowRun {
protected:
    // The maker's record of the product, as its installer leaves it.
    static void WriteProductRecord(const std::wstring& version, const std::wstring& installName) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Brantivo\\Salvadex", 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD pid = 1021;
        RegSetValueExW(key, L"PID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
        const auto text = [key](const wchar_t* name, const std::wstring& value) {
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        };
        text(L"InstallInfo", L"1");
        text(L"Version", version);
        if (!installName.empty()) text(L"InstallName", installName);
        RegCloseKey(key);
    }
    // Agrees, lets the probe answer the check's box with `answer`, clicks
    // Install, then (once `logged` is in the log) closes the first page.
    Outcome RefusedOnFirstPage(int answer, const std::string& logged) {
        bool all = false;
        const Outcome run = RunWindow({{"cbx_ext_install",
                                        [answer](WindowView& view) {
                                            if (view.Selected("cbx_ext_install")) Click("cbx_ext_install");
                                            Click("cbx_agree");
                                            Probe("answer " + std::to_string(answer));
                                            Click("btn_install");
                                        }},
                                       {"btn_install",
                                        [](WindowView& view) {
                                            EXPECT_FALSE(view.Shown("lay_download"));
                                            Probe("answer 1");
                                            Click("btn_close");
                                        },
                                        [this, logged] { return Has(LogText(), logged); }}},
                                      &all, 120s);
        EXPECT_TRUE(all) << LogText();
        EXPECT_FALSE(run.timedOut) << LogText();
        const std::string log = LogText();
        EXPECT_TRUE(Has(log, logged)) << log;
        EXPECT_FALSE(Has(log, "[INFO] PymWnd Download")) << "a download started";
        EXPECT_TRUE(InstallerRuns("salvadex_setup.exe").empty());
        return run;
    }
};

// An installed version equal to the server's asks; its Cancel stays.
TEST_F(WindowChecks, WindowInstalledVersionAsks) {
    Prepare(Scenario());
    WriteProductRecord(L"3.2.1", L"");
    RefusedOnFirstPage(2, "[INFO] installed tipmsg btn_cancel.");
    EXPECT_TRUE(Has(LogText(), "[INFO] server_ver=[3.2.1], installed_ver=[3.2.1], cmp=[0]")) << LogText();
    EXPECT_TRUE(HasEvent(EventNames(), "downloader_cover_pop"));
}

// An older installed version asks nothing; the product that runs (here the
// record names this test program) is told by its file name and stays.
TEST_F(WindowChecks, WindowRunningProductAsks) {
    Prepare(Scenario());
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WriteProductRecord(L"1.0.0", self);
    RefusedOnFirstPage(1, "[INFO] show product running tip, ret=[1].");
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "cmp=[1]")) << log;
    EXPECT_FALSE(Has(log, "[INFO] installed tipmsg")) << log;
    EXPECT_TRUE(Has(log, "[INFO] show product running tip, product=[install_e2e_test.exe].")) << log;
}

// The configuration forbids protected folders and the default folder lies
// in Program Files: refused, even after OK.
TEST_F(WindowChecks, WindowProtectedFolderRefused) {
    Prepare(Scenario());
    json runtime = json::parse(ReadFileBytes(set + L"runtime.json"));
    runtime["runtime"]["is_allow_install_admin_path"] = "0";
    ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", runtime.dump()));
    RefusedOnFirstPage(1, "[INFO] check install path, end ret=[0].");
}

// A full drive (the test build's setting) offers the clean-up; after it the
// room is there and the download starts.
TEST_F(WindowChecks, WindowFullDriveCleanUp) {
    Scenario s = SlowProduct();
    s.settings["driver.full_drive"] = "1";
    Prepare(s);
    bool all = false;
    const Outcome run = RunWindow(
        {{"cbx_ext_install",
          [](WindowView&) {
              Click("cbx_agree");
              Probe("answer 2");
              Click("btn_install");
          }},
         {"progress_download", [](WindowView&) { PostMessageW(FindWindowW(L"PYM", L"Salvadex"), WM_CLOSE, 0, 0); }}},
        &all, 180s);
    ASSERT_TRUE(all) << LogText();
    ASSERT_FALSE(run.timedOut) << LogText();
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "[INFO] show not enough disk space tip, ret=[2].")) << log;
    EXPECT_TRUE(Has(log, "[INFO] call clean_mgr.")) << log;
    EXPECT_TRUE(Has(log, "[INFO] check install path, end ret=[1].")) << log;
    OneRecord("2");
}

// A full drive where not even the package fits: closing the box stays.
TEST_F(WindowChecks, WindowFullDriveRefused) {
    Scenario s;
    s.settings["driver.full_drive"] = "1";
    s.settings["driver.full_drive_package"] = "1";
    Prepare(s);
    RefusedOnFirstPage(8, "[ERROR] disk space less then package size.");
    EXPECT_TRUE(Has(LogText(), "[WARN] close not enough disk space tip.")) << LogText();
}

// The banner of the download page in the test build's view, which fetches
// the page and reports what came back: a page that loads is shown and told
// to show its content (the view has no script, so the call's error is
// logged); one that fails stays hidden. The user's "SecureProtocols" is as
// it was afterwards.
class WindowBanner : public WindowRun {
protected:
    static constexpr const wchar_t* kInternetSettings =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    void PrepareBanner(const std::string& url) {
        Prepare(SlowProduct());
        json runtime = json::parse(ReadFileBytes(set + L"runtime.json"));
        runtime["runtime"]["banner_url"] = url;
        ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", runtime.dump()));
        hadValue = ReadUserDwordValue(kInternetSettings, L"SecureProtocols", &before);
    }
    // Runs until the banner step has ended; what the probe saw of web_banner.
    bool RunToBannerEnd(const std::string& ended) {
        bool all = false, shown = false;
        const Outcome run = RunWindow({{"cbx_ext_install", AgreeAndInstall},
                                       {"progress_download",
                                        [&shown](WindowView& view) {
                                            shown = view.Shown("web_banner");
                                            PostMessageW(FindWindowW(L"PYM", L"Salvadex"), WM_CLOSE, 0, 0);
                                        },
                                        [this, ended] { return Has(LogText(), ended); }}},
                                      &all, 180s);
        EXPECT_TRUE(all) << LogText();
        EXPECT_FALSE(run.timedOut) << LogText();
        const std::string log = LogText();
        EXPECT_TRUE(Has(log, "[INFO] DocumentComplete userdata = banner")) << log;
        EXPECT_EQ(Has(log, "[INFO] add support tls1.1 & tls1.2."), Has(log, "[INFO] recover tls.")) << log;
        DWORD after = 0;
        EXPECT_EQ(ReadUserDwordValue(kInternetSettings, L"SecureProtocols", &after), hadValue);
        if (hadValue) {
            EXPECT_EQ(after, before);
        }
        return shown;
    }

    bool hadValue = false;
    DWORD before = 0;
};

TEST_F(WindowBanner, WindowBannerShown) {
    PrepareBanner(Http("/pk/run/pages/banner.html"));
    EXPECT_TRUE(RunToBannerEnd("[INFO] bstrDescription = "));
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "QVAppInvoke({\"action\":\"QV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\"")) << log;
    EXPECT_TRUE(Has(log, "[INFO] DocumentComplete: " + Http("/pk/run/pages/banner.html?_t="))) << log;
}

TEST_F(WindowBanner, WindowBannerFailed) {
    PrepareBanner(Http("/pk/run/nopage/banner.html"));
    // The banner step ends (the window stays on the download page) without
    // the banner or its script call.
    EXPECT_FALSE(RunToBannerEnd("[INFO] DocumentComplete"));
    EXPECT_FALSE(Has(LogText(), "bstrDescription")) << LogText();
}

TEST_F(Install, DISABLED_Benchmark) {
    const std::wstring runsText = Env(L"PYM_BENCH_RUNS");
    const int runs = runsText.empty() ? 3 : std::stoi(runsText);
    const std::wstring paceText = Env(L"PYM_BENCH_PACE");
    const std::string pace = paceText.empty() ? "chunk=16384&chunk_ms=62" : U8(paceText);
    Scenario s;
    s.settings["driver.ext_install"] = "0";
    s.productSize = 64 * kMiB;
    s.productQuery = pace;
    Prepare(s);
    // Every package at the same pace.
    const std::vector<std::string> files = {"ndp462-web.exe", "snapshot_setup.exe", "cleaner_setup.exe",
                                            "salvadex_setup.exe"};
    {
        std::string runtime = ReadFileBytes(set + L"runtime.json");
        for (const std::string& f : files) {
            if (f == "salvadex_setup.exe") continue;
            const std::string url = PackageUrl(f);
            for (size_t at = runtime.find(url + "\""); at != std::string::npos; at = runtime.find(url + "\"", at + 1))
                runtime.insert(at + url.size(), "?" + pace);
        }
        ASSERT_TRUE(WriteFileBytes(set + L"runtime.json", runtime));
    }
    const std::wstring fetched = work + L"fetch\\";
    for (int round = 0; round < runs; ++round) {
        // The files one after the other.
        ASSERT_TRUE(CreateFolderChain(fetched));
        for (const std::string& f : files) DeleteFileW((fetched + Utf8ToWide(f)).c_str());
        auto start = std::chrono::steady_clock::now();
        for (const std::string& f : files) {
            using testing_support::QuoteArgument;
            const std::wstring line = QuoteArgument(Bin(L"pym_fetch.exe")) + L" --quiet --md5 " +
                                      Utf8ToWide(packages[f].md5) + L" " +
                                      QuoteArgument(Utf8ToWide(PackageUrl(f, pace))) + L" " + QuoteArgument(fetched);
            STARTUPINFOW startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION process = {};
            std::wstring writable = line;
            ASSERT_TRUE(CreateProcessW(nullptr, &writable[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                       nullptr, &startup, &process));
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 1;
            GetExitCodeProcess(process.hProcess, &code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            ASSERT_EQ(code, 0u) << f;
        }
        const double fetch = Seconds(start);
        // Their installers, as the manager runs them.
        start = std::chrono::steady_clock::now();
        for (const std::string& f : files) {
            const std::wstring folder = L"C:\\Program Files (x86)\\Brantivo\\Bench\\";
            const RunExeResult r = RunExeChecked(fetched + Utf8ToWide(f),
                                                 L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + GetTempDir() +
                                                     L"PYM-bench.log\" /installpath: \"" + folder + L"\" /DIR=\"" +
                                                     folder + L"\" /PID=1021",
                                                 false, packages[f].md5);
            ASSERT_EQ(r.status, RunExeStatus::Ran) << f;
        }
        const double installers = Seconds(start);
        // The installation: everything from the program's start to its exit.
        const std::wstring saveFolder = SaveFolder();
        if (!saveFolder.empty()) {
            for (const std::string& f : files) DeleteFileW((saveFolder + Utf8ToWide(f)).c_str());
        }
        DeleteFileW(Journal().c_str());
        start = std::chrono::steady_clock::now();
        const Outcome run = RunDriver();
        const double install = Seconds(start);
        ASSERT_FALSE(run.timedOut) << JournalText();
        ASSERT_EQ(run.exitCode, 0u) << JournalText();
        ASSERT_EQ(Entries("install success").size(), 1u);
        printf(
            "bench {\"round\":%d,\"fetch_s\":%.3f,\"installers_s\":%.3f,\"install_s\":%.3f,\"ratio\":%.4f,"
            "\"product_bytes\":%lld}\n",
            round, fetch, installers, install, install / (fetch + installers),
            static_cast<long long>(packages["salvadex_setup.exe"].size));
        fflush(stdout);
    }
}

}  // namespace
