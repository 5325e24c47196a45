#include "installer/testing/scripted_engine.h"

#include <chrono>

#include "downloader/url_parts.h"
#include "foundation/digest.h"
#include "foundation/process.h"
#include "foundation/text.h"
#include "installer/value_rules.h"

namespace {

bool ListHolds(const std::wstring& list, const std::string& md5) {
    for (const std::string& digest : Md5Digests(list)) {
        if (Md5HexEquals(digest, md5)) return true;
    }
    return false;
}

}  // namespace

ScriptedEngine::~ScriptedEngine() { Uninit(); }

void ScriptedEngine::Plan(int id, std::vector<Step> steps) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_plans[id] = std::move(steps);
}

std::vector<ScriptedEngine::Added> ScriptedEngine::Adds() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_adds;
}

std::vector<int> ScriptedEngine::Removes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_removes;
}

bool ScriptedEngine::WaitForEnds(size_t count, int ms) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_ends >= count; });
}

void ScriptedEngine::SetCallBack(ns_ZEB::IDownloaderManagerCallBack* callback) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_callback = callback;
}

int ScriptedEngine::AddTask(const wchar_t* url, const std::wstring& folder, const std::wstring&, int taskId,
                            const std::wstring& version, const std::wstring& md5List, int) {
    std::unique_lock<std::mutex> guard(m_lock);
    Added added{taskId, url != nullptr ? url : L"", folder, version, md5List};
    m_adds.push_back(added);
    // A second task of an id replaces the first, as in the engine.
    JoinLocked(guard, taskId);
    const std::vector<Step>& plan = m_plans[taskId];
    const size_t n = m_handOvers[taskId]++;
    Step step = plan.empty() ? Arrive("package " + std::to_string(taskId)) : plan[std::min(n, plan.size() - 1)];
    std::unique_ptr<Job> job(new Job);
    job->added = added;
    job->step = step;
    Job* raw = job.get();
    m_jobs[taskId] = std::move(job);
    raw->thread = std::thread([this, raw] { Run(raw); });
    return 0;
}

bool ScriptedEngine::RemoveTask(int taskId) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_removes.push_back(taskId);
    JoinLocked(guard, taskId);
    return true;
}

bool ScriptedEngine::Uninit() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_jobs.empty()) JoinLocked(guard, m_jobs.begin()->first);
    return true;
}

void ScriptedEngine::JoinLocked(std::unique_lock<std::mutex>& guard, int id) {
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end()) return;
    std::unique_ptr<Job> job = std::move(it->second);
    m_jobs.erase(it);
    job->cancelled = true;
    m_changed.notify_all();
    guard.unlock();
    if (job->thread.joinable()) job->thread.join();
    guard.lock();
}

bool ScriptedEngine::WaitCancelled(Job* job, int ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto cancelled = [job] { return job->cancelled; };
    if (ms < 0) {
        m_changed.wait(guard, cancelled);
        return true;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), cancelled);
}

void ScriptedEngine::Run(Job* job) {
    ns_ZEB::IDownloaderManagerCallBack* cb = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        cb = m_callback;
    }
    const int id = job->added.id;
    const Step& step = job->step;
    const auto ended = [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_ends;
        m_changed.notify_all();
    };
    if (cb == nullptr) return ended();
    const std::wstring name = ns_ZEB::FileNameFromUrl(job->added.url);
    const auto fail = [&](int result) {
        cb->OnAttemptEnded(id, 0, result);
        cb->OnTaskFailed(id, result);
        ended();
    };
    cb->OnPrepareDownload(id);
    cb->OnTaskStarted(id);
    cb->OnTaskFileName(id, name);
    const int64_t size = step.kind == Step::kArrive ? static_cast<int64_t>(step.bytes.size()) : 1 << 20;
    if (step.kind != Step::kFail) {
        cb->OnTaskFileSize(id, size);
        cb->OnDownloadSettings(id, 24, 5 << 20);
    }
    cb->OnAttemptStarted(id, 0);
    if (step.kind == Step::kFail) {
        if (WaitCancelled(job, step.delayMs)) return fail(ns_ZEB::kResultCancelled);
        return fail(step.result);
    }
    cb->OnTransferIp(id, "127.0.0.1");
    cb->OnTaskProgress(id, size / 2, size, 1000);
    if (step.kind == Step::kHang) {
        WaitCancelled(job, -1);
        return fail(ns_ZEB::kResultCancelled);
    }
    if (WaitCancelled(job, step.delayMs)) return fail(ns_ZEB::kResultCancelled);
    const std::string md5 = Md5Hex(step.bytes);
    cb->OnTaskProgress(id, size, size, 1000);
    // As the engine: the digest of the bytes it holds is reported, with a
    // list or without; it is checked only when the task was handed one.
    const bool checked = HasMd5(job->added.md5List);
    cb->OnTaskFileMd5(id, md5);
    if (checked && !ListHolds(job->added.md5List, md5)) return fail(ns_ZEB::kResultMd5Mismatch);
    m_machine.PutFile(job->added.folder + name, step.overwritten.empty() ? step.bytes : step.overwritten);
    if (checked) cb->OnTaskMd5Matched(id);
    cb->OnAttemptEnded(id, 0, 0);
    cb->OnTaskFinished(id);
    ended();
}
