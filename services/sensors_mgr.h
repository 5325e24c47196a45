// The one door to the analytics servers. Any thread hands over an event (a
// name and a few typed properties); the call only queues it and wakes the
// sender thread, which passes the events one by one to AnalyticsClient and
// has it send what it holds. Super properties (product, client, machine) go
// with every event.
//
// Exit: the closing sequence calls Shutdown (or StopSender, then Shutdown)
// with its 5000 ms budget. No transfer outlives the budget; whatever was not
// sent by then is written to the staging file for the next run. The
// process-wide instance is never destroyed, so code that still reports at
// exit is safe: events after Shutdown are dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/analytics_client.h"

// What the download and install code fills for "downloader_download".
struct DownloadStat {
    std::string type;  // "donet", "depend" or "product"
    std::string state;
    int times = 0;
    int resumedown = 0;
    std::string domain;
    int speed = 0;
    int duration = 0;
    int error_code = 0;
    int thread = 0;
    int buffer = 0;
};

// The machine facts behind "os_version", "osbit", "oslang" and "oszone".
struct SensorsSystemFacts {
    int majorVersion = 0;
    int minorVersion = 0;
    int processorArchitecture = 0;     // as GetNativeSystemInfo reports it
    std::string preferredUiLanguages;  // first string of the multi-string value
    long timeZoneBiasMinutes = 0;
};

class SensorsMgr {
public:
    static constexpr int kExitWaitMs = 5000;

    // The process-wide instance (never destroyed); its staging file is the
    // temporary folder + "pym_sensors".
    static SensorsMgr& Instance();
    static std::wstring DefaultStagingFile();
    // The servers in the order of trial: each of the settings
    // "analytics.server1" and "analytics.server2" that is set (scheme, host
    // and port), + "/sa?project=" + the setting "analytics.project".
    static std::vector<std::string> ServerUrlsFromSettings();

    explicit SensorsMgr(const std::wstring& stagingFile);
    // Shuts down (with the exit budget) when that has not happened yet.
    ~SensorsMgr();
    SensorsMgr(const SensorsMgr&) = delete;
    SensorsMgr& operator=(const SensorsMgr&) = delete;

    bool Init(const std::vector<std::string>& serverUrls, const std::string& distinctId, const std::string& tid);
    bool Inited() const { return m_inited; }

    void RegisterSuperProperty(const std::string& name, const std::string& text);
    void RegisterProductProperties(const std::string& pid, const std::string& pver, const std::string& psource,
                                   const std::string& pbrand, const std::string& plang);
    void RegisterSystemProperties(const SensorsSystemFacts& facts);

    void TrackEvent(const std::string& event, const std::string& propertyName, const std::string& text);
    void TrackPopClick(const std::string& page, const std::string& button);
    void TrackDownloaderConfig(const std::string& name, const std::string& exeName, int64_t pkgSize,
                               const std::string& pkgUrl, const std::string& pkgMd5, const std::string& x64PkgUrl,
                               const std::string& x64PkgMd5, int errorCode);
    void TrackDns(const std::string& domain, const std::string& ip);
    void TrackCover(const std::string& coverVersion, const std::string& button);
    void TrackDownload(const DownloadStat& stat);
    void TrackInstall(const std::string& type, const std::string& state, int times, int speed, int duration,
                      int errorCode);
    void TrackCrash(const std::string& crashAddr, const std::string& crashOffset, const std::string& fileName,
                    const std::string& section, int errorCode);
    void TrackStartProduct(int errorCode);
    void TrackRedeemFailed(const std::string& page, int error);

    // Asks the sender to finish what is queued and end; waits at most
    // timeLimitMs. Transfers are cut off at that limit too. True when the
    // sender has ended (or never started).
    bool StopSender(int timeLimitMs);

    // Exit: StopSender with the budget, then the events still queued and the
    // client's unsent records go to the staging file. Later events are
    // dropped. Once only; later calls do nothing.
    void Shutdown(int timeLimitMs = kExitWaitMs);

    // Helpers, public for their tests.
    static std::string OsVersionText(int major, int minor);
    static int OsBit(int processorArchitecture);
    static std::string LanguageOf(const std::string& preferredUiLanguages);
    static int OsZone(long biasMinutes);
    static int LeadingNumber(const std::string& text);
    static SensorsSystemFacts ReadSystemFacts();

    bool SenderStarted() const;

private:
    struct Pending {
        std::string event;
        AnalyticsProperties properties;
    };

    void Queue(const std::string& event, AnalyticsProperties properties);
    void WakeSender();
    void SenderLoop();
    bool SendPending();
    void Signal();
    void TrackOne(const Pending& pending, bool flush);

    AnalyticsClient m_client;
    std::wstring m_stagingFile;
    std::atomic<bool> m_inited{false};
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_shutDown{false};

    mutable std::mutex m_queueLock;  // m_queue, m_thread, m_threadStarted, m_shutDown's transition
    std::deque<Pending> m_queue;
    std::thread m_thread;
    bool m_threadStarted = false;

    std::mutex m_wakeLock;  // the auto-reset wake event and the end of the thread
    std::condition_variable m_wakeChanged;
    bool m_wakeSignalled = false;
    bool m_threadEnded = false;

    std::mutex m_shutdownLock;  // one Shutdown at a time
};
