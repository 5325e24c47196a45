// The fake programs under Wine, started the way the installer manager starts
// them: packages with their own behaviour and MD5, run by RunExe with real
// argument lines against a hidden window of the test, the registry records
// as foundation's lookups see them, the product and the browser started
// through the shell, and the sibling installer reading a host-info file.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/digest.h"
#include "foundation/dotnet.h"
#include "foundation/path.h"
#include "foundation/process.h"
#include "foundation/registry.h"
#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/fakes/fake_browser_setup.h"
#include "tools/fakes/fake_package.h"

namespace {

using nlohmann::json;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

std::wstring BinFile(const wchar_t* name) { return GetParentFolder(GetModulePath()) + name; }

std::string U8(const std::wstring& text) { return WideToUtf8(text); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A package of `image` with the behaviour; its MD5.
std::string MakePackage(const wchar_t* image, const json& behaviour, const std::wstring& path) {
    std::string error;
    const std::string md5 = WriteFakePackageFile(BinFile(image), behaviour.dump(), path, 0, error);
    EXPECT_EQ(md5.size(), 32u) << error;
    return md5;
}

// The window the installers report to: hidden, on a thread of its own with a
// message loop, keeping every 0x46F percent and WM_COPYDATA text it gets.
class ReportWindow {
public:
    ReportWindow() : m_thread([this] { Run(); }) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_started; });
    }
    ~ReportWindow() {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        m_thread.join();
    }
    HWND Handle() const { return m_window; }
    std::wstring HandleText() const {
        return IntToHexWString(static_cast<int32_t>(reinterpret_cast<intptr_t>(m_window)));
    }

    // Returns once every message posted before the call has been handled.
    void Sync() {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        PostMessageW(m_window, kSyncMessage, 0, reinterpret_cast<LPARAM>(done));
        EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
        CloseHandle(done);
    }
    std::vector<unsigned> Progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    std::vector<std::wstring> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    static constexpr UINT kSyncMessage = WM_APP + 1;

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ReportWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == 0x46F) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_progress.push_back(static_cast<unsigned>(wParam));
            return 0;
        }
        if (self && message == WM_COPYDATA && lParam) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const wchar_t* text = static_cast<const wchar_t*>(data->lpData);
            size_t length = 0;
            while (text && length < data->cbData / sizeof(wchar_t) && text[length] != 0) ++length;
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_events.emplace_back(text ? text : L"", length);
            return TRUE;
        }
        if (message == kSyncMessage) {
            SetEvent(reinterpret_cast<HANDLE>(lParam));
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Run() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PymFakesTestWindow";
        RegisterClassW(&windowClass);
        HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"fakes test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_window = window;
            m_started = true;
        }
        m_ready.notify_all();
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    HWND m_window = nullptr;
    std::vector<unsigned> m_progress;
    std::vector<std::wstring> m_events;
    std::thread m_thread;
};

// HKLM keys the installers write, in this 32-bit program's view, removed
// with everything under them at the end.
class RegistryCleanup {
public:
    explicit RegistryCleanup(std::vector<std::wstring> keys) : m_keys(std::move(keys)) {
        for (const std::wstring& key : m_keys) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    ~RegistryCleanup() {
        for (const std::wstring& key : m_keys) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }

private:
    std::vector<std::wstring> m_keys;
};

std::wstring UniqueName(const wchar_t* prefix) { return prefix + std::to_wstring(GetCurrentProcessId()); }

void WaitForProcessEnd(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return;
    WaitForSingleObject(process, 20000);
    CloseHandle(process);
}

// Starts `program` through the shell as the manager starts a product: no
// verb, a parameter line, a working folder; the process handle, or nullptr.
HANDLE StartThroughShell(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return nullptr;
    return info.hProcess;
}

DWORD WaitForExitCode(HANDLE process) {
    DWORD code = 1000;
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

TEST(FakeInstaller, RunsWithTheArgumentLineAndReportsToTheWindowBeforeItsExit) {
    ScratchDir scratch(L"pym fakes");
    ReportWindow window;
    const std::wstring brand = UniqueName(L"PymFakeTest");
    RegistryCleanup cleanup({L"Software\\" + brand});
    const std::wstring record = scratch.Path() + L"installer.jsonl";
    const std::wstring folder = scratch.Path() + L"Program Files\\" + brand + L"\\Sal vadex\\";
    const std::wstring logFolder = scratch.Path() + L"log dir\\";
    ASSERT_TRUE(CreateFolderChain(logFolder));

    const json product = {{"record", U8(record)},
                          {"steps",
                           {{{"progress", 10}},
                            {{"event", "install_begin"}},
                            {{"progress", 100}},
                            {{"event", "install_end \xc3\xa9"}},
                            {{"event", "no zero"}, {"terminated", false}}}},
                          {"install",
                           {{"brand", U8(brand)},
                            {"exe", "Salvadex.exe"},
                            {"version", "5.6.7.8"},
                            {"product", {{"record", U8(scratch.Path() + L"product.jsonl")}}}}},
                          {"exit", 7},
                          {"delayMs", 300}};
    const json quiet = {{"record", U8(record)}, {"steps", {{{"progress", 50}}, {{"event", "x"}}}}};
    const std::wstring productPackage = scratch.Path() + L"salvadex_setup.exe";
    const std::wstring quietPackage = scratch.Path() + L"depend_setup.exe";
    const std::string productMd5 = MakePackage(L"pym_fake_installer.exe", product, productPackage);
    EXPECT_NE(productMd5, MakePackage(L"pym_fake_installer.exe", quiet, quietPackage));
    std::wstring version;
    EXPECT_TRUE(GetFileVersionString(productPackage, version));
    EXPECT_EQ(version, L"4.3.2.1");

    const std::wstring line = L"/VERYSILENT /NOPAGE /LANG=DEU /LOG=\"" + logFolder + L"PYM-123.log\" /installpath: \"" +
                              folder + L"\" /DIR=\"" + folder + L"\" /PYMWIN=" + window.HandleText() +
                              L" /PID=123 /SCENE_CODE=sc1 /TOKEN_PRODUCTINSTALL_ARG=tok=1";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunExe(productPackage, line, false, productMd5), 7);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    window.Sync();
    EXPECT_EQ(window.Progress(), (std::vector<unsigned>{10, 100}));
    EXPECT_EQ(window.Events(), (std::vector<std::wstring>{L"install_begin", L"install_end \u00e9", L"no zero"}));

    std::vector<json> records = ReadFakeRecords(record);
    ASSERT_EQ(records.size(), 1u);
    const json& got = records[0];
    const std::string commandLine = got["commandLine"];
    ASSERT_GE(commandLine.size(), U8(line).size());
    EXPECT_EQ(commandLine.substr(commandLine.size() - U8(line).size() - 1), " " + U8(line));
    const json switches = {{"VERYSILENT", nullptr},
                           {"NOPAGE", nullptr},
                           {"LANG", "DEU"},
                           {"LOG", U8(logFolder + L"PYM-123.log")},
                           {"INSTALLPATH", U8(folder)},
                           {"DIR", U8(folder)},
                           {"PYMWIN", U8(window.HandleText())},
                           {"PID", "123"},
                           {"SCENE_CODE", "sc1"},
                           {"TOKEN_PRODUCTINSTALL_ARG", "tok=1"}};
    EXPECT_EQ(got["switches"], switches);
    EXPECT_EQ(got["args"].size(), 11u);
    EXPECT_EQ(got["window"]["found"], true);
    EXPECT_EQ(got["window"]["className"], "PymFakesTestWindow");
    EXPECT_EQ(got["exitCode"], 7);
    EXPECT_EQ(got["run"], 0);

    EXPECT_NE(ReadFileBytes(logFolder + L"PYM-123.log").find("Command line: "), std::string::npos);
    const std::string installed = ReadFileBytes(folder + L"Salvadex.exe");
    const std::string image = ReadFileBytes(BinFile(L"pym_fake_product.exe"));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(installed.compare(0, image.size(), image), 0);
    EXPECT_GT(installed.size(), image.size());  // with the behaviour it was given

    EXPECT_TRUE(HasInstalledProductVersion(brand, 123));
    EXPECT_EQ(GetInstalledProductVersion(brand, 123), L"5.6.7.8");
    EXPECT_EQ(GetInstalledProductName(brand, 123), L"Salvadex.exe");
    EXPECT_EQ(GetInstalledProductPath(brand, 123), folder);

    // No startup product: two empty quoted folders; and a window that is not
    // there gets nothing.
    const std::wstring emptyFolders = L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + logFolder +
                                      L"PYM-124.log\" /installpath: \"\" /DIR=\"\" /PYMWIN=0 /PID=124";
    EXPECT_EQ(RunExe(quietPackage, emptyFolders, false), 0);
    records = ReadFakeRecords(record);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["switches"]["INSTALLPATH"], "");
    EXPECT_EQ(records[1]["switches"]["DIR"], "");
    EXPECT_EQ(records[1]["args"][4], "/installpath:");
    EXPECT_EQ(records[1]["args"][5], "");
    EXPECT_EQ(records[1]["window"]["found"], false);
    EXPECT_EQ(records[1]["messages"][0]["posted"], false);
    EXPECT_EQ(records[1]["messages"][1]["delivered"], false);
    EXPECT_FALSE(records[1].contains("installed"));
    EXPECT_EQ(window.Progress().size(), 2u);
}

TEST(FakeInstaller, FailsOnceThenSucceedsAndABrokenPackageSaysWhy) {
    ScratchDir scratch;
    const std::wstring record = scratch.Path() + L"sequence.jsonl";
    const std::wstring package = scratch.Path() + L"setup.exe";
    MakePackage(L"pym_fake_installer.exe",
                {{"record", U8(record)},
                 {"state", U8(scratch.Path() + L"setup.state")},
                 {"exit", 0},
                 {"runs", {{{"exit", 5}}}}},
                package);
    const int expected[] = {5, 0, 0};
    for (int code : expected) EXPECT_EQ(RunExe(package, L"/VERYSILENT /NOPAGE ", false), code);
    const std::vector<json> records = ReadFakeRecords(record);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["run"], i);
        EXPECT_EQ(records[i]["exitCode"], expected[i]);
    }

    // A footer that announces more than the file holds.
    const std::wstring broken = scratch.Path() + L"broken.exe";
    ASSERT_TRUE(WriteFileBytes(broken, ReadFileBytes(BinFile(L"pym_fake_installer.exe")) + "\nPYMFAKE 9999999999\n"));
    EXPECT_EQ(RunExe(broken, L"/VERYSILENT", false), 3);
    const std::vector<json> brokenRecords = ReadFakeRecords(broken + L".record.jsonl");
    ASSERT_EQ(brokenRecords.size(), 1u);
    EXPECT_TRUE(brokenRecords[0].contains("error"));
}

TEST(FakeProduct, RecordsItsArgumentsFolderAndParentAndStaysUntilTold) {
    ScratchDir scratch;
    const std::wstring record = scratch.Path() + L"product.jsonl";
    const std::wstring work = scratch.Path() + L"work dir";
    ASSERT_TRUE(CreateFolderChain(work));
    const std::wstring program = scratch.Path() + L"Salvadex.exe";
    MakePackage(L"pym_fake_product.exe", {{"record", U8(record)}, {"exit", 4}}, program);

    HANDLE process = StartThroughShell(program, L"--mode \"a b\" \"say \\\"hi\\\"\" C:\\x\\", work);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForExitCode(process), 4u);
    std::vector<json> records = ReadFakeRecords(record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["program"], "product");
    EXPECT_EQ(records[0]["args"], json({"--mode", "a b", "say \"hi\"", "C:\\x\\"}));
    EXPECT_TRUE(EqualsNoCase(Utf8ToWide(records[0]["cwd"]), work)) << records[0]["cwd"];
    EXPECT_EQ(records[0]["parentPid"], GetCurrentProcessId());
    EXPECT_TRUE(EqualsNoCase(Utf8ToWide(records[0]["parentImage"]), GetFileNameOnly(GetModulePath(), true)));

    // Staying: the process runs after it has recorded, until its event is set.
    const std::wstring quitName = UniqueName(L"PymFakeProductQuit");
    const std::wstring staying = scratch.Path() + L"Staying.exe";
    MakePackage(L"pym_fake_product.exe", {{"record", U8(record)}, {"stayMs", 60000}, {"quitEvent", U8(quitName)}},
                staying);
    process = StartThroughShell(staying, L"", L"");
    ASSERT_NE(process, nullptr);
    records = WaitForFakeRecords(record, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE quit = OpenEventW(EVENT_MODIFY_STATE, FALSE, quitName.c_str());
    ASSERT_NE(quit, nullptr);
    SetEvent(quit);
    CloseHandle(quit);
    EXPECT_EQ(WaitForExitCode(process), 0u);
}

TEST(FakeBrowser, IsFoundWhereBrowsersAreLookedUpAndGetsItsUrlWhole) {
    ScratchDir scratch;
    const std::wstring record = scratch.Path() + L"browser.jsonl";
    const std::wstring folder = scratch.Path() + L"browser dir";
    ASSERT_TRUE(CreateFolderChain(folder));

    struct Unregister {
        ~Unregister() {
            UnregisterFakeBrowser(L"chrome.exe");
            UnregisterFakeBrowser(L"opera.exe");
        }
    } unregister;
    const std::wstring chrome = RegisterFakeBrowser(BinFile(L"pym_fake_browser.exe"), L"chrome.exe", folder, record);
    ASSERT_EQ(chrome, folder + L"\\chrome.exe");
    std::wstring registered;
    EXPECT_TRUE(
        ReadStringValue(HKEY_LOCAL_MACHINE, std::wstring(kAppPathsKey) + L"\\chrome.exe", L"", 0, registered, 260));
    EXPECT_EQ(registered, chrome);
    EXPECT_TRUE(Exists(registered));

    const std::wstring opera = RegisterFakeBrowser(BinFile(L"pym_fake_browser.exe"), L"opera.exe", folder, record);
    ASSERT_FALSE(opera.empty());
    std::wstring command;
    EXPECT_TRUE(ReadStringValue(HKEY_CLASSES_ROOT, kOperaCommandKey, L"", 0, command, 260));
    EXPECT_EQ(command, L"\"" + opera + L"\" \"%1\"");

    // One quoted argument: blanks, and quotes escaped the usual Windows way.
    const std::string url = "http://127.0.0.1:9/thanks?client_sign={A}&scene_code=a b&x=\"q\"";
    const HINSTANCE result = ShellExecuteW(nullptr, L"", registered.c_str(),
                                           L"\"http://127.0.0.1:9/thanks?client_sign={A}&scene_code=a b&x=\\\"q\\\"\"",
                                           nullptr, SW_SHOWNOACTIVATE);
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
    const std::vector<json> records = WaitForFakeRecords(record, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["program"], "browser");
    EXPECT_EQ(records[0]["args"], json({url}));
    WaitForProcessEnd(records[0]["pid"]);

    EXPECT_TRUE(UnregisterFakeBrowser(L"chrome.exe"));
    EXPECT_TRUE(UnregisterFakeBrowser(L"opera.exe"));
    EXPECT_FALSE(ReadStringValue(HKEY_LOCAL_MACHINE, std::wstring(kAppPathsKey) + L"\\chrome.exe", L"", 0, registered));
    EXPECT_FALSE(ReadStringValue(HKEY_CLASSES_ROOT, kOperaCommandKey, L"", 0, command));
    EXPECT_TRUE(UnregisterFakeBrowser(L"chrome.exe"));  // nothing left to remove
}

TEST(FakeSiblingInstaller, ReadsTheHostInfoFileAndRegistersTheSibling) {
    ScratchDir scratch;
    const std::wstring record = scratch.Path() + L"sibling.jsonl";
    const std::wstring brand = UniqueName(L"PymFakeSibling");
    const std::wstring siblingKey = L"Software\\" + brand + L"\\Brantivo Mosaic Hub";
    RegistryCleanup cleanup({L"Software\\" + brand});
    const std::wstring package = scratch.Path() + L"mosaichub_setup.exe";
    MakePackage(L"pym_fake_installer.exe",
                {{"record", U8(record)},
                 {"install",
                  {{"brand", U8(brand)},
                   {"name", "Mosaic Hub"},
                   {"exe", "MosaicHub.exe"},
                   {"folder", U8(scratch.Path() + L"Mosaic Hub")},
                   {"sibling", true},
                   {"siblingKey", U8(siblingKey)}}}},
                package);

    const std::wstring infoFolder = scratch.Path() + L"host info\\";
    ASSERT_TRUE(CreateFolderChain(infoFolder));
    const std::wstring infoPath = infoFolder + L"pym_fork_mhb_20240102030405.txt";
    const std::wstring content =
        L"{\"product_id\":\"123\",\"prodcutver\":\"4.3.2.1\",\"pymversion\":\"3.0.5.10\","
        L"\"selectlang\":\"Bahasa Indonesia\"}";
    ASSERT_TRUE(WriteFileBytes(
        infoPath, std::string(reinterpret_cast<const char*>(content.data()), content.size() * sizeof(wchar_t))));
    const std::wstring line = L"/VERYSILENT /NOPAGE /LANG=IND /LOG=\"" + scratch.Path() +
                              L"PYM-10819.log\" /PYMWIN=0 /PID=10819 /NOTRUN /HOSTINFOPATH=\"";
    EXPECT_EQ(RunExe(package, line + infoPath + L"\"", false), 0);
    EXPECT_EQ(RunExe(package, line + infoFolder + L"missing.txt\"", false), 0);

    const std::vector<json> records = ReadFakeRecords(record);
    ASSERT_EQ(records.size(), 2u);
    const json& info = records[0]["hostInfo"];
    EXPECT_EQ(info["path"], U8(infoPath));
    EXPECT_EQ(info["found"], true);
    EXPECT_EQ(info["bom"], false);
    EXPECT_EQ(info["text"], U8(content));
    EXPECT_EQ(info["values"], json({{"product_id", "123"},
                                    {"prodcutver", "4.3.2.1"},
                                    {"pymversion", "3.0.5.10"},
                                    {"selectlang", "Bahasa Indonesia"}}));
    EXPECT_TRUE(records[0]["switches"].contains("NOTRUN"));
    EXPECT_EQ(records[1]["hostInfo"]["found"], false);

    const std::wstring program = scratch.Path() + L"Mosaic Hub\\MosaicHub.exe";
    EXPECT_EQ(GetSiblingProductExeAt(siblingKey), program);
    EXPECT_TRUE(Exists(program));
    EXPECT_EQ(GetInstalledProductPath(brand, 10819), scratch.Path() + L"Mosaic Hub\\");
}

}  // namespace
