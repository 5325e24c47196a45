// What the tests of the download control, the installation and the window's
// flow share: the packages of the stand-in's runtime configuration as bytes,
// a window side that records every notification, and a fixture with a
// scripted engine (scripted_engine.h) behind a prepared manager.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/testing/mgr_test_support.h"
#include "installer/testing/scripted_engine.h"

namespace mgr_test {

// Every call of the window's interface, with the thread it came on.
class RecordingHandler : public PymNotifyHandler {
public:
    struct Call {
        std::string what;  // "finished", "progress", "install"
        int id = 0;
        int value = 0;  // the result or code
        int64_t total = 0, downloaded = 0;
        int taskCount = 0, startedCount = 0;
        std::thread::id thread;
    };
    // Optional reactions, run inside the call (as the window's handler would).
    std::function<void(Task&, int)> onFinished, onInstall;

    void OnFinished(Task& task, int result) override {
        Note({"finished", task.nId, result, 0, 0, 0, 0, std::this_thread::get_id()});
        if (onFinished) onFinished(task, result);
    }
    void OnProgress(int64_t total, int64_t downloaded, int taskCount, int startedCount) override {
        Note({"progress", 0, 0, total, downloaded, taskCount, startedCount, std::this_thread::get_id()});
    }
    void OnInstall(Task& task, int code) override {
        Note({"install", task.nId, code, 0, 0, 0, 0, std::this_thread::get_id()});
        if (onInstall) onInstall(task, code);
    }

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // "what id value" of the calls other than progress, in order.
    std::vector<std::string> Results() const {
        std::vector<std::string> out;
        for (const Call& c : Calls()) {
            if (c.what != "progress")
                out.push_back(c.what + " " + std::to_string(c.id) + " " + std::to_string(c.value));
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }

private:
    void Note(const Call& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
};

// The "valid" scenario's packages on a 64-bit machine, by task id.
inline std::string ValidPackageOf(int id) {
    switch (id) {
        case DotNetTaskId:
            return PackageBytes("ndp462-web.exe");
        case 1021:
            return PackageBytes("salvadex_setup_x64.exe");
        case 2201:
            return PackageBytes("snapshot_setup_x64.exe");
        case 2202:
            return PackageBytes("cleaner_setup_x64.exe");
        case SiblingProductId:
            return PackageBytes("mosaichub_setup_x64.exe");
        default:
            return std::string();
    }
}

// A manager over a scripted engine, prepared from a product configuration
// (PrepareDown and the installer lines done) with the recording window.
class InstallTest : public MgrTest {
protected:
    std::unique_ptr<PymMgr> Prepared(const std::string& productXml, bool fork = false, uintptr_t window = 1312) {
        engine = new ScriptedEngine(machine);
        std::unique_ptr<PymMgr> mgr(
            new PymMgr(machine, std::unique_ptr<ns_ZEB::IDownloaderManager>(engine), &sensors, &stats));
        mgr->SetFork(fork);
        EXPECT_TRUE(mgr->LoadLocalXmlFrom(productXml)) << log.Text();
        mgr->ReadRunConfig();
        mgr->PrepareDown();
        mgr->SetMainWindow(window);
        mgr->BuildInstallPara(L"ENG");
        mgr->SetNotifyHandler(&handler);
        return mgr;
    }
    // Every task of the manager arrives with its true bytes.
    void AllArrive(const PymMgr& mgr, int delayMs = 0) {
        for (const Task& t : mgr.GetTasks())
            engine->Plan(t.nId, {ScriptedEngine::Arrive(ValidPackageOf(t.nId), delayMs)});
    }
    void StartAll(PymMgr& mgr) {
        for (int kind : {kTaskDotNet, kTaskDependent, kTaskProduct}) mgr.StartDownTask(kind);
    }
    // The log reports the stand-in received, by their remark.
    std::vector<std::string> ReportRemarks() const {
        std::vector<std::string> remarks;
        for (const standin::SeenRequest& r : RequestsTo("/v1/product/logs/report")) {
            const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
            remarks.push_back(body.is_object() ? body.value("remark", "") : "?");
        }
        return remarks;
    }

    ScriptedEngine* engine = nullptr;  // owned by the manager
    RecordingHandler handler;
};

}  // namespace mgr_test
