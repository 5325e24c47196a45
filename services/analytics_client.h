// Our analytics client: builds the event records, keeps them in a bounded
// queue, sends them in gzip-compressed batches to the analytics servers and
// keeps what could not be sent in a staging file for a later run.
//
// Record: one JSON object per event, members in ascending key order (nested
// objects too): "distinct_id", "event", "lib" {"$lib", "$lib_method",
// "$lib_version"}, "properties" (super properties, then the event's own, which
// win), "time" (ms since 1970 UTC when tracked), "type" "track".
//
// Batch: up to kBatchLimit records as a JSON array, deflated at level 9 in a
// gzip wrapper, Base64, percent-encoded, posted as the form body
// "data_list=<text>&gzip=1" to each server in turn until one answers 200.
//
// Staging file: one record per line. It is read once (before the first batch,
// or at shutdown) and emptied; shutdown writes the queue to it. It lies in a
// folder any program of the user may write to, so only its last
// kStagingReadLimit bytes are read and only lines that are JSON objects are
// taken as records. Both happen
// under an exclusive open of the file, and shutdown keeps the lines another
// process wrote in the meantime, so two processes that share the file (the
// normal run and its forked copy) lose no records.
//
// Every member may be called from any thread; one lock guards the state and
// the network transfer runs outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct AnalyticsValue {
    enum Kind { kText, kInt32, kInt64 };
    Kind kind = kText;
    std::string text;
    int64_t number = 0;

    static AnalyticsValue Text(const std::string& value) { return {kText, value, 0}; }
    static AnalyticsValue Int(int32_t value) { return {kInt32, std::string(), value}; }
    static AnalyticsValue Int64(int64_t value) { return {kInt64, std::string(), value}; }
};

using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

class AnalyticsClient {
public:
    static constexpr size_t kQueueLimit = 100;
    static constexpr size_t kStagingReadLimit = 4 * 1024 * 1024;
    static constexpr size_t kBatchLimit = 30;
    static constexpr size_t kMaxTextBytes = 8192;
    static constexpr size_t kMaxDistinctIdBytes = 255;
    static constexpr int kSendTimeoutMs = 3000;
    static constexpr const char* kLibName = "pym";
    static constexpr const char* kLibVersion = "0.8";
    static constexpr const char* kUserAgent = "PymAnalytics/0.8";

    AnalyticsClient() = default;
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // False (and nothing set) when the distinct id is empty or longer than
    // kMaxDistinctIdBytes. Registers "$lib" and "$lib_version".
    bool Init(const std::wstring& stagingFile, const std::vector<std::string>& serverUrls,
              const std::string& distinctId);
    bool Inited() const;

    void EnableLog(bool enable) { m_log = enable; }

    // A super property; refused (false) like an event property with a bad
    // name or text.
    bool RegisterSuperProperty(const std::string& name, const AnalyticsValue& value);

    // Builds the event's record and queues it (a full queue loses its oldest
    // record). False when the client is not inited or a name is refused;
    // text values that are not valid UTF-8 or too long are left out.
    bool Track(const std::string& event, const AnalyticsProperties& properties);

    // Sends one batch from the front of the queue; true when a server took
    // it or nothing was waiting.
    bool Flush();

    // Writes the queue to the staging file and empties it.
    void Shutdown();

    // No transfer goes on past this moment: later flushes fail at once and a
    // running one is cut short. Used by the exit path.
    void SetSendDeadline(std::chrono::steady_clock::time_point deadline);
    bool DeadlinePassed() const;

    size_t Pending() const;
    std::vector<std::string> PendingRecords() const;

    // The pieces of the wire format, exposed for their tests.
    static bool IsValidName(const std::string& name);
    static bool IsAcceptedText(const std::string& text);
    static bool GzipCompress(const std::string& data, std::string* out);
    static std::string Base64Encode(const std::string& bytes);
    static std::string PercentEncode(const std::string& text);
    static std::string BatchBody(const std::vector<std::string>& records);

private:
    void LoadStagingLocked(const std::string& fileText);
    bool PostBatch(const std::string& body);
    bool SendOnce(const std::string& url, const std::string& body, long timeoutMs);

    mutable std::mutex m_lock;  // the state below
    std::mutex m_sendLock;      // one batch at a time; shutdown waits for it
    bool m_inited = false;
    bool m_stagingLoaded = false;
    std::wstring m_stagingFile;
    std::vector<std::string> m_servers;
    std::string m_distinctId;
    AnalyticsProperties m_super;
    std::deque<std::string> m_queue;  // record texts, oldest first
    std::atomic<bool> m_log{true};
    std::atomic<int64_t> m_deadlineMs{INT64_MAX};  // steady clock, ms
};
