// A callback for the engine's tests: each call becomes one line of text.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "downloader/downloader_types.h"

namespace ns_ZEB_test {

class RecordingCallback : public ns_ZEB::IDownloaderManagerCallBack {
public:
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::string Joined() {
        std::string out;
        for (const std::string& line : Lines()) out += (out.empty() ? "" : ";") + line;
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

    void OnTaskFileName(int32_t id, const std::wstring& name) override {
        Add("FileName", id, std::string(name.begin(), name.end()));
    }
    void OnTaskFileSize(int32_t id, int64_t size) override { Add("FileSize", id, size); }
    void OnTaskProgress(int32_t id, int64_t done, int64_t total, int32_t speed) override {
        Add("Progress", id, done, total, speed);
    }
    void OnTaskFinished(int32_t id) override { Add("Finished", id); }
    void OnTaskFailed(int32_t id, int32_t result) override { Add("Failed", id, result); }
    void OnTransferStarted(int32_t id, int32_t reserved, int32_t kind, int64_t value) override {
        Add("TransferStarted", id, reserved, kind, value);
    }
    void OnTaskStarted(int32_t id) override { Add("TaskStarted", id); }
    void OnTransferIp(int32_t id, const std::string& ip) override { Add("TransferIp", id, ip); }
    void OnAttemptStarted(int32_t id, int32_t attempt) override { Add("AttemptStarted", id, attempt); }
    void OnAttemptEnded(int32_t id, int32_t attempt, int32_t result) override {
        Add("AttemptEnded", id, attempt, result);
    }
    void OnTaskFileMd5(int32_t id, const std::string& md5) override { Add("FileMd5", id, md5); }
    void OnTaskMd5Matched(int32_t id) override { Add("Md5Matched", id); }
    void OnPackageOperationFailed(int32_t id, int32_t kind, int32_t error) override {
        Add("PackageOperationFailed", id, kind, error);
    }
    void OnGetPackageInfoFailed(int32_t id, int32_t code) override { Add("PackageInfoFailed", id, code); }
    void OnClearDnsCache(int32_t id, int32_t value) override { Add("ClearDnsCache", id, value); }
    void OnQueryDns(int32_t id, const std::string& host, const std::string& ips) override {
        Add("QueryDns", id, host + "|" + ips);
    }
    void OnPrepareDownload(int32_t id) override { Add("PrepareDownload", id); }
    void OnDownloadSettings(int32_t id, int32_t connections, int32_t buffer) override {
        Add("DownloadSettings", id, connections, buffer);
    }

private:
    template <typename... Values>
    void Add(const char* name, Values... values) {
        std::ostringstream line;
        line << name;
        ((line << ' ' << values), ...);
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line.str());
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace ns_ZEB_test
