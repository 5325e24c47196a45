// Download server routes of the stand-in.
//
// /files and /files/NAME (NAME gives the URL its file name): a generated
// file, its bytes from download_pattern.h, made on demand (a large file costs
// no memory). GET and HEAD; Content-Length, Accept-Ranges
// and single byte ranges ("Range: bytes=a-b", "bytes=a-", "bytes=-n")
// answered with 206 and Content-Range, 416 when the range starts at or
// beyond the end. A malformed or multiple range is ignored (200, whole file).
//
// Parameters:
//   size=N          the file's length (default 0)
//   seed=S          which pattern (default 0)
//   size_on=A:N,..  length N instead when the listener's address is A
//   size_head=N     HEAD requests are told length N (a server whose size
//                   answers lag behind the file its GETs serve)
//   status=C        answer C with a short text page instead of the file
//                   (416 also carries "Content-Range: bytes */N")
//   ignore_range=1  200 with the whole file whatever the request asked
//   short=K         a 206 with only the first K (> 0) bytes of the asked range
//                   (Content-Range and Content-Length match what is sent)
//   shift=D         a 206 whose Content-Range and bytes begin D bytes after
//                   the asked start
//   extend=K        a 206 whose Content-Range and bytes run K bytes past the
//                   asked end
//   over=K          a 206 with the right Content-Range, but the body carries
//                   the K bytes that follow the range (Content-Length grows)
//   drop_after=N    close the connection after N body bytes
//   stall_after=N, stall_ms=M   pause M ms after N body bytes
//   chunk=B, chunk_ms=M         send the body in pieces of B bytes, M ms apart
//   delay_ms=M      wait M ms before the status line
//
// Faults on some requests only, counted per URL (its path and query as
// sent; the GET requests in the order they arrive, from 1):
//   fail_get=N,M,.. the Nth, Mth, ... GET answers fail_status
//   fail_every=K    every Kth GET answers fail_status
//   max_conn=K      a GET that arrives while K bodies of the URL are being
//                   sent answers fail_status (a per-client connection cap)
//   whole_get=N,M,.. the Nth, Mth, ... ranged reply (a GET whose range can be
//                   served, counted from 1) is a 200 with the whole file
//   whole_every=K   every Kth ranged reply is: a pool of servers of which
//                   some nodes ignore the Range header
//   total_get=N,M,.. the 206 replies of the Nth, Mth, ... GET tell the total
//   total=T         T in their Content-Range (a node that lies about the size)
//   fail_status=C   the status of those answers (default 503) ...
//   fail_body=0     ... sent without a body (default: a small HTML page)
//   outage_after=N, outage_ms=M
//                   from the Nth GET on, for M ms, every request of the URL
//                   has its connection closed without a reply, and the
//                   bodies being sent are cut off
//   outage_at_ms=T  the same outage, T ms after the URL's first GET
//   resize_after=N, resize_to=S
//                   after N GETs the file is republished: S bytes long, its
//                   bytes those of seed + 1 (for HEAD and the later GETs)
//   corrupt_at=O, corrupt_times=K
//                   the first K GET bodies that carry the file's byte O
//                   carry it changed (a download whose MD5 is wrong)
//
// The package sets (routes_packages.cpp) serve files from a folder with the
// same ranges and faults (ServeFileWithFaults).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/standin/download_pattern.h"
#include "tools/standin/routes_shared.h"
#include "tools/standin/standin.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// What the faults on some requests count, per URL.
struct UrlCounts {
    int64_t gets = 0;
    int sending = 0;        // bodies being sent now
    int64_t ranged = 0;     // GETs whose range could be served
    int64_t corrupted = 0;  // bodies sent with a changed byte
    bool outageSet = false;
    Clock::time_point outageStart, outageEnd;

    bool InOutage(Clock::time_point now) const { return outageSet && now >= outageStart && now < outageEnd; }
};

struct OutageAsked {
    int64_t afterGets = 0;  // 0: not by count
    int64_t atMs = -1;      // -1: not by time
    int ms = 0;
};

}  // namespace

class FaultCounts {
public:
    struct Verdict {
        int64_t get = 0;    // this GET's number, 0 for other methods
        bool drop = false;  // inside an outage
        int sending = 0;    // other bodies being sent
        int64_t gets = 0;   // GETs of the URL so far, this one included
    };

    Verdict Count(const std::string& url, bool isGet, const OutageAsked& outage) {
        std::lock_guard<std::mutex> guard(m_lock);
        UrlCounts& counts = m_urls[url];
        const Clock::time_point now = Clock::now();
        Verdict v;
        if (isGet) v.get = ++counts.gets;
        v.gets = counts.gets;
        v.sending = counts.sending;
        if (!counts.outageSet && outage.ms > 0) {
            if (outage.afterGets > 0 && counts.gets >= outage.afterGets) {
                counts.outageSet = true;
                counts.outageStart = now;
            } else if (outage.atMs >= 0 && v.get == 1) {
                counts.outageSet = true;
                counts.outageStart = now + std::chrono::milliseconds(outage.atMs);
            }
            counts.outageEnd = counts.outageStart + std::chrono::milliseconds(outage.ms);
        }
        v.drop = counts.InOutage(now);
        return v;
    }
    // Counts a ranged reply of the URL; its number, from 1.
    int64_t CountRanged(const std::string& url) {
        std::lock_guard<std::mutex> guard(m_lock);
        return ++m_urls[url].ranged;
    }
    bool InOutage(const std::string& url) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_urls[url].InOutage(Clock::now());
    }
    // Whether this body is one of the first `times` to be corrupted.
    bool TakeCorruption(const std::string& url, int64_t times) {
        std::lock_guard<std::mutex> guard(m_lock);
        UrlCounts& counts = m_urls[url];
        if (counts.corrupted >= times) return false;
        ++counts.corrupted;
        return true;
    }
    // Counts a body as being sent until the returned token goes.
    std::shared_ptr<void> Sending(const std::string& url) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_urls[url].sending;
        }
        return std::shared_ptr<void>(nullptr, [this, url](void*) {
            std::lock_guard<std::mutex> guard(m_lock);
            --m_urls[url].sending;
        });
    }

private:
    std::mutex m_lock;
    std::map<std::string, UrlCounts> m_urls;
};

namespace {

int64_t Number(const std::string& text, int64_t fallback) {
    if (text.empty()) return fallback;
    try {
        return std::stoll(text);
    } catch (...) {
        return fallback;
    }
}

// The file's length as this listener tells it.
int64_t FileSize(const Request& q) {
    const int64_t size = std::max<int64_t>(0, Number(q.Param("size"), 0));
    const std::string list = q.Param("size_on");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos && item.substr(0, colon) == q.localAddress) {
            return std::max<int64_t>(0, Number(item.substr(colon + 1), size));
        }
        start = end + 1;
    }
    return size;
}

bool ParseDigits(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    *value = std::stoll(text);
    return true;
}

enum class RangeAsk { kNone, kSatisfiable, kUnsatisfiable };

// One range of a "Range: bytes=..." header against a file of `size` bytes;
// [*first, *last] inclusive when satisfiable.
RangeAsk ParseRange(const std::string& header, int64_t size, int64_t* first, int64_t* last) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return RangeAsk::kNone;
    const std::string spec = header.substr(prefix.size());
    const size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos) return RangeAsk::kNone;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    int64_t from = 0, to = 0;
    if (a.empty()) {  // the last n bytes
        if (!ParseDigits(b, &to)) return RangeAsk::kNone;
        if (to == 0 || size == 0) return RangeAsk::kUnsatisfiable;
        *first = std::max<int64_t>(0, size - to);
        *last = size - 1;
        return RangeAsk::kSatisfiable;
    }
    if (!ParseDigits(a, &from)) return RangeAsk::kNone;
    if (b.empty()) {
        to = size - 1;
    } else if (!ParseDigits(b, &to) || to < from) {
        return RangeAsk::kNone;
    }
    if (from >= size) return RangeAsk::kUnsatisfiable;
    *first = from;
    *last = std::min(to, size - 1);
    return RangeAsk::kSatisfiable;
}

// The body: `length` bytes of the file from `first` on.
void ServeBytes(Response& r, const ServedFile& file, int64_t first, int64_t length) {
    r.sourceSize = static_cast<uint64_t>(std::max<int64_t>(0, length));
    const uint64_t base = static_cast<uint64_t>(first);
    const auto read = file.read;
    r.source = [read, base](uint64_t offset, size_t count, std::string* out) {
        return read(base + offset, count, out);
    };
}

// The generated file of a size and seed.
ServedFile PatternFile(int64_t size, uint64_t seed) {
    ServedFile file;
    file.size = size;
    file.read = [seed](uint64_t offset, size_t count, std::string* out) {
        out->append(DownloadPattern(seed, offset, count));
        return true;
    };
    file.republish = [seed](int64_t newSize) { return PatternFile(newSize, seed + 1); };
    return file;
}

std::string ContentRange(int64_t first, int64_t last, int64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

// Whether the list "N,M,..." holds n.
bool ListHolds(const std::string& list, int64_t n) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (Number(list.substr(start, end - start), -1) == n) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void ServeFileWithFaults(FaultCounts& faults, const Request& q, Response& r, ServedFile file) {
    int64_t size = file.size;
    const std::string url = q.target;
    OutageAsked outage;
    outage.afterGets = Number(q.Param("outage_after"), 0);
    outage.atMs = Number(q.Param("outage_at_ms"), -1);
    outage.ms = static_cast<int>(Number(q.Param("outage_ms"), 0));
    const FaultCounts::Verdict verdict = faults.Count(url, q.method == "GET", outage);
    if (verdict.drop) {
        r.dropConnection = true;
        return;
    }
    const int64_t failEvery = Number(q.Param("fail_every"), 0);
    const int64_t maxConnections = Number(q.Param("max_conn"), 0);
    if (verdict.get > 0 &&
        (ListHolds(q.Param("fail_get"), verdict.get) || (failEvery > 0 && verdict.get % failEvery == 0) ||
         (maxConnections > 0 && verdict.sending >= maxConnections))) {
        r.status = static_cast<int>(Number(q.Param("fail_status"), 503));
        if (q.Param("fail_body") != "0") {
            r.headers.push_back({"Content-Type", "text/html"});
            r.body = "<html><head><title>" + std::to_string(r.status) + "</title></head><body><h1>" +
                     std::to_string(r.status) + " from the stand-in</h1></body></html>\n";
        }
        return;
    }
    const int64_t resizeAfter = Number(q.Param("resize_after"), 0);
    if (resizeAfter > 0 && verdict.gets - (verdict.get > 0 ? 1 : 0) >= resizeAfter && file.republish) {
        file = file.republish(std::max<int64_t>(0, Number(q.Param("resize_to"), size)));
        size = file.size;
    }
    r.delayMs = static_cast<int>(Number(q.Param("delay_ms"), 0));
    r.dropAfter = Number(q.Param("drop_after"), -1);
    r.stallAfter = Number(q.Param("stall_after"), -1);
    r.stallMs = static_cast<int>(Number(q.Param("stall_ms"), 0));
    r.chunkBytes = static_cast<size_t>(std::max<int64_t>(0, Number(q.Param("chunk"), 0)));
    r.chunkDelayMs = static_cast<int>(Number(q.Param("chunk_ms"), 0));

    const int forced = static_cast<int>(Number(q.Param("status"), 0));
    if (forced != 0) {
        r.status = forced;
        r.headers.push_back({"Content-Type", "text/plain"});
        if (forced == 416) r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        r.body = "status " + std::to_string(forced) + " from the stand-in\n";
        return;
    }
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    int64_t first = 0, last = -1;
    const RangeAsk ask =
        q.Param("ignore_range") == "1" ? RangeAsk::kNone : ParseRange(q.HeaderValue("Range"), size, &first, &last);
    if (q.Param("ignore_range") != "1") r.headers.push_back({"Accept-Ranges", "bytes"});
    // A body counts as being sent while the reply lives, and an outage
    // cuts it off.
    const int64_t corruptAt = Number(q.Param("corrupt_at"), -1);
    const int64_t corruptTimes = Number(q.Param("corrupt_times"), 1);
    const auto body = [&](int64_t from, int64_t length) {
        ServeBytes(r, file, from, length);
        std::shared_ptr<void> token = faults.Sending(url);
        auto bytes = r.source;
        if (verdict.get > 0 && corruptAt >= from && corruptAt < from + length &&
            faults.TakeCorruption(url, corruptTimes)) {
            const uint64_t at = static_cast<uint64_t>(corruptAt - from);
            bytes = [bytes, at](uint64_t offset, size_t count, std::string* out) {
                const size_t before = out->size();
                if (!bytes(offset, count, out)) return false;
                if (at >= offset && at < offset + (out->size() - before)) (*out)[before + (at - offset)] ^= 0x5A;
                return true;
            };
        }
        r.source = [bytes, token, &faults, url](uint64_t offset, size_t count, std::string* out) {
            return !faults.InOutage(url) && bytes(offset, count, out);
        };
    };
    if (ask == RangeAsk::kNone) {
        r.status = 200;
        body(0, size);
        return;
    }
    if (ask == RangeAsk::kUnsatisfiable) {
        r.status = 416;
        r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        r.body = "range not satisfiable\n";
        return;
    }
    const int64_t wholeEvery = Number(q.Param("whole_every"), 0);
    const std::string wholeGets = q.Param("whole_get");
    if (verdict.get > 0 && (wholeEvery > 0 || !wholeGets.empty())) {
        const int64_t ranged = faults.CountRanged(url);
        if ((wholeEvery > 0 && ranged % wholeEvery == 0) || ListHolds(wholeGets, ranged)) {
            r.status = 200;
            body(0, size);
            return;
        }
    }
    r.status = 206;
    const int64_t shortBy = Number(q.Param("short"), -1);
    const int64_t shift = std::max<int64_t>(0, Number(q.Param("shift"), 0));
    const int64_t extend = std::max<int64_t>(0, Number(q.Param("extend"), 0));
    const int64_t over = std::max<int64_t>(0, Number(q.Param("over"), 0));
    if (shortBy > 0) last = std::min(last, first + shortBy - 1);
    if (shift > 0) {
        first = std::min(first + shift, size - 1);
        last = std::min(last + shift, size - 1);
    }
    if (extend > 0) last = std::min(last + extend, size - 1);
    const int64_t extra = std::min(over, size - 1 - last);
    const int64_t told = ListHolds(q.Param("total_get"), verdict.get) ? Number(q.Param("total"), size) : size;
    r.headers.push_back({"Content-Range", ContentRange(first, last, told)});
    body(first, last - first + 1 + extra);
}

std::shared_ptr<FaultCounts> MakeFaultCounts() { return std::make_shared<FaultCounts>(); }

void AddDownloadRoutes(Server& server) {
    auto faults = MakeFaultCounts();
    const Handler serve = [faults](const Request& q, Response& r) {
        const int64_t headSize = Number(q.Param("size_head"), -1);
        const int64_t size = q.method == "HEAD" && headSize >= 0 ? headSize : FileSize(q);
        ServeFileWithFaults(*faults, q, r, PatternFile(size, static_cast<uint64_t>(Number(q.Param("seed"), 0))));
    };
    server.Route("/files", serve);
    server.RoutePrefix("/files/", serve);
}

}  // namespace standin
