#include "downloader/host_cache.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "downloader/url_parts.h"
#include "foundation/http.h"
#include "foundation/http_dns.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace ns_ZEB {
namespace {

constexpr size_t kAgreeingAddresses = 10;

void SystemResolve(const std::string& host, std::vector<uint32_t>* addresses) {
    CurlGlobalInit();  // the socket library is ready after it
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
        addresses->push_back(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
    }
    freeaddrinfo(found);
}

void HttpDnsLookup(const std::string& host, std::vector<uint32_t>* addresses) {
    std::vector<std::string> texts;
    HttpDnsResolve(host, texts);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] query httpdns, host=[%s], ip count=[%d].", host.c_str(),
                          static_cast<int>(texts.size()));
    }
    for (const std::string& text : texts) {
        uint32_t address = 0;
        if (ParseDottedAddress(text, &address)) addresses->push_back(address);
    }
}

void FlushSystemDnsCache() {
#ifdef _WIN32
    HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dnsapi == nullptr) return;
    using FlushFn = BOOL(WINAPI*)();
    auto flush = reinterpret_cast<FlushFn>(reinterpret_cast<void*>(GetProcAddress(dnsapi, "DnsFlushResolverCache")));
    if (flush != nullptr) flush();
    FreeLibrary(dnsapi);
#endif
}

bool HostOf(const std::wstring& url, std::wstring* host) {
    UrlParts parts;
    if (!SplitUrl(WideToUtf8(url), &parts)) return false;
    *host = Utf8ToWide(parts.host);
    return !host->empty();
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string DottedAddress(uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

bool ParseDottedAddress(const std::string& text, uint32_t* address) {
    uint32_t value = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 3) return false;
        const std::string digits = text.substr(start, end - start);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const int octet = std::stoi(digits);
        if (octet > 255) return false;
        value |= static_cast<uint32_t>(octet) << (8 * part);
        start = end + 1;
    }
    *address = value;
    return true;
}

HostCache::HostCache()
    : m_system(SystemResolve),
      m_httpDns(HttpDnsLookup),
      m_prober([](const std::wstring& url, const std::string& ip, const std::atomic<bool>* cancel) {
          return GetRemoteFileSizeAt(url, ip, cancel);
      }) {}

HostCache& HostCache::Instance() {
    static HostCache cache;
    return cache;
}

void HostCache::SetResolvers(Resolver system, Resolver httpDns) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_system = std::move(system);
    m_httpDns = std::move(httpDns);
}

void HostCache::SetProber(Prober prober) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_prober = std::move(prober);
}

bool HostCache::HasHost(const std::wstring& url) {
    std::wstring host;
    if (!HostOf(url, &host)) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_addresses.find(host);
    return it != m_addresses.end() && !it->second.empty();
}

std::set<uint32_t> HostCache::Resolve(const std::string& host) {
    Resolver system, httpDns;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        system = m_system;
        httpDns = m_httpDns;
    }
    std::vector<uint32_t> found;
    if (system) system(host, &found);
    if (found.empty() && httpDns) httpDns(host, &found);
    return std::set<uint32_t>(found.begin(), found.end());
}

std::set<uint32_t> HostCache::ResolveLogged(const std::wstring& host) {
    const std::string utf8 = WideToUtf8(host);
    if (utf8.empty()) return {};
    const std::set<uint32_t> found = Resolve(utf8);
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] query host=[%s], ip count=[%d].", utf8.c_str(), static_cast<int>(found.size()));
    }
    return found;
}

bool HostCache::QueryHost(const std::wstring& host) {
    const std::set<uint32_t> found = ResolveLogged(host);
    if (host.empty()) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses[host] = found;
    return !found.empty();
}

bool HostCache::InitHost(const std::wstring& url, const std::atomic<bool>* cancel) {
    if (url.empty()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] init host url is empty.");
        return false;
    }
    std::wstring host;
    if (!HostOf(url, &host)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] parse url failed!");
        return false;
    }
    if (HasHost(url)) return true;
    // Resolved and probed without the lock held (each address may take its
    // time-outs), and published only once filtered: another job on this host
    // never sees addresses that disagree on the size.
    const std::set<uint32_t> addresses = ResolveLogged(host);
    if (addresses.empty()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] query host failed!");
        return false;
    }
    Prober prober;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        prober = m_prober;
    }
    std::map<int64_t, std::set<uint32_t>> groups;
    bool someGaveNoSize = false;
    for (uint32_t address : addresses) {
        const std::string dotted = DottedAddress(address);
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] host ip=[%s]", dotted.c_str());
        const int64_t size = prober ? prober(url, dotted, cancel) : 0;
        if (cancel != nullptr && cancel->load()) {
            // What a cancelled probe saw is not the host's answer: nothing is kept.
            if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] init host cancelled.");
            return false;
        }
        if (size == 0) {
            someGaveNoSize = true;
            continue;
        }
        std::set<uint32_t>& group = groups[size];
        group.insert(address);
        if (group.size() >= kAgreeingAddresses) break;
    }
    // The size most addresses report; a tie goes to the smaller size. When
    // some address gave no size, a size of 0 with no addresses is taken first.
    int64_t chosen = 0;
    size_t chosenCount = 0;
    bool taken = false;
    if (someGaveNoSize) {
        taken = true;
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] ulfs_max=[%lld], count=[%d]", 0LL, 0);
    }
    for (const auto& group : groups) {
        if (!taken || group.second.size() > chosenCount) {
            chosen = group.first;
            chosenCount = group.second.size();
            taken = true;
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] ulfs_max=[%lld], count=[%d]", static_cast<long long>(chosen),
                                  static_cast<int>(chosenCount));
            }
        }
    }

    std::lock_guard<std::mutex> guard(m_lock);
    std::set<uint32_t>& kept = m_addresses[host];
    kept = addresses;
    if (chosen != 0) {
        m_sizes[url] = chosen;
        const std::set<uint32_t>& agreeing = groups[chosen];
        for (auto it = kept.begin(); it != kept.end();) {
            if (agreeing.count(*it) == 0) {
                if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] remove host ip=[%s]", DottedAddress(*it).c_str());
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] init host, vaild ip count=[%d]", static_cast<int>(kept.size()));
    return !kept.empty();
}

int64_t HostCache::GetHostFileSize(const std::wstring& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_sizes.find(url);
    return it == m_sizes.end() ? 0 : it->second;
}

bool HostCache::GetHostIpText(const std::wstring& url, std::string* host, std::string* list) {
    std::wstring name;
    if (!HostOf(url, &name)) return false;
    *host = WideToUtf8(name);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_addresses.find(name);
    if (it == m_addresses.end() || it->second.empty()) return false;
    std::string text;
    for (uint32_t address : it->second) text += (text.empty() ? "" : ",") + DottedAddress(address);
    list->append(text);
    return true;
}

bool HostCache::GetHostIps(const std::string& host, std::vector<std::string>* list) {
    list->clear();
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_addresses.find(Utf8ToWide(host));
    if (it == m_addresses.end()) return false;
    for (uint32_t address : it->second) list->push_back(DottedAddress(address));
    return !list->empty();
}

void HostCache::Clear() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_addresses.clear();
    }
    FlushSystemDnsCache();
}

bool ParseContentLength(const std::string& line, int64_t* length) {
    static const char kName[] = "content-length:";
    if (Lower(line.substr(0, sizeof(kName) - 1)) != kName) return false;
    std::string digits = line.substr(sizeof(kName) - 1);
    RemoveAllSubstr(digits, " ");
    RemoveAllSubstr(digits, "\t");
    RemoveAllSubstr(digits, "\r\n");
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *length = std::stoll(digits);
    return true;
}

namespace {

// What the header lines of the last response said: its status and length.
struct ProbeReply {
    int status = 0;
    int64_t length = -1;
};

size_t ProbeHeader(char* data, size_t size, size_t count, void* target) {
    auto* reply = static_cast<ProbeReply*>(target);
    const std::string line(data, size * count);
    if (Lower(line.substr(0, 5)) == "http/") {  // a new response (after a redirect)
        reply->status = 0;
        reply->length = -1;
        const size_t space = line.find(' ');
        if (space != std::string::npos) reply->status = atoi(line.c_str() + space + 1);
    } else {
        ParseContentLength(line, &reply->length);
    }
    return size * count;
}

// The size is known once the headers are in: the body is not read.
size_t StopAtBody(char*, size_t, size_t, void*) { return 0; }

struct ProbePlan {
    std::vector<std::string> headers;
    std::vector<std::string> pins;
    int tries;
    int firstGetTry;  // tries from this one on are GET requests
    long connectTimeout, totalTimeout;
    bool log;
    const std::atomic<bool>* cancel = nullptr;
};

int StopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

int64_t Probe(const std::string& url, const ProbePlan& plan) {
    CurlGlobalInit();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        if (g_pSimpleLog && plan.log) g_pSimpleLog->Log(1, "[ERROR] multi, curl_easy_init failed!");
        return 0;
    }
    HttpHopState hops;
    ApplyTransportRules(handle, &hops);
    ProbeReply reply;
    curl_slist* headers = nullptr;
    for (const std::string& h : plan.headers) headers = curl_slist_append(headers, h.c_str());
    curl_slist* pins = nullptr;
    for (const std::string& p : plan.pins) pins = curl_slist_append(pins, p.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (pins != nullptr) curl_easy_setopt(handle, CURLOPT_RESOLVE, pins);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, plan.connectTimeout);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, plan.totalTimeout);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ProbeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, StopAtBody);
    if (plan.cancel != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(plan.cancel));
    }
    int64_t size = 0;
    for (int attempt = 1; attempt <= plan.tries; ++attempt) {
        if (plan.cancel != nullptr && plan.cancel->load()) break;
        if (attempt == plan.firstGetTry) {
            curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        reply = ProbeReply();
        hops.sawHttps = false;  // each try starts its redirect chain anew
        const CURLcode result = curl_easy_perform(handle);
        const bool stoppedAtBody = result == CURLE_WRITE_ERROR && attempt >= plan.firstGetTry;
        if (result != CURLE_OK && !stoppedAtBody) {
            if (g_pSimpleLog && plan.log) {
                g_pSimpleLog->Log(1, "[ERROR] multi, curl_easy_perform failed! error=[%d][%s].", result,
                                  curl_easy_strerror(result));
            }
        } else {
            // Only a 2xx response names the file's size; an error page's length is not one.
            size = reply.status >= 200 && reply.status < 300 && reply.length > 0 ? reply.length : 0;
            if (size > 0) break;
        }
        if (attempt < plan.tries) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(pins);
    curl_easy_cleanup(handle);
    return size;
}

const char* const kProbeHeaders[] = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};

}  // namespace

int64_t GetRemoteFileSize(const std::wstring& url, const std::wstring& host) {
    ProbePlan plan{{std::begin(kProbeHeaders), std::end(kProbeHeaders)},
                   {},
                   2,
                   2,
                   kHttpConnectTimeoutSeconds,
                   kHttpRequestTimeoutSeconds,
                   false};
    if (!host.empty()) plan.headers.push_back("Host: " + WideToUtf8(host));
    return Probe(WideToUtf8(url), plan);
}

int64_t GetRemoteFileSizeAt(const std::wstring& url, const std::string& ip, const std::atomic<bool>* cancel) {
    const std::string utf8 = WideToUtf8(url);
    UrlParts parts;
    if (!SplitUrl(utf8, &parts)) return 0;
    ProbePlan plan{{std::begin(kProbeHeaders), std::end(kProbeHeaders)},
                   ResolvePins(parts, ip),
                   2,
                   2,
                   kHttpConnectTimeoutSeconds,
                   kHttpRequestTimeoutSeconds,
                   false,
                   cancel};
    return Probe(utf8, plan);
}

int64_t GetFileSizeFromServer(const std::string& url, const std::string& ip, const std::atomic<bool>* cancel) {
    ProbePlan plan{{}, {}, 10, 7, 10, 30, true, cancel};
    UrlParts parts;
    if (!ip.empty() && SplitUrl(url, &parts)) plan.pins = ResolvePins(parts, ip);
    return Probe(url, plan);
}

}  // namespace ns_ZEB
