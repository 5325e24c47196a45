#include "app/preinstall_checks.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "foundation/test_support.h"
#include "installer/testing/platform_fake.h"
#include "services/install_stats.h"

namespace {

struct Box {
    int type;
    std::wstring title, text, ok, cancel;
};

// The window: answers its boxes from a script (0, closed otherwise, once
// the script is used up) and its picker puts the next scripted folder into
// the field.
class ScriptedWindow : public IPreinstallWindow {
public:
    int ShowMessageBox(int type, const std::wstring& title, const std::wstring& text, const std::wstring& ok,
                       const std::wstring& cancel) override {
        boxes.push_back({type, title, text, ok, cancel});
        if (answers.empty()) return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::wstring InstallFolderText() override { return folder; }
    void SelectFolder() override {
        ++picks;
        if (!picked.empty()) {
            folder = picked.front();
            picked.pop_front();
        }
    }
    void BringProcessToFront(int processId) override { broughtToFront.push_back(processId); }
    std::wstring UiText(const std::wstring& key) override {
        const auto it = texts.find(key);
        return it != texts.end() ? it->second : L"<" + key + L">";
    }

    std::deque<int> answers;
    std::wstring folder;
    std::deque<std::wstring> picked;
    std::map<std::wstring, std::wstring> texts;
    std::vector<Box> boxes;
    std::vector<int> broughtToFront;
    int picks = 0;
};

class FakeManager : public IPreinstallManager {
public:
    PreinstallConfig Config() override { return config; }
    bool CheckInstallSpace(const std::wstring& folder, bool includeInstall) override {
        spaceAsked.push_back(folder + (includeInstall ? L"|all" : L"|package"));
        const auto& room = includeInstall ? roomForAll : roomForPackage;
        return room.count(folder) > 0 || (includeInstall && cleaned && roomAfterCleaning.count(folder) > 0);
    }
    void UpdateSaveFolder() override { ++saveFolderUpdates; }
    void SetJoinExp(const std::wstring& value) override { joinExp = value; }
    void SetInstallPath(const std::wstring& folder) override { installPath = folder; }

    PreinstallConfig config;
    std::set<std::wstring> roomForAll, roomForPackage, roomAfterCleaning;
    bool cleaned = false;
    std::vector<std::wstring> spaceAsked;
    int saveFolderUpdates = 0;
    std::wstring joinExp, installPath;
};

class FakeSystem : public IPreinstallSystem {
public:
    explicit FakeSystem(FakeManager& manager) : m_manager(manager) {}
    std::wstring InstalledProductVersion(const std::wstring&, int) override { return version; }
    std::wstring InstalledProductName(const std::wstring&, int) override { return installName; }
    bool FindProcessByPath(const std::wstring& text, int* processId) override {
        for (const auto& p : processes) {
            if (p.second.find(text) != std::wstring::npos) {
                *processId = p.first;
                return true;
            }
        }
        return false;
    }
    std::wstring SystemFolder() override { return systemFolder; }
    std::wstring ResolvedFolder(const std::wstring& folder) override {
        const auto it = resolved.find(folder);
        return it != resolved.end() ? it->second : folder;
    }
    int RunElevatedAndWait(const std::wstring& program, const std::wstring& arguments) override {
        runs.push_back(program + L"|" + arguments);
        m_manager.cleaned = true;
        return 0;
    }

    std::wstring version, installName, systemFolder = L"C:\\Windows\\system32";
    std::map<int, std::wstring> processes;  // id to image path
    std::map<std::wstring, std::wstring> resolved;
    std::vector<std::wstring> runs;

private:
    FakeManager& m_manager;
};

class RecordingAnalytics : public IPreinstallAnalytics {
public:
    void TrackEvent(const std::string& event, const std::string& name, const std::string& text) override {
        seen.push_back(event + (name.empty() ? "" : " " + name + "=" + text));
    }
    void TrackPopClick(const std::string& page, const std::string& button) override {
        seen.push_back("pop_click " + page + " " + button);
    }
    void TrackCover(const std::string& version, const std::string& button) override {
        seen.push_back("downloader_cover " + version + " " + button);
    }
    std::vector<std::string> seen;
};

class Preinstall : public testing::Test {
protected:
    Preinstall() : system(manager), checks(window, manager, platform, system, analytics, stats) {
        manager.config.productBrand = L"Brantivo";
        manager.config.productId = 1021;
        manager.config.productAllowAdminPath = L"0";
        platform.windowsFolder = L"C:\\Windows";
        platform.folders = {L"C:\\",       L"C:\\Windows\\", L"C:\\Program Files\\", L"D:\\", L"D:\\Apps\\",
                            L"D:\\Full\\", L"E:\\",          L"E:\\Locked\\"};
        platform.unwritable = {L"E:\\Locked\\"};
        platform.drives = {{L"C:\\"}, {L"D:\\"}, {L"E:\\"}};
        manager.roomForAll = {L"D:\\Apps", L"D:\\Apps\\New"};
    }
    bool Logged(const std::string& line) const { return log.Text().find(line) != std::string::npos; }

    testing_support::LogCapture log;
    ScriptedWindow window;
    FakeManager manager;
    FakePlatform platform;
    FakeSystem system;
    RecordingAnalytics analytics;
    InstallStats stats;
    PreinstallChecks checks;
};

TEST_F(Preinstall, InstalledVersionAgainstTheServers) {
    struct Case {
        const wchar_t* installed;
        const wchar_t* server;
        int answer;
        bool goOn;
        bool asked;
    };
    const Case cases[] = {
        {L"", L"3.0", 1, true, false},                                       // no record: no box, whatever the server
        {L"", L"", 1, true, false},       {L"2.0", L"2.1", 1, true, false},  // the server's is newer
        {L"2.0", L"2.0", 1, true, true},                                     // equal: asked; OK goes on
        {L"2.0", L"2.0", 2, false, true},                                    // cancel stays
        {L"2.0", L"2.0", 8, false, true},                                    // the close button stays
        {L"2.0", L"2.0", 0, false, true}, {L"3.0", L"2.9", 1, true, true},   // older on the server
        {L"2.0", L"", 1, true, true},                                        // the server's not arrived yet: asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed, c.installed + wcslen(c.installed)) + " / " +
                     std::string(c.server, c.server + wcslen(c.server)));
        window.boxes.clear();
        analytics.seen.clear();
        window.answers = {c.answer};
        system.version = c.installed;
        manager.config.serverVersion = c.server;
        EXPECT_EQ(checks.CheckInstalled(), c.goOn);
        ASSERT_EQ(window.boxes.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        EXPECT_EQ(window.boxes[0].type, 1);
        EXPECT_EQ(window.boxes[0].title, L"");
        EXPECT_EQ(window.boxes[0].text, L"<tipmsg_installed>");
        EXPECT_EQ(window.boxes[0].ok, L"<ok>");
        EXPECT_EQ(window.boxes[0].cancel, L"<cancel>");
        const std::string version(c.installed, c.installed + wcslen(c.installed));
        EXPECT_EQ(analytics.seen,
                  (std::vector<std::string>{"downloader_cover_pop",
                                            "downloader_cover " + version + " " +
                                                (c.goOn ? "downloader_cover_yes" : "downloader_cover_no")}));
    }
    EXPECT_TRUE(Logged("[INFO] server_ver=[], installed_ver=[2.0], cmp=[-1]"));
    EXPECT_TRUE(Logged("[INFO] installed tipmsg btn_cancel."));
}

TEST_F(Preinstall, RunningProduct) {
    window.texts[L"product_is_running_tip"] = L"Close %s first.";
    // Not running, or no record: no box.
    EXPECT_FALSE(checks.CheckProductRunning());
    platform.installedProducts = {{L"Brantivo", 1021, L"C:\\Program Files\\Brantivo\\Salvadex\\salvadex.exe"}};
    EXPECT_FALSE(checks.CheckProductRunning());
    EXPECT_TRUE(window.boxes.empty());

    // InstallName empty, InstallPath runs: the box names the file after the last "\".
    system.processes = {{4242, L"C:\\Program Files\\Brantivo\\Salvadex\\salvadex.exe"}};
    window.answers = {1};
    EXPECT_TRUE(checks.CheckProductRunning());
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, L"Close salvadex.exe first.");
    EXPECT_EQ(window.boxes[0].ok, L"<ok>");
    EXPECT_EQ(window.boxes[0].cancel, L"");
    EXPECT_EQ(window.broughtToFront, std::vector<int>{4242});
    EXPECT_EQ(analytics.seen, (std::vector<std::string>{"pop_view page=install_error_software",
                                                        "pop_click install_error_software ok"}));

    // InstallName first, "/" taken as "\"; a name with "%" stays as it is; closed: not brought to the front.
    system.installName = L"D:/Tools/100%s%d.exe";
    system.processes = {{7, L"D:/Tools/100%s%d.exe"}};
    window.answers = {8};
    EXPECT_TRUE(checks.CheckProductRunning());
    EXPECT_EQ(window.boxes.back().text, L"Close 100%s%d.exe first.");
    EXPECT_EQ(window.broughtToFront.size(), 1u);
    EXPECT_EQ(analytics.seen.back(), "pop_click install_error_software close");

    // A long text is cut at 255 characters.
    system.installName = L"C:\\" + std::wstring(300, L'x') + L".exe";
    system.processes = {{8, system.installName}};
    EXPECT_TRUE(checks.CheckProductRunning());
    EXPECT_EQ(window.boxes.back().text, (L"Close " + std::wstring(300, L'x')).substr(0, 255));
    EXPECT_TRUE(Logged("[INFO] show product running tip, ret=[0]."));
}

TEST_F(Preinstall, ProtectedFoldersInEveryCaseOfLetters) {
    system.resolved[L"C:\\PROGRA~1\\Brantivo"] = L"C:\\Program Files\\Brantivo";
    system.resolved[L"D:\\..\\C:\\x"] = L"D:\\x";
    system.resolved[L"C:\\Apps\\..\\Windows\\Temp"] = L"C:\\Windows\\Temp";
    struct Case {
        const wchar_t* folder;
        bool refused;
    };
    const Case cases[] = {
        {L"C:\\Windows", true},
        {L"c:\\windows\\temp", true},
        {L"C:\\WINDOWS\\System32\\x", true},
        {L"C:\\Program Files\\Brantivo\\Salvadex", true},
        {L"c:\\PROGRAM FILES\\x", true},
        {L"C:\\program files (x86)\\Brantivo", true},
        {L"C:\\PROGRA~1\\Brantivo", true},       // a short name of Program Files
        {L"C:\\Apps\\..\\Windows\\Temp", true},  // resolved
        {L"C:\\WindowsApps\\x", false},
        {L"D:\\Program Files\\x", false},  // another drive's
        {L"D:\\Apps", false},
        {L"", false},
    };
    for (const int answer : {1, 2, 8, 0}) {
        for (const Case& c : cases) {
            const std::string name(c.folder, c.folder + wcslen(c.folder));
            SCOPED_TRACE(name + " answered " + std::to_string(answer));
            window.boxes.clear();
            window.answers = {answer};
            EXPECT_EQ(checks.CheckAdminPath(c.folder), !c.refused);
            ASSERT_EQ(window.boxes.size(), c.refused ? 1u : 0u);
            if (c.refused) {
                EXPECT_EQ(window.boxes[0].text, L"<tipmsg_adminpath>");
                EXPECT_EQ(window.boxes[0].cancel, L"<cancel>");
            }
        }
    }
    // Allowed by the configuration: no box; the server's value wins when set.
    struct Allow {
        const wchar_t* server;
        const wchar_t* product;
        bool refused;
    };
    const Allow allows[] = {{L"", L"0", true},  {L"1", L"0", false}, {L"0", L"1", true},
                            {L"", L"1", false}, {L"", L"", false},   {L"", L"false", false}};
    for (const Allow& a : allows) {
        window.boxes.clear();
        manager.config.serverAllowAdminPath = a.server;
        manager.config.productAllowAdminPath = a.product;
        EXPECT_EQ(checks.CheckAdminPath(L"C:\\Windows\\x"), !a.refused);
        EXPECT_EQ(window.boxes.size(), a.refused ? 1u : 0u);
    }
}

TEST_F(Preinstall, FolderLoop) {
    struct Case {
        const char* what;
        std::wstring folder;
        std::deque<int> answers;
        std::deque<std::wstring> picked;
        bool usable;
        std::vector<std::wstring> boxTexts;
        std::vector<std::wstring> cleanRuns;
        int saveFolderUpdates;
        std::vector<std::string> analytics;
    };
    const std::wstring diskText = L"<not_enough_disk_space> <change_dir_or_clean_disk>";
    const Case cases[] = {
        {"a writable folder with room", L"D:\\Apps", {}, {}, true, {}, {}, 0, {}},
        {"blanks around it", L"  D:\\Apps \t", {}, {}, true, {}, {}, 0, {}},
        {"a new folder under a writable one", L"D:\\Apps\\New", {}, {}, true, {}, {}, 0, {}},
        {"unwritable, another picked",
         L"E:\\Locked",
         {1},
         {L"D:\\Apps"},
         true,
         {L"<unavailable_dir_tip>"},
         {},
         0,
         {"pop_view page=install_error_folder", "pop_click install_error_folder ok"}},
        {"unwritable, closed",
         L"E:\\Locked",
         {8},
         {},
         false,
         {L"<unavailable_dir_tip>"},
         {},
         0,
         {"pop_view page=install_error_folder", "pop_click install_error_folder close"}},
        {"empty",
         L"",
         {0},
         {},
         false,
         {L"<unavailable_dir_tip>"},
         {},
         0,
         {"pop_view page=install_error_folder", "pop_click install_error_folder close"}},
        {"a drive that is not there",
         L"Q:\\Apps",
         {0},
         {},
         false,
         {L"<unavailable_dir_tip>"},
         {},
         0,
         {"pop_view page=install_error_folder", "pop_click install_error_folder close"}},
        {"full, another folder",
         L"D:\\Full",
         {1},
         {L"D:\\Apps"},
         true,
         {diskText},
         {},
         0,
         {"pop_view page=install_error_disk", "pop_click install_error_disk change_install_location"}},
        {"full, cleaned up",
         L"D:\\Full",
         {2},
         {},
         true,
         {diskText},
         {L"C:\\Windows\\system32\\cleanmgr.exe|/d D:"},
         1,
         {"pop_view page=install_error_disk", "pop_click install_error_disk clean_disk"}},
        {"full, closed, the package fits",
         L"D:\\Full",
         {8},
         {},
         true,
         {diskText},
         {},
         0,
         {"pop_view page=install_error_disk", "pop_click install_error_disk close"}},
        {"full, closed, nothing fits",
         L"D:\\Apps\\Full",
         {0},
         {},
         false,
         {diskText},
         {},
         0,
         {"pop_view page=install_error_disk", "pop_click install_error_disk close"}},
        {"protected", L"C:\\Program Files\\Salvadex", {1}, {}, false, {L"<tipmsg_adminpath>"}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.boxes.clear();
        analytics.seen.clear();
        system.runs.clear();
        manager.cleaned = false;
        manager.saveFolderUpdates = 0;
        manager.roomForPackage = {L"D:\\Full"};
        manager.roomAfterCleaning = {L"D:\\Full"};
        window.folder = c.folder;
        window.answers = c.answers;
        window.picked = c.picked;
        EXPECT_EQ(checks.CheckInstallPath(), c.usable);
        std::vector<std::wstring> texts;
        for (const Box& b : window.boxes) texts.push_back(b.text);
        EXPECT_EQ(texts, c.boxTexts);
        EXPECT_EQ(system.runs, c.cleanRuns);
        EXPECT_EQ(manager.saveFolderUpdates, c.saveFolderUpdates);
        EXPECT_EQ(analytics.seen, c.analytics);
    }
    EXPECT_TRUE(Logged("[INFO] check install path, end ret=[0]."));
    EXPECT_TRUE(Logged("[ERROR] disk space less then package size."));
    EXPECT_TRUE(Logged("[INFO] call clean_mgr, ret=[0]."));
    // The disk box: its title and the two choices.
    window.folder = L"D:\\Full";
    window.answers = {8};
    window.boxes.clear();
    checks.CheckInstallPath();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].title, L"<install_error>");
    EXPECT_EQ(window.boxes[0].ok, L"<change_install_location>");
    EXPECT_EQ(window.boxes[0].cancel, L"<clean_disk>");
}

TEST(PreinstallRules, DiskCleanUpIsTheSystemsAndNamesADriveOnlyWhenThereIsOne) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {L"D:\\Apps", L"/d D:"},
        {L"c:\\x", L"/d c:"},
        {L"D:", L"/d D:"},
        {L"Apps\\Salvadex", L""},
        {L"\\\\server\\share", L""},
        {L"1:\\x", L""},
        {L":\\x", L""},
        {L"", L""},
        {L"D", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanMgrArguments(c.folder), c.arguments);
    EXPECT_EQ(CleanMgrPath(L"C:\\Windows\\system32"), L"C:\\Windows\\system32\\cleanmgr.exe");
    EXPECT_EQ(CleanMgrPath(L"C:\\Windows\\system32\\"), L"C:\\Windows\\system32\\cleanmgr.exe");
    EXPECT_EQ(CleanMgrPath(L""), L"");
    EXPECT_EQ(ProcessFileName(L"C:/a\\b/c.exe"), L"c.exe");
    EXPECT_EQ(ProcessFileName(L"c.exe"), L"c.exe");
    EXPECT_EQ(RunningProductText(L"%s runs (%d%%)", L"a%sb"), L"a%sb runs (%d%)");
}

TEST_F(Preinstall, BeforeDownload) {
    // An installed product that the user keeps: nothing else happens.
    system.version = L"9.0";
    manager.config.serverVersion = L"1.0";
    window.answers = {2};
    window.folder = L"D:\\Apps";
    EXPECT_FALSE(checks.BeforeDownload());
    EXPECT_EQ(manager.joinExp, L"");
    EXPECT_EQ(stats.GetString("isjoinexp"), "");

    // A running product: stays too.
    system.version = L"";
    platform.installedProducts = {{L"Brantivo", 1021, L"C:\\P\\salvadex.exe"}};
    system.processes = {{5, L"C:\\P\\salvadex.exe"}};
    window.answers = {1};
    EXPECT_FALSE(checks.BeforeDownload());
    EXPECT_EQ(manager.joinExp, L"");

    // All fine: the track record will be sent, and the folder checked (the
    // typed one without its blanks, made now) is stored with "\".
    system.processes.clear();
    window.folder = L" D:\\Apps\\New ";
    EXPECT_TRUE(checks.BeforeDownload());
    EXPECT_EQ(manager.joinExp, L"1");
    EXPECT_EQ(stats.GetString("isjoinexp"), "1");
    EXPECT_EQ(manager.installPath, L"D:\\Apps\\New\\");
    EXPECT_TRUE(platform.IsDirectory(L"D:\\Apps\\New"));
    EXPECT_TRUE(Logged("[INFO] install path=[D:\\Apps\\New]."));

    // A folder that cannot be made (its drive is gone): the error box,
    // nothing stored.
    manager.installPath.clear();
    manager.roomForAll.insert(L"Q:\\Apps");
    platform.folders.insert(L"Q:\\");
    window.folder = L"Q:\\Apps";
    window.boxes.clear();
    EXPECT_FALSE(checks.BeforeDownload());
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].type, 2);
    EXPECT_EQ(window.boxes[0].title, L"");
    EXPECT_EQ(window.boxes[0].text, L"<errmsg_pathnoexist>");
    EXPECT_EQ(window.boxes[0].ok, L"<ok>");
    EXPECT_EQ(window.boxes[0].cancel, L"");
    EXPECT_EQ(manager.installPath, L"");
    EXPECT_TRUE(Logged("[WARN] install path no exist."));
}

}  // namespace
