// The process-wide cache of download hosts: their server addresses (system
// resolver first, HTTP-DNS when it finds nothing), probed for the file's
// size; only the addresses that report the majority size are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ns_ZEB {

class HostCache {
public:
    // Finds IPv4 addresses (a.b.c.d as the 32-bit value a | b<<8 | c<<16 | d<<24,
    // which is their network byte order read by a little-endian machine).
    using Resolver = std::function<void(const std::string& host, std::vector<uint32_t>* addresses)>;
    // Asks one address for the URL's size (0: none).
    // A set `cancel` flag may end the probe early (its answer is then unused).
    using Prober =
        std::function<int64_t(const std::wstring& url, const std::string& ip, const std::atomic<bool>* cancel)>;

    static HostCache& Instance();

    // The resolvers and the prober behind the cache (tests give their own).
    void SetResolvers(Resolver system, Resolver httpDns);
    void SetProber(Prober prober);

    bool HasHost(const std::wstring& url);
    // Resolves and probes the URL's host once; true when it has addresses.
    // A set `cancel` flag ends the probing; nothing is kept then.
    bool InitHost(const std::wstring& url, const std::atomic<bool>* cancel = nullptr);
    bool QueryHost(const std::wstring& host);
    int64_t GetHostFileSize(const std::wstring& url);
    // The URL's host name (UTF-8, without port) and its addresses, dotted and
    // separated by "," (appended to `list`).
    bool GetHostIpText(const std::wstring& url, std::string* host, std::string* list);
    bool GetHostIps(const std::string& host, std::vector<std::string>* list);
    // Drops every host's addresses (sizes stay) and flushes the system's DNS cache.
    void Clear();

    HostCache();

private:
    std::set<uint32_t> Resolve(const std::string& host);
    std::set<uint32_t> ResolveLogged(const std::wstring& host);

    std::mutex m_lock;
    std::map<std::wstring, std::set<uint32_t>> m_addresses;
    std::map<std::wstring, int64_t> m_sizes;
    Resolver m_system, m_httpDns;
    Prober m_prober;
};

std::string DottedAddress(uint32_t address);
bool ParseDottedAddress(const std::string& text, uint32_t* address);

// The size a server announces for the URL (HEAD, then GET; the GET reads no
// body), 0 when none: the last response's Content-Length, only from a 2xx
// response. With `ip` the request goes to that address (the host name stays
// in the URL, so TLS verifies it); with `host` a Host header is sent.
int64_t GetRemoteFileSize(const std::wstring& url, const std::wstring& host);
int64_t GetRemoteFileSizeAt(const std::wstring& url, const std::string& ip, const std::atomic<bool>* cancel = nullptr);

// A job's own size probe over one handle, pinned to `ip` when given: up to
// 10 tries, HEAD first, GET from the seventh (the body is not read). A set
// `cancel` flag ends a try in progress and the tries.
int64_t GetFileSizeFromServer(const std::string& url, const std::string& ip, const std::atomic<bool>* cancel = nullptr);

// A "Content-Length:" header line (any letter case; blanks inside the value
// are dropped, so "12 345" reads 12345); false for any other line.
bool ParseContentLength(const std::string& line, int64_t* length);

}  // namespace ns_ZEB
