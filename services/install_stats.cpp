#include "services/install_stats.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/http.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/system_info.h"
#include "foundation/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

// ---------------------------------------------------------------- facts

TrackFacts GatherTrackFacts() {
    TrackFacts facts;
#ifdef _WIN32
    facts.moduleVersion = GetModuleVersion();
    facts.moduleFileName = GetModuleFileNameOnly();
    facts.osVersion = GetOsVersionWithBuild();
    facts.wow64 = IsWow64();
    facts.ieVersion = GetIeVersion();
    TIME_ZONE_INFORMATION zone = {};
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID)
        facts.standardBiasMinutes = zone.Bias + zone.StandardBias;
    facts.systemLcid = GetSystemDefaultLCID();
    facts.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    facts.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    facts.tempDir = GetTempDir();
#else
    facts.moduleFileName = L"pym";
    facts.ieVersion = L"-";
    const char* tmp = getenv("TMPDIR");
    std::string root = tmp && *tmp ? tmp : "/tmp";
    if (root.back() != '/') root += '/';
    facts.tempDir = Utf8ToWide(root);
#endif
    return facts;
}

// ---------------------------------------------------------------- lock

void StatsLock::lock() {
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
}

void StatsLock::unlock() {
    m_owner.store(std::thread::id());
    m_mutex.unlock();
}

bool StatsLock::try_lock_for(std::chrono::milliseconds limit) {
    if (m_owner.load() == std::this_thread::get_id()) return false;
    // Polled rather than a timed wait: the time limit needs no clock support
    // from the threads library, and thread checkers follow try_lock.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_mutex.try_lock()) {
            m_owner.store(std::this_thread::get_id());
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

// Holds a lock taken by TakeLock until the end of its scope.
class HeldLock {
public:
    HeldLock(StatsLock& lock, bool held) : m_lock(lock), m_held(held) {}
    ~HeldLock() {
        if (m_held) m_lock.unlock();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool Held() const { return m_held; }

private:
    StatsLock& m_lock;
    bool m_held;
};

std::string Text(int value) { return IntToString(static_cast<uint32_t>(value)); }
std::string Text64(int64_t value) { return IntToString(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The leading number of a stored value, as atoi reads it; 0 when empty.
int Number(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 2147483647L) return 2147483647;
    if (value < -2147483647L - 1) return -2147483647 - 1;
    return static_cast<int>(value);
}

std::string Digits(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') out += static_cast<char>(c);
    }
    return out;
}

// A flat JSON object of strings in insertion order; a key already present is
// not added again.
class FlatObject {
public:
    void Add(const std::string& key, const std::string& value) {
        if (!m_keys.insert(key).second) return;
        m_text += m_text.size() > 1 ? "," : "";
        InstallStats::AppendJsonString(m_text, key);
        m_text += ':';
        InstallStats::AppendJsonString(m_text, value);
    }
    std::string Finish() const { return m_text + "}"; }

private:
    std::string m_text = "{";
    std::set<std::string> m_keys;
};

// Built during static initialisation, so the start time is the process's.
[[maybe_unused]] InstallStats& g_buildAtStart = InstallStats::Global();

}  // namespace

// ---------------------------------------------------------------- object

InstallStats::InstallStats() : m_factsSource(GatherTrackFacts), m_startTime(static_cast<int64_t>(time(nullptr))) {}

InstallStats& InstallStats::Global() {
    static InstallStats stats;
    return stats;
}

bool InstallStats::TakeLock(StatsLock& lock, bool crashPath) {
    if (!crashPath) {
        lock.lock();
        return true;
    }
    if (lock.GivenUp()) return lock.try_lock_for(std::chrono::milliseconds(0));
    const bool taken = lock.try_lock_for(std::chrono::milliseconds(kCrashLockWaitMs));
    if (!taken) lock.GiveUp();
    return taken;
}

bool InstallStats::TakeLock(StatsLock& lock) { return TakeLock(lock, m_crashed.load(std::memory_order_acquire)); }

void InstallStats::SetString(const std::string& key, const std::wstring& value) {
    const std::string text = WideToAcp(value);
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    SetValueLocked(key, text);
}

void InstallStats::SetInt(const std::string& key, int value) {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    SetValueLocked(key, Text(value));
}

void InstallStats::SetTime(const std::string& key, int64_t time) {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    SetValueLocked(key, Text64(time));
}

std::string InstallStats::GetString(const std::string& key) {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return std::string();
    const auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

BindTaskStat& InstallStats::BindLocked(int productId) { return m_bindTasks[productId]; }

void InstallStats::SetBindTaskForced(int productId, bool forced) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindLocked(productId).forced = forced;
}

void InstallStats::SetBindTaskMd5(int productId, const std::wstring& md5List) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindLocked(productId).md5List = md5List;
}

void InstallStats::SetBindTaskDownCode(int productId, int code) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindLocked(productId).downCode = code;
}

void InstallStats::SetBindTaskInstallCode(int productId, int code) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindLocked(productId).installCode = code;
}

void InstallStats::SetBindTaskDownTimes(int productId, int64_t start, int64_t end) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindTaskStat& task = BindLocked(productId);
    task.downStart = Low32(start);
    task.downEnd = Low32(end);
}

void InstallStats::SetBindTaskInstallTimes(int productId, int64_t start, int64_t end) {
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    BindTaskStat& task = BindLocked(productId);
    task.installStart = Low32(start);
    task.installEnd = Low32(end);
}

void InstallStats::CountCdnIp(const std::wstring& address) {
    HeldLock guard(m_cdnLock, TakeLock(m_cdnLock));
    if (!guard.Held()) return;
    ++m_cdnIps[address];
}

void InstallStats::CountCdnUrl(const std::wstring& url) {
    HeldLock guard(m_cdnLock, TakeLock(m_cdnLock));
    if (!guard.Held()) return;
    ++m_cdnUrls[url];
}

bool InstallStats::ParseEventText(const std::wstring& text, std::wstring* entry) {
    static const std::wstring kEvent = L",\"event\"", kTime = L"\",\"time\":\"", kData = L"\",\"data\":\"";
    if (text.size() > kMaxEventChars) return false;
    const size_t e = text.find(kEvent);
    const size_t t = text.find(kTime);
    const size_t d = text.find(kData);
    if (e == std::wstring::npos || t == std::wstring::npos || d == std::wstring::npos) return false;
    // The pieces between the markers must exist: the first member's name
    // (7 characters with its brace and quotes) before the event marker, and
    // the markers in order without overlap.
    if (e < 7 || t < e + kEvent.size() || d < t + kTime.size()) return false;
    *entry = L"{" + text.substr(7, e - 7) + text.substr(e + kEvent.size(), t - e - kEvent.size()) + L"," +
             text.substr(t + kTime.size(), d - t - kTime.size()) + L"," + text.substr(d + kData.size());
    return true;
}

void InstallStats::AddEvent(const std::wstring& text) {
    std::wstring entry;
    if (!ParseEventText(text, &entry)) return;
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    if (m_events.size() >= kMaxEvents) return;
    m_events.push_back(entry);
}

void InstallStats::AddRemark(const std::wstring& key, const std::wstring& value, bool quoted) {
    const std::wstring entry = L"{\"" + key + L"\":" + (quoted ? L"\"" + value + L"\"" : value) + L"}";
    HeldLock guard(m_listLock, TakeLock(m_listLock));
    if (!guard.Held()) return;
    for (const std::wstring& existing : m_remarks) {
        if (existing == entry) return;
    }
    m_remarks.push_back(entry);
}

void InstallStats::SetPlatformHost(const std::wstring& url) {
    const std::wstring host = NormalizePlatformHost(url);
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    m_platformHost = host;
    m_platformHostSet = true;
}

void InstallStats::SetTrackId(const std::wstring& id) {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    m_trackId = id;
}

void InstallStats::SetInstallLogPath(const std::wstring& path) {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return;
    m_installLogPath = path;
}

std::wstring InstallStats::GetInstallLogPath() {
    HeldLock guard(m_valueLock, TakeLock(m_valueLock));
    if (!guard.Held()) return std::wstring();
    return m_installLogPath;
}

void InstallStats::SetCrash(uint32_t code, uintptr_t address, uint32_t offset, const std::wstring& module,
                            const std::wstring& section) {
    m_crash.crashed = true;
    m_crash.code = code;
    m_crash.address = address;
    m_crash.offset = offset;
    m_crash.module = module;
    m_crash.section = section;
    m_crashed.store(true, std::memory_order_release);
}

void InstallStats::SetFactsSourceForTest(TrackFactsSource source) {
    m_factsSource = source ? std::move(source) : TrackFactsSource(GatherTrackFacts);
}

StatsLock& InstallStats::LockForTest(LockId id) {
    return id == kCdnLock ? m_cdnLock : id == kListLock ? m_listLock : m_valueLock;
}

// ---------------------------------------------------------------- pieces

std::string InstallStats::JoinList(const std::vector<std::wstring>& list) {
    std::wstring text;
    for (const std::wstring& entry : list) {
        if (!text.empty()) text += L",";
        text += entry;
        if (text.size() > kJoinLimit) break;
    }
    return WideToAcp(text);
}

std::string InstallStats::JoinMapKeys(const std::map<std::wstring, int>& counts) {
    if (counts.empty()) return "-";
    std::wstring text;
    for (const auto& item : counts) {
        if (!text.empty()) text += L",";
        text += item.first;
    }
    return WideToAcp(text);
}

std::string InstallStats::BindTaskList(const std::map<int, BindTaskStat>& tasks, int form, bool perProductMode) {
    std::string text;
    if (!perProductMode) {
        char piece[80];
        for (const auto& item : tasks) {
            const BindTaskStat& t = item.second;
            switch (form) {
                case 0:
                    snprintf(piece, sizeof(piece), "%d,%d", item.first, t.forced ? 1 : 0);
                    break;
                case 1:
                    snprintf(piece, sizeof(piece), "%d:%ld,%ld", item.first, static_cast<long>(t.downStart),
                             static_cast<long>(t.downEnd));
                    break;
                case 2:
                    snprintf(piece, sizeof(piece), "%d,%d", item.first, t.downCode);
                    break;
                case 3:
                    snprintf(piece, sizeof(piece), "%d:%ld,%ld", item.first, static_cast<long>(t.installStart),
                             static_cast<long>(t.installEnd));
                    break;
                case 4:
                    snprintf(piece, sizeof(piece), "%d,%d", item.first, t.installCode);
                    break;
                default:
                    piece[0] = 0;
                    break;
            }
            if (!text.empty()) text += ";";
            text += piece;
        }
    }
    if (text.empty() && (form == 2 || form == 4)) return "-";
    return text;
}

std::string InstallStats::DownStateCode(int status, int code, bool crashed) {
    switch (status) {
        case 0:
            return "1017";
        case 1:
            return crashed ? "1016" : "1015";
        case 2: {
            char digits[16];
            snprintf(digits, sizeof(digits), "%02d", code);
            return std::string("10") + digits;
        }
        case 3:
            return "1000";
        default:
            return "1099";
    }
}

std::string InstallStats::InstallStateCode(int status, int code) {
    switch (status) {
        case 3:
            return "2000";
        case 2:
            return code == 5 ? "2002" : code == 1 ? "2001" : "2003";
        case 1:
            return "2004";
        default:
            return "2005";
    }
}

std::string InstallStats::TimezoneText(long standardBiasMinutes) {
    const long east = -standardBiasMinutes;
    const long hours = east >= 0 ? (east + 30) / 60 : -((-east + 30) / 60);
    return Text64(hours);
}

std::wstring InstallStats::NormalizePlatformHost(const std::wstring& url) {
    if (url.empty()) return url;
    std::wstring host = url.find(L"://") == std::wstring::npos ? L"https://" + url : url;
    if (host.back() != L'/') host += L'/';
    return host;
}

void InstallStats::AppendJsonString(std::string& out, const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string InstallStats::PercentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// ---------------------------------------------------------------- send

struct InstallStats::Snapshot {
    std::map<std::wstring, int> cdnIps, cdnUrls;
    std::vector<std::wstring> events, remarks;
    std::map<int, BindTaskStat> bindTasks;
    TrackFacts facts;
    CrashInfo crash;
    bool perProductMode = false;
    std::string moduleVersion, nameDigits, cdnIpList, cdnUrlList, endTime;
    std::wstring platformHost;
    std::string clientSign, trackId;
};

std::string InstallStats::BuildRecord(const Snapshot& s, const std::string& productId, const std::string& namePid,
                                      int downStatus, int downCode, int installStatus, int installCode) {
    FlatObject record;
    record.Add("product_id", productId);
    record.Add("pymver", "204");
    record.Add("pymversion", s.moduleVersion);
    record.Add("pymnamepid", namePid);
    for (const auto& value : m_values) record.Add(value.first, value.second);
    record.Add("winver", s.facts.osVersion);
    record.Add("winbits", s.facts.wow64 ? "64" : "32");
    record.Add("iever", WideToAcp(s.facts.ieVersion));
    record.Add("pymstart", Text64(m_startTime));
    record.Add("pymend", s.endTime);
    record.Add("downstate", DownStateCode(downStatus, downCode, s.crash.crashed));
    record.Add("installstate", InstallStateCode(installStatus, installCode));
    record.Add("cdniplist", s.cdnIpList);
    record.Add("cdnurllist", s.cdnUrlList);
    record.Add("bindtasks", BindTaskList(s.bindTasks, 0, s.perProductMode));
    record.Add("binddownfail", BindTaskList(s.bindTasks, 2, s.perProductMode));
    record.Add("bindinstallfail", BindTaskList(s.bindTasks, 4, s.perProductMode));
    record.Add("binddowntime", BindTaskList(s.bindTasks, 1, s.perProductMode));
    record.Add("bindinstalltime", BindTaskList(s.bindTasks, 3, s.perProductMode));
    record.Add("crash", s.crash.crashed ? "1" : "0");
    record.Add("crashcode", IntToString(s.crash.code));
    char address[32];
    snprintf(address, sizeof(address), "0x%08llX", static_cast<unsigned long long>(s.crash.address));
    record.Add("crashattr", address);
    record.Add("crashoffset", IntToString(s.crash.offset));
    record.Add("crashfilename", WideToAcp(s.crash.module));
    record.Add("crashsection", WideToAcp(s.crash.section));
    record.Add("timezone", TimezoneText(s.facts.standardBiasMinutes));
    record.Add("syslcid", IntToString(s.facts.systemLcid));
    record.Add("srceensize", Text(s.facts.screenWidth) + "*" + Text(s.facts.screenHeight));
    record.Add("pymclose", Text64(static_cast<int64_t>(time(nullptr))));
    record.Add("remark1", JoinList(s.remarks));
    record.Add("remark2", JoinList(s.events));
    record.Add("remark3", "");
    record.Add("pymtrackid", s.trackId);
    return record.Finish();
}

void InstallStats::PostAndStore(const Snapshot& s, const std::string& productId, const std::string& record) {
    // Without a platform host the URL would name the host "rest": nothing is posted.
    if (!s.platformHost.empty()) {
        const std::wstring url =
            s.platformHost + L"rest/v2/downloader/track?client_sign=" + MbToWideLocale(PercentEncode(s.clientSign));
        int result = 0;
        CurlRequest(kHttpPost, url, {"Content-Type: application/json"}, true, false, record, result);
        if (g_pSimpleLog)
            g_pSimpleLog->Log(3, "[INFO] track record posted, product=[%s], result=[%d].", productId.c_str(), result);
    } else if (g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] no platform host, track record not posted.");
    }
    if (s.facts.tempDir.empty()) return;
    const std::wstring path =
        s.facts.tempDir + L"PYM_" + MbToWideLocale(productId) + L"_T" + GetTimeStampString() + L".json";
    if (sys::PathExists(path)) return;
    FILE* file = sys::OpenFile(path, "wb");
    if (!file) return;
    fwrite(record.data(), 1, record.size(), file);
    fclose(file);
}

void InstallStats::SendTrack() {
    if (!m_sendEnabled) return;
    const bool crashPath = m_crashed.load(std::memory_order_acquire);

    Snapshot s;
    if (crashPath) s.crash = m_crash;
    s.perProductMode = m_perProductMode;
    {
        HeldLock held(m_cdnLock, TakeLock(m_cdnLock, crashPath));
        if (held.Held()) {
            s.cdnIps = m_cdnIps;
            s.cdnUrls = m_cdnUrls;
        }
    }
    {
        HeldLock held(m_listLock, TakeLock(m_listLock, crashPath));
        if (held.Held()) {
            s.events = m_events;
            s.remarks = m_remarks;
            s.bindTasks = m_bindTasks;
        }
    }
    if (s.perProductMode && s.bindTasks.empty()) return;

    s.facts = m_factsSource();
    s.moduleVersion = WideToAcp(s.facts.moduleVersion);
    s.nameDigits = Digits(s.facts.moduleFileName);
    s.cdnIpList = JoinMapKeys(s.cdnIps);
    s.cdnUrlList = JoinMapKeys(s.cdnUrls);
    s.endTime = Text64(static_cast<int64_t>(time(nullptr)));

    HeldLock held(m_valueLock, TakeLock(m_valueLock, crashPath));
    if (!held.Held()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] statistics busy at crash, track record not sent.");
        return;
    }
    const auto sign = m_values.find("client_sign");
    if (sign == m_values.end() || sign->second.empty()) return;
    s.clientSign = sign->second;
    s.trackId = WideToAcp(m_trackId);
    s.platformHost =
        m_platformHostSet ? m_platformHost : NormalizePlatformHost(Utf8ToWide(settings::Get(kPlatformHostSetting)));

    if (!s.perProductMode) {
        // Created when missing, so that they appear in the record.
        const std::string productId = m_values["product_id"];
        const int downStatus = Number(m_values["downstatus"]);
        const int downCode = Number(m_values["downcode"]);
        const int installStatus = Number(m_values["installstatus"]);
        const int installCode = Number(m_values["installcode"]);
        const std::string record =
            BuildRecord(s, productId, s.nameDigits, downStatus, downCode, installStatus, installCode);
        PostAndStore(s, productId, record);
        return;
    }
    for (const auto& item : s.bindTasks) {
        const std::string productId = Text(item.first);
        const BindTaskStat& task = item.second;
        // The value lock is held already: the values are written directly.
        SetValueLocked("product_id", productId);
        SetValueLocked("startupproduct", productId);
        SetValueLocked("serverxmlmd5", WideToAcp(task.md5List));
        const std::string record = BuildRecord(s, productId, productId, task.downCode == 0 ? 3 : 2, task.downCode,
                                               task.installCode == 0 ? 3 : 2, task.installCode);
        PostAndStore(s, productId, record);
    }
}
