#include "services/sensors_mgr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/settings.h"
#include "foundation/simple_log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Room left for the sender to wind up once transfers are cut off.
constexpr int kExitMarginMs = 250;

}  // namespace

SensorsMgr& SensorsMgr::Instance() {
    // Never destroyed: exit-time code may still report after Shutdown.
    static SensorsMgr* const instance = new SensorsMgr(DefaultStagingFile());
    return *instance;
}

std::wstring SensorsMgr::DefaultStagingFile() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    std::wstring folder(buffer, length);
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"pym_sensors";
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return std::wstring(folder.begin(), folder.end()) + L"pym_sensors";
#endif
}

std::vector<std::string> SensorsMgr::ServerUrlsFromSettings() {
    const std::string project = AnalyticsClient::PercentEncode(settings::Get("analytics.project"));
    std::vector<std::string> urls;
    for (const char* key : {"analytics.server1", "analytics.server2"}) {
        const std::string server = settings::Get(key);
        if (!server.empty()) urls.push_back(server + "/sa?project=" + project);
    }
    return urls;
}

SensorsMgr::SensorsMgr(const std::wstring& stagingFile) : m_stagingFile(stagingFile) {}

SensorsMgr::~SensorsMgr() {
    Shutdown(kExitWaitMs);
    Signal();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
}

bool SensorsMgr::Init(const std::vector<std::string>& serverUrls, const std::string& distinctId,
                      const std::string& tid) {
    if (m_inited) return true;
    const bool ok = m_client.Init(m_stagingFile, serverUrls, distinctId);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] sensors init tid=[%s], result=[%d].", tid.c_str(), ok ? 1 : 0);
    if (ok) {
        m_client.EnableLog(false);
        m_client.RegisterSuperProperty("tid", AnalyticsValue::Text(tid));
        RegisterSystemProperties(ReadSystemFacts());
        // Set last, so no event goes out without the properties above.
        m_inited = true;
    }
    Signal();
    return ok;
}

void SensorsMgr::RegisterSuperProperty(const std::string& name, const std::string& text) {
    m_client.RegisterSuperProperty(name, AnalyticsValue::Text(text));
}

void SensorsMgr::RegisterProductProperties(const std::string& pid, const std::string& pver, const std::string& psource,
                                           const std::string& pbrand, const std::string& plang) {
    m_client.RegisterSuperProperty("pid", AnalyticsValue::Int(LeadingNumber(pid)));
    m_client.RegisterSuperProperty("pver", AnalyticsValue::Text(pver));
    m_client.RegisterSuperProperty("psource", AnalyticsValue::Text(psource));
    m_client.RegisterSuperProperty("pbrand", AnalyticsValue::Text(pbrand));
    m_client.RegisterSuperProperty("plang", AnalyticsValue::Text(plang));
}

void SensorsMgr::RegisterSystemProperties(const SensorsSystemFacts& facts) {
    m_client.RegisterSuperProperty("ostype", AnalyticsValue::Text("windows"));
    m_client.RegisterSuperProperty("os_version",
                                   AnalyticsValue::Text(OsVersionText(facts.majorVersion, facts.minorVersion)));
    m_client.RegisterSuperProperty("osbit", AnalyticsValue::Int(OsBit(facts.processorArchitecture)));
    m_client.RegisterSuperProperty("oslang", AnalyticsValue::Text(LanguageOf(facts.preferredUiLanguages)));
    m_client.RegisterSuperProperty("oszone", AnalyticsValue::Int(OsZone(facts.timeZoneBiasMinutes)));
}

// ---------------------------------------------------------------- events

void SensorsMgr::TrackEvent(const std::string& event, const std::string& propertyName, const std::string& text) {
    AnalyticsProperties properties;
    if (!propertyName.empty()) properties[propertyName] = AnalyticsValue::Text(text);
    Queue(event, std::move(properties));
}

void SensorsMgr::TrackPopClick(const std::string& page, const std::string& button) {
    Queue("pop_click", {{"page", AnalyticsValue::Text(page)}, {"button", AnalyticsValue::Text(button)}});
}

void SensorsMgr::TrackDownloaderConfig(const std::string& name, const std::string& exeName, int64_t pkgSize,
                                       const std::string& pkgUrl, const std::string& pkgMd5,
                                       const std::string& x64PkgUrl, const std::string& x64PkgMd5, int errorCode) {
    Queue("downloader_config", {{"name", AnalyticsValue::Text(name)},
                                {"exe_name", AnalyticsValue::Text(exeName)},
                                {"pkg_size", AnalyticsValue::Int64(pkgSize)},
                                {"pkg_url", AnalyticsValue::Text(pkgUrl)},
                                {"pkg_md5", AnalyticsValue::Text(pkgMd5)},
                                {"x64_pkg_url", AnalyticsValue::Text(x64PkgUrl)},
                                {"x64_pkg_md5", AnalyticsValue::Text(x64PkgMd5)},
                                {"error_code", AnalyticsValue::Int(errorCode)}});
}

void SensorsMgr::TrackDns(const std::string& domain, const std::string& ip) {
    Queue("downloader_dns", {{"domain", AnalyticsValue::Text(domain)}, {"ip", AnalyticsValue::Text(ip)}});
}

void SensorsMgr::TrackCover(const std::string& coverVersion, const std::string& button) {
    Queue("downloader_cover",
          {{"cover_version", AnalyticsValue::Text(coverVersion)}, {"button", AnalyticsValue::Text(button)}});
}

void SensorsMgr::TrackDownload(const DownloadStat& stat) {
    Queue("downloader_download", {{"type", AnalyticsValue::Text(stat.type)},
                                  {"state", AnalyticsValue::Text(stat.state)},
                                  {"times", AnalyticsValue::Int(stat.times)},
                                  {"resumedown", AnalyticsValue::Int(stat.resumedown)},
                                  {"domain", AnalyticsValue::Text(stat.domain)},
                                  {"speed", AnalyticsValue::Int(stat.speed)},
                                  {"duration", AnalyticsValue::Int(stat.duration)},
                                  {"error_code", AnalyticsValue::Int(stat.error_code)},
                                  {"thread", AnalyticsValue::Int(stat.thread)},
                                  {"buffer", AnalyticsValue::Int(stat.buffer)}});
}

void SensorsMgr::TrackInstall(const std::string& type, const std::string& state, int times, int speed, int duration,
                              int errorCode) {
    Queue("downloader_install", {{"type", AnalyticsValue::Text(type)},
                                 {"state", AnalyticsValue::Text(state)},
                                 {"times", AnalyticsValue::Int(times)},
                                 {"speed", AnalyticsValue::Int(speed)},
                                 {"duration", AnalyticsValue::Int(duration)},
                                 {"error_code", AnalyticsValue::Int(errorCode)}});
}

void SensorsMgr::TrackCrash(const std::string& crashAddr, const std::string& crashOffset, const std::string& fileName,
                            const std::string& section, int errorCode) {
    Queue("downloader_crash", {{"crashaddr", AnalyticsValue::Text(crashAddr)},
                               {"crashoffset", AnalyticsValue::Text(crashOffset)},
                               {"crashfilename", AnalyticsValue::Text(fileName)},
                               {"crashsection", AnalyticsValue::Text(section)},
                               {"error_code", AnalyticsValue::Int(errorCode)}});
}

void SensorsMgr::TrackStartProduct(int errorCode) {
    Queue("start_product", {{"error_code", AnalyticsValue::Int(errorCode)}});
}

void SensorsMgr::TrackRedeemFailed(const std::string& page, int error) {
    Queue("redeem_failed", {{"page", AnalyticsValue::Text(page)}, {"error", AnalyticsValue::Int(error)}});
}

// ---------------------------------------------------------------- sender

void SensorsMgr::Queue(const std::string& event, AnalyticsProperties properties) {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_shutDown) return;
        m_queue.push_back({event, std::move(properties)});
    }
    WakeSender();
}

void SensorsMgr::WakeSender() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (!m_threadStarted && !m_exitRequested && !m_shutDown) {
            m_threadStarted = true;
            m_thread = std::thread(&SensorsMgr::SenderLoop, this);
        }
    }
    Signal();
}

bool SensorsMgr::SenderStarted() const {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_threadStarted;
}

void SensorsMgr::Signal() {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_wakeSignalled = true;
    m_wakeChanged.notify_all();
}

void SensorsMgr::SenderLoop() {
    while (SendPending()) {
    }
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] sensors, exit thread.");
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_threadEnded = true;
    m_wakeChanged.notify_all();
}

void SensorsMgr::TrackOne(const Pending& pending, bool flush) {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] sensors, event=[%s].", pending.event.c_str());
    m_client.Track(pending.event, pending.properties);
    if (!flush || m_client.Pending() == 0) return;
    if (!m_client.Flush() && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] sensors flush failed! event=[%s]", pending.event.c_str());
    }
}

bool SensorsMgr::SendPending() {
    {
        std::unique_lock<std::mutex> guard(m_wakeLock);
        m_wakeChanged.wait(guard, [this] { return m_wakeSignalled; });
        m_wakeSignalled = false;  // auto-reset
    }
    if (!m_inited) return !m_exitRequested;
    std::deque<Pending> taken;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        taken.swap(m_queue);
    }
    for (const Pending& pending : taken) {
        // Past the exit budget the records only go to the client, which
        // stages them at shutdown.
        TrackOne(pending, !m_client.DeadlinePassed());
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    return !(m_exitRequested && m_queue.empty());
}

bool SensorsMgr::StopSender(int timeLimitMs) {
    const auto start = std::chrono::steady_clock::now();
    const int limit = std::max(timeLimitMs, 0);
    m_client.SetSendDeadline(start +
                             std::chrono::milliseconds(std::max(limit - std::min(kExitMarginMs, limit / 10), 0)));
    m_exitRequested = true;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (!m_threadStarted) return true;
    }
    Signal();
    bool ended;
    {
        std::unique_lock<std::mutex> guard(m_wakeLock);
        ended =
            m_wakeChanged.wait_until(guard, start + std::chrono::milliseconds(limit), [this] { return m_threadEnded; });
    }
    if (!ended) return false;
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    return true;
}

void SensorsMgr::Shutdown(int timeLimitMs) {
    std::lock_guard<std::mutex> once(m_shutdownLock);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_shutDown) return;
    }
    const bool ended = StopSender(timeLimitMs);
    std::deque<Pending> rest;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_shutDown = true;
        rest.swap(m_queue);
    }
    if (!m_inited) return;  // nothing was accepted: the events are dropped
    if (!ended && g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] sensors, sender still busy at shutdown.");
    for (const Pending& pending : rest) TrackOne(pending, false);
    m_client.Shutdown();
}

// ---------------------------------------------------------------- helpers

std::string SensorsMgr::OsVersionText(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

int SensorsMgr::OsBit(int processorArchitecture) {
    // PROCESSOR_ARCHITECTURE_AMD64 (9) and PROCESSOR_ARCHITECTURE_IA64 (6).
    return processorArchitecture == 9 || processorArchitecture == 6 ? 64 : 32;
}

std::string SensorsMgr::LanguageOf(const std::string& preferredUiLanguages) {
    return preferredUiLanguages.substr(0, preferredUiLanguages.find('-'));
}

int SensorsMgr::OsZone(long biasMinutes) { return static_cast<int>(biasMinutes / -60); }

int SensorsMgr::LeadingNumber(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

SensorsSystemFacts SensorsMgr::ReadSystemFacts() {
    SensorsSystemFacts facts;
#ifdef _WIN32
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    HMODULE ntdll = nullptr;
    if (length > 0 && length < MAX_PATH) ntdll = LoadLibraryW((std::wstring(system, length) + L"\\ntdll.dll").c_str());
    using VersionNumbers = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    VersionNumbers numbers =
        ntdll != nullptr
            ? reinterpret_cast<VersionNumbers>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")))
            : nullptr;
    if (numbers != nullptr) {
        DWORD major = 0, minor = 0, build = 0;
        numbers(&major, &minor, &build);
        facts.majorVersion = static_cast<int>(major);
        facts.minorVersion = static_cast<int>(minor);
    } else {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (GetVersionExW(&info)) {
            facts.majorVersion = static_cast<int>(info.dwMajorVersion);
            facts.minorVersion = static_cast<int>(info.dwMinorVersion);
        }
    }
    if (ntdll != nullptr) FreeLibrary(ntdll);

    SYSTEM_INFO systemInfo{};
    GetNativeSystemInfo(&systemInfo);
    facts.processorArchitecture = systemInfo.wProcessorArchitecture;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\MuiCached", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char buffer[64] = {};
        DWORD size = sizeof(buffer) - 2;  // room for the terminators a value may lack
        if (RegQueryValueExA(key, "MachinePreferredUILanguages", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             &size) == ERROR_SUCCESS) {
            facts.preferredUiLanguages = std::string(buffer);  // the first string
        }
        RegCloseKey(key);
    }

    TIME_ZONE_INFORMATION zone{};
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) facts.timeZoneBiasMinutes = zone.Bias;
#endif
    return facts;
}
