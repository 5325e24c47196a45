// Download server routes of the stand-in.
//
// /files: a generated file, its bytes from download_pattern.h, made on demand
// (a large file costs no memory). GET and HEAD; Content-Length, Accept-Ranges
// and single byte ranges ("Range: bytes=a-b", "bytes=a-", "bytes=-n")
// answered with 206 and Content-Range, 416 when the range starts at or
// beyond the end. A malformed or multiple range is ignored (200, whole file).
//
// Parameters:
//   size=N          the file's length (default 0)
//   seed=S          which pattern (default 0)
//   size_on=A:N,..  length N instead when the listener's address is A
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
//   name=/F         ignored; placed last it gives the URL the file name F
//                   (the URL's text after its last "/")
#include <algorithm>
#include <cctype>
#include <string>

#include "tools/standin/download_pattern.h"
#include "tools/standin/standin.h"

namespace standin {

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
void ServeBytes(Response& r, uint64_t seed, int64_t first, int64_t length) {
    r.sourceSize = static_cast<uint64_t>(std::max<int64_t>(0, length));
    const uint64_t base = static_cast<uint64_t>(first);
    r.source = [seed, base](uint64_t offset, size_t count, std::string* out) {
        out->append(DownloadPattern(seed, base + offset, count));
        return true;
    };
}

std::string ContentRange(int64_t first, int64_t last, int64_t size) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

void ServeFile(const Request& q, Response& r) {
    const int64_t size = FileSize(q);
    const uint64_t seed = static_cast<uint64_t>(Number(q.Param("seed"), 0));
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
    if (ask == RangeAsk::kNone) {
        r.status = 200;
        ServeBytes(r, seed, 0, size);
        return;
    }
    if (ask == RangeAsk::kUnsatisfiable) {
        r.status = 416;
        r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        r.body = "range not satisfiable\n";
        return;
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
    r.headers.push_back({"Content-Range", ContentRange(first, last, size)});
    ServeBytes(r, seed, first, last - first + 1 + extra);
}

}  // namespace

void AddDownloadRoutes(Server& server) { server.Route("/files", ServeFile); }

}  // namespace standin
