// The install statistics of the run and the track record made of them.
//
// Every subsystem writes named values (times, states, codes, choices), the
// download engine counts the servers it used, the window adds remarks and the
// product installer's events, and the crash filter fills the crash record.
// SendTrack turns all of it into one flat JSON object of strings, posts it to
// the platform service and leaves a copy in the temporary folder; in
// per-product mode (the forked copy) it sends one record per dependent item.
//
// Three locks, never held together: the CDN lock (the two counter maps), the
// list lock (events, remarks, per-item records) and the value lock (values,
// platform host, track id, installer log path). A send holds the value lock
// from reading the client identity until the local copy is written, so two
// sends never interleave. Once the crash record is set, every call takes
// each lock with a time limit and never waits for a lock its own thread
// holds (a value it cannot write then is dropped); a lock that was not free
// within the limit is not waited for again, only tried: the crash filter
// cannot hang on a lock held where the crash happened, and its many calls
// together wait at most once a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct BindTaskStat {
    bool forced = false;
    int32_t downStart = 0, downEnd = 0;
    int downCode = 0;
    int32_t installStart = 0, installEnd = 0;
    int installCode = 0;
    std::wstring md5List;
};

struct CrashInfo {
    bool crashed = false;
    uint32_t code = 0;
    uintptr_t address = 0;
    uint32_t offset = 0;  // from the start of the module section holding the address
    std::wstring module = L"-";
    std::wstring section = L"-";
};

// What every record says about the program and the machine; gathered once
// per send.
struct TrackFacts {
    std::wstring moduleVersion;   // the program's own file version
    std::wstring moduleFileName;  // the program's own file name
    std::string osVersion;        // "major.minor.build"
    bool wow64 = false;
    std::wstring ieVersion;
    long standardBiasMinutes = 0;  // UTC minus local standard time, in minutes
    uint32_t systemLcid = 0;
    int screenWidth = 0, screenHeight = 0;
    std::wstring tempDir;  // ends with a separator
};
using TrackFactsSource = std::function<TrackFacts()>;
// The running program's and machine's facts (Windows); outside Windows, the
// temporary folder and placeholders.
TrackFacts GatherTrackFacts();

// A mutex that knows its owner, so the crash path can refuse to wait for a
// lock its own thread holds.
class StatsLock {
public:
    void lock();
    void unlock();
    // False at once when the calling thread holds the lock.
    bool try_lock_for(std::chrono::milliseconds limit);
    // After a crash: a lock that could not be taken within the limit is
    // given up, and later calls only try it without waiting.
    void GiveUp() { m_givenUp = true; }
    bool GivenUp() const { return m_givenUp; }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{std::thread::id()};
    std::atomic<bool> m_givenUp{false};
};

class InstallStats {
public:
    // How long a send after a crash waits for each lock.
    static constexpr int kCrashLockWaitMs = 1000;
    // The setting that names the platform service's base URL, scheme
    // included ("https://" when the text has none); empty: nothing is posted.
    static constexpr const char* kPlatformHostSetting = "platform.host";

    InstallStats();
    InstallStats(const InstallStats&) = delete;
    InstallStats& operator=(const InstallStats&) = delete;

    // The process-wide object, built during static initialisation.
    static InstallStats& Global();

    void SetString(const std::string& key, const std::wstring& value);
    void SetInt(const std::string& key, int value);
    void SetTime(const std::string& key, int64_t time);
    std::string GetString(const std::string& key);

    void SetBindTaskForced(int productId, bool forced);
    void SetBindTaskMd5(int productId, const std::wstring& md5List);
    void SetBindTaskDownCode(int productId, int code);
    void SetBindTaskInstallCode(int productId, int code);
    void SetBindTaskDownTimes(int productId, int64_t start, int64_t end);
    void SetBindTaskInstallTimes(int productId, int64_t start, int64_t end);

    void CountCdnIp(const std::wstring& address);
    void CountCdnUrl(const std::wstring& url);

    // An event text of the product installer; dropped unless it is well
    // formed (see ParseEventText) and fewer than kMaxEvents are kept.
    void AddEvent(const std::wstring& text);
    void AddRemark(const std::wstring& key, const std::wstring& value, bool quoted);

    // Overrides the platform host setting (normalised the same way).
    void SetPlatformHost(const std::wstring& url);
    void SetTrackId(const std::wstring& id);
    void SetInstallLogPath(const std::wstring& path);
    std::wstring GetInstallLogPath();

    void EnableSend() { m_sendEnabled = true; }
    void SetPerProductMode() { m_perProductMode = true; }

    // Called only by the crash filter, before SendTrack.
    void SetCrash(uint32_t code, uintptr_t address, uint32_t offset, const std::wstring& module,
                  const std::wstring& section);

    // Builds, posts and stores the track record(s). Reports nothing.
    void SendTrack();

    // ------------------------------------------------ pieces of the record
    static constexpr size_t kMaxEventChars = 256;
    static constexpr size_t kMaxEvents = 100;
    static constexpr size_t kJoinLimit = 2000;

    // The entry an installer event text gives: false when the text is too
    // long or its three markers are missing, out of order or overlapping.
    static bool ParseEventText(const std::wstring& text, std::wstring* entry);
    static std::string JoinList(const std::vector<std::wstring>& list);
    static std::string JoinMapKeys(const std::map<std::wstring, int>& counts);
    static std::string BindTaskList(const std::map<int, BindTaskStat>& tasks, int form, bool perProductMode);
    static std::string DownStateCode(int status, int code, bool crashed);
    static std::string InstallStateCode(int status, int code);
    // Local standard time's offset from UTC in whole hours, east positive,
    // halves rounded away from zero, as unsigned 32-bit text.
    static std::string TimezoneText(long standardBiasMinutes);
    // "https://" before a text without scheme, "/" at the end; "" stays "".
    static std::wstring NormalizePlatformHost(const std::wstring& url);
    // A JSON string literal of the bytes: quote, backslash and control
    // characters escaped, every other byte kept as it is (values are in the
    // ANSI code page, which need not be UTF-8).
    static void AppendJsonString(std::string& out, const std::string& bytes);
    // The client identity for a query: everything but A-Z a-z 0-9 - . _ ~
    // percent-encoded.
    static std::string PercentEncode(const std::string& text);

    // ------------------------------------------------ for tests
    // Replaces where the facts come from (null: GatherTrackFacts); only
    // before the object is in use.
    void SetFactsSourceForTest(TrackFactsSource source);
    enum LockId { kCdnLock, kListLock, kValueLock };
    StatsLock& LockForTest(LockId id);
    int64_t StartTime() const { return m_startTime; }

private:
    struct Snapshot;
    bool TakeLock(StatsLock& lock, bool crashPath);
    // The same, bounded once the crash record is set.
    bool TakeLock(StatsLock& lock);
    BindTaskStat& BindLocked(int productId);
    void SetValueLocked(const std::string& key, const std::string& value) { m_values[key] = value; }
    std::string BuildRecord(const Snapshot& s, const std::string& productId, const std::string& namePid, int downStatus,
                            int downCode, int installStatus, int installCode);
    void PostAndStore(const Snapshot& s, const std::string& productId, const std::string& record);

    StatsLock m_cdnLock, m_listLock, m_valueLock;

    std::map<std::string, std::string> m_values;               // value lock
    std::wstring m_platformHost, m_trackId, m_installLogPath;  // value lock
    bool m_platformHostSet = false;                            // value lock
    std::map<std::wstring, int> m_cdnIps, m_cdnUrls;           // CDN lock
    std::vector<std::wstring> m_events, m_remarks;             // list lock
    std::map<int, BindTaskStat> m_bindTasks;                   // list lock
    TrackFactsSource m_factsSource;                            // set before use
    CrashInfo m_crash;                                         // the crash filter only
    std::atomic<bool> m_crashed{false};                        // set once m_crash is filled
    const int64_t m_startTime;
    std::atomic<bool> m_sendEnabled{false};
    std::atomic<bool> m_perProductMode{false};
};
