// What the manager's tests share: a machine of facts (a 64-bit or 32-bit
// Windows with drives C:, D: and a removable E:), a product configuration
// that points at the stand-in, and a fixture with the stand-in, the web
// API's test account, a log, fresh statistics and a fresh analytics wrapper.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/settings.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "installer/testing/platform_fake.h"
#include "installer/pym_mgr.h"
#include "installer/server_runtime.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"
#include "services/webapi_test_account.h"
#include "foundation/digest.h"
#include "tools/standin/download_pattern.h"
#include "tools/standin/runtime_packages.h"

namespace mgr_test {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// The size and digest of a package the stand-in's runtime configurations name.
inline int64_t PackageSize(const char* name) {
    const standin::RuntimePackage* p = standin::FindRuntimePackage(name);
    return p != nullptr ? p->size : 0;
}
inline std::string PackageBytes(const char* name) {
    const standin::RuntimePackage* p = standin::FindRuntimePackage(name);
    return p != nullptr ? standin::DownloadPattern(p->seed, 0, static_cast<size_t>(p->size)) : std::string();
}
// Made once a package: the configurations of nearly every test name them.
inline std::string PackageMd5(const char* name) {
    static std::mutex lock;
    static std::map<std::string, std::string> known;
    std::lock_guard<std::mutex> guard(lock);
    auto found = known.find(name);
    if (found == known.end()) {
        const standin::RuntimePackage* p = standin::FindRuntimePackage(name);
        found = known.emplace(name, p != nullptr ? Md5Hex(PackageBytes(name)) : std::string()).first;
    }
    return found->second;
}

// The manager's task with that id (a test failure when there is none).
inline Task TaskOf(const PymMgr& mgr, int id) {
    for (const Task& t : mgr.GetTasks()) {
        if (t.nId == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return Task();
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Folder texts of the machine.
const wchar_t kTemp[] = L"C:\\Users\\ana\\AppData\\Local\\Temp\\";
const wchar_t kClientSign[] = L"{3b7c9e2a-41d5-4f68-9a0b-c7e6d5f4a3b2G}";

inline void StandardMachine(FakePlatform& m, bool wow64 = true) {
    m.wow64 = wow64;
    if (wow64) {
        m.environment = {{L"ProgramFiles", L"C:\\Program Files (x86)"},
                         {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"},
                         {L"PROCESSOR_ARCHITEW6432", L"AMD64"}};
    } else {
        m.environment = {{L"ProgramFiles", L"C:\\Program Files"}};
    }
    m.windowsFolder = L"C:\\Windows";
    m.tempFolder = kTemp;
    m.commonDocuments = L"C:\\Users\\Public\\Documents\\";
    m.exeFolder = L"C:\\Users\\ana\\Downloads\\";
    m.drives = {{L"C:\\", L"fixed", 50 * kGiB}, {L"D:\\", L"fixed", 200 * kGiB}, {L"E:\\", L"removable", 900 * kGiB}};
    m.folders = {L"C:\\Windows\\",
                 kTemp,
                 L"C:\\Users\\Public\\Documents\\",
                 L"C:\\Users\\ana\\Downloads\\",
                 L"C:\\Program Files\\",
                 L"C:\\Program Files (x86)\\"};
    m.clientSign = kClientSign;
    m.hasProgramVersion = true;
    m.programVersion[0] = 3;
    m.programVersion[1] = 1;
    m.programVersion[2] = 4;
    m.programVersion[3] = 27;
}

// A product configuration for the stand-in at `base` ("https://localhost:PORT"),
// whose runtime configuration comes from `scenario`. `extra` is put inside
// Product after the standard elements, `items` inside Dependent, `lead`
// before the standard elements (the first of two elements counts).
inline std::string ProductXml(const std::string& base, const std::string& scenario, const std::string& extra = "",
                              const std::string& items = "", const std::string& lead = "") {
    const std::string pkg = base + "/pkg/" + scenario;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product>" + lead +
           "<ProductBrand>Brantivo</ProductBrand><ProductName>Salvadex</ProductName>"
           "<ProductExe>Salvadex.exe</ProductExe><ProductID>1021</ProductID><Channel>web</Channel>"
           "<ServerHost>" +
           base + "/rt/" + scenario +
           "/</ServerHost>"
           "<Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" +
           pkg + "/salvadex_local.exe</Url_Down><Md5>" + PackageMd5("salvadex_local.exe") +
           "</Md5></Downurl>"
           "<Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" +
           pkg + "/salvadex_local_x64.exe</Url_Down><Md5>" + PackageMd5("salvadex_local_x64.exe") +
           "</Md5></Downurl_x64>"
           "<Installurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Install>" +
           base +
           "/pages/local-thanks.html</Url_Install></Installurl>"
           "<Url_License>" +
           base + "/pages/local-license.html</Url_License><Languages>English,Deutsch</Languages>" +
           "<Dotnetminver>4.8</Dotnetminver><Dotneturl>" + pkg +
           "/ndp462-web.exe</Dotneturl><SceneCode>sdx_home</SceneCode><InstallTime>300</InstallTime>" + extra +
           "<Dependent>" + items + "</Dependent></Product>";
}

// The stand-in with the web API's test application, a log, and the
// manager's settings pointed at it.
class MgrTest : public webapi_test::WebApiTest {
protected:
    void SetUp() override {
        webapi_test::WebApiTest::SetUp();
        settings::Set(kProductApiHostKey, server.Url("https", "/api"));
        settings::Set(kProdWebHostSetting, server.Url("https", ""));
        StandardMachine(machine);
    }
    void TearDown() override {
        for (const char* key : {kProdWebHostSetting, kRuntimeAllowHttpSetting, kLicenseUrlSetting,
                                InstallStats::kPlatformHostSetting, "analytics.server1", "analytics.server2"}) {
            settings::Set(key, "");
        }
        webapi_test::WebApiTest::TearDown();
    }

    std::string Base() const { return server.Url("https", ""); }
    std::unique_ptr<PymMgr> MakeMgr() {
        return std::unique_ptr<PymMgr>(new PymMgr(machine, nullptr, &sensors, &stats));
    }
    // A manager with the product configuration loaded and the run
    // configuration read.
    std::unique_ptr<PymMgr> Loaded(const std::string& productXml) {
        std::unique_ptr<PymMgr> mgr = MakeMgr();
        EXPECT_TRUE(mgr->LoadLocalXmlFrom(productXml)) << log.Text();
        mgr->ReadRunConfig();
        return mgr;
    }
    std::vector<standin::SeenRequest> RequestsTo(const std::string& pathPart) const {
        std::vector<standin::SeenRequest> out;
        for (const standin::SeenRequest& r : server.Requests()) {
            if (r.path.find(pathPart) != std::string::npos) out.push_back(r);
        }
        return out;
    }

    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    FakePlatform machine;
    InstallStats stats;
    SensorsMgr sensors{dir.Path() + L"pym_sensors"};
};

}  // namespace mgr_test
