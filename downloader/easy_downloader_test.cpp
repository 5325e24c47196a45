#include "downloader/easy_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/test_support.h"
#include "tools/standin/download_pattern.h"
#include "tools/standin/standin_client.h"

namespace {

using ns_ZEB::CEasyDownloader;
using standin::DownloadPattern;
using standin::StandIn;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;

constexpr int64_t kCurlAborted = 42;     // CURLE_ABORTED_BY_CALLBACK
constexpr int64_t kCurlWriteError = 23;  // CURLE_WRITE_ERROR

// A partial file in memory that keeps every write; it can be told to fail.
class RecordingWriter : public ns_ZEB::IFileWriter {
public:
    struct Write {
        int64_t offset, length;
    };

    explicit RecordingWriter(int64_t size) : m_image(static_cast<size_t>(size), '\0'), m_written(m_image.size()) {}

    // Writes from the n-th on (0-based) fail; -1: none.
    void FailFrom(int n) { m_failFrom = n; }

    int64_t WriteData(int64_t offset, int64_t length, const char* data) override {
        std::lock_guard<std::mutex> guard(m_lock);
        const int call = m_calls++;
        if (m_failFrom >= 0 && call >= m_failFrom) return 0;
        if (offset < 0 || length < 0 || offset + length > static_cast<int64_t>(m_image.size())) return 0;
        std::copy(data, data + length, m_image.begin() + offset);
        std::fill(m_written.begin() + offset, m_written.begin() + offset + length, true);
        m_writes.push_back({offset, length});
        return length;
    }

    std::vector<Write> Writes() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writes;
    }
    int Calls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    int64_t BytesWritten() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::count(m_written.begin(), m_written.end(), true);
    }
    // The image holds exactly the pattern's bytes of [first, last] and
    // nothing anywhere else.
    ::testing::AssertionResult HoldsOnly(uint64_t seed, int64_t first, int64_t last) const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int64_t i = 0; i < static_cast<int64_t>(m_image.size()); ++i) {
            const bool inside = i >= first && i <= last;
            if (m_written[static_cast<size_t>(i)] != inside) {
                return ::testing::AssertionFailure() << "byte " << i << (inside ? " not written" : " written");
            }
            if (inside && m_image[static_cast<size_t>(i)] != standin::DownloadPatternByte(seed, i)) {
                return ::testing::AssertionFailure() << "byte " << i << " differs from the file";
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    mutable std::mutex m_lock;
    std::string m_image;
    std::vector<bool> m_written;
    std::vector<Write> m_writes;
    int m_calls = 0;
    int m_failFrom = -1;
};

bool WaitRunOver(const CEasyDownloader& e, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!e.IsRunOver()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Outcome {
    int32_t status = 0, curlCode = 0, httpCode = 0;
    int64_t received = 0, saved = 0, remaining = 0;
    int32_t fault = ns_ZEB::kReplyFits;
};

Outcome OutcomeOf(const CEasyDownloader& e) {
    return {e.GetStatus(), e.GetCurlCode(),  e.GetHttpCode(),  e.GetReceived(),
            e.GetSaved(),  e.GetRemaining(), e.GetReplyFault()};
}

std::string Encode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '/' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string Tag() {
    static std::atomic<int> counter{0};
    return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
           std::to_string(counter++);
}

class EasyDownloader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        CurlGlobalInit();
        SetHttpCaBundle(server.CaBundle());
        m_logPath = m_dir.Path() + L"easy.log";
        g_pSimpleLog = new simpleLog(m_logPath);
        g_pSimpleLog->DoBackup();  // names the file (nothing to rotate in a fresh folder)
    }
    void TearDown() override {
        SetHttpCaBundle("");
        delete g_pSimpleLog;
        g_pSimpleLog = nullptr;
    }

    // The stand-in's generated file; `extra` adds fault parameters. Each URL
    // carries a tag of its own to find its request in the stand-in's record.
    std::string FileUrl(const std::string& listener, int64_t size, uint64_t seed, const std::string& extra,
                        std::string* tag = nullptr) {
        const std::string t = Tag();
        if (tag != nullptr) *tag = t;
        return server.Url(listener, "/files/file.bin?t=" + t + "&size=" + std::to_string(size) +
                                        "&seed=" + std::to_string(seed) + (extra.empty() ? "" : "&" + extra));
    }

    // One transfer from Init to the end of its run.
    Outcome Fetch(const std::string& url, int64_t start, int64_t end, RecordingWriter* writer, int32_t bufferSize,
                  int64_t totalSize, const std::string& ip = "") {
        CEasyDownloader e;
        EXPECT_TRUE(e.Init(url, start, end, ip, L"unused.~P2S"));
        e.SetTotalSize(totalSize);
        e.SetBufferSize(bufferSize);
        e.SetWriter(writer);
        EXPECT_TRUE(e.Start());
        EXPECT_TRUE(WaitRunOver(e, 60)) << url;
        return OutcomeOf(e);
    }

    const standin::SeenRequest* FindRequest(const std::vector<standin::SeenRequest>& seen, const std::string& tag) {
        for (const auto& r : seen) {
            if (r.query.find("t=" + tag + "&") != std::string::npos) return &r;
        }
        return nullptr;
    }

    // Fetches [start, end] of a fresh file URL and returns the request the
    // stand-in recorded for it. Under Wine the stand-in is shared with other
    // test programs, whose resets may wipe the record meanwhile: a few tries.
    standin::SeenRequest FetchSeen(const std::string& listener, int64_t start, int64_t end, Outcome* outcome) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string tag;
            RecordingWriter writer(1000);
            *outcome = Fetch(FileUrl(listener, 1000, 1, "", &tag), start, end, &writer, 4096, 1000);
            const auto seen = server.Requests();
            if (const auto* r = FindRequest(seen, tag)) return *r;
        }
        ADD_FAILURE() << "the stand-in recorded no request";
        return {};
    }

    std::string Log() const { return ReadFileBytes(m_logPath); }

    StandIn server;
    ScratchDir m_dir;
    std::wstring m_logPath;
};

// The Range header is fixed at Init: the end is named only when it is above
// 0 and not below the start.
TEST_F(EasyDownloader, RangeHeaderTexts) {
    const struct {
        int64_t start, end;
        const char* header;
    } cases[] = {
        {100, 199, "Range: bytes=100-199"}, {0, -1, "Range: bytes=0-"}, {500, 499, "Range: bytes=500-"},
        {0, 0, "Range: bytes=0-"},          {7, 7, "Range: bytes=7-7"},
    };
    for (const auto& c : cases) {
        CEasyDownloader e;
        ASSERT_TRUE(e.Init("http://127.0.0.1:1/x", c.start, c.end, "", L"p"));
        EXPECT_EQ(e.GetRangeHeader(), c.header) << c.start << "~" << c.end;
    }

    // What the server sees.
    Outcome o;
    EXPECT_EQ(FetchSeen("http", 100, 199, &o).HeaderValue("Range"), "bytes=100-199");
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
    EXPECT_EQ(FetchSeen("http", 0, -1, &o).HeaderValue("Range"), "bytes=0-");
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
}

TEST_F(EasyDownloader, EmptyRangeIsCompleteAtOnce) {
    RecordingWriter writer(1000);
    const Outcome o = Fetch(FileUrl("http", 1000, 1, ""), 500, 499, &writer, 4096, 1000);
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
    EXPECT_EQ(o.curlCode, kCurlAborted);
    EXPECT_EQ(o.received, 0);
    EXPECT_EQ(o.remaining, 0);
    EXPECT_EQ(writer.Calls(), 0);
}

// Complete ranges with buffers smaller than libcurl's pieces, in between,
// and larger than the whole range: every byte lands at its offset, once.
TEST_F(EasyDownloader, CompleteRangesWriteTheirBytesAtTheirOffsets) {
    const struct {
        const char* listener;
        int64_t size, start, end;
        int32_t buffer;
        int httpCode;
    } cases[] = {
        {"http", 1000, 100, 199, 4096, 206},                                // one flush at the end
        {"http", 400000, 1000, 300999, 7000, 206},                          // mixed buffered and direct writes
        {"http", 400000, 5, 399999, 1000, 206},                             // every piece written directly
        {"http", 200000, 0, -1, CEasyDownloader::kDefaultBufferSize, 206},  // whole file, buffer > range
        {"https", 300000, 12345, 234567, 50000, 206},
        {"http", 10, 3, 3, 16, 206},  // one byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " " + std::to_string(c.start) + "~" + std::to_string(c.end));
        RecordingWriter writer(c.size);
        const uint64_t seed = static_cast<uint64_t>(c.start) + 3;
        const Outcome o = Fetch(FileUrl(c.listener, c.size, seed, ""), c.start, c.end, &writer, c.buffer, c.size);
        const int64_t last = c.end < 0 ? c.size - 1 : c.end;
        EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
        EXPECT_EQ(o.curlCode, kCurlAborted);
        EXPECT_EQ(o.httpCode, c.httpCode);
        EXPECT_EQ(o.received, last - c.start + 1);
        EXPECT_EQ(o.saved, last - c.start + 1);
        EXPECT_EQ(o.remaining, 0);
        EXPECT_TRUE(writer.HoldsOnly(seed, c.start, last));
        // In order, each where the one before ended.
        int64_t next = c.start;
        for (const auto& w : writer.Writes()) {
            EXPECT_EQ(w.offset, next);
            next = w.offset + w.length;
        }
        if (c.buffer > last - c.start + 1) {
            EXPECT_EQ(writer.Writes().size(), 1u);
        }
    }
    EXPECT_NE(Log().find("], success. range(100~199), downloaded=[100], undownloaded=[0], saved=[100], speed=["),
              std::string::npos);
    EXPECT_NE(Log().find(", status=[4], ip=[], tEnd("), std::string::npos);
}

// A write buffer that cannot be had is asked for again at half the size,
// down to 1 MiB; below that the range fails with nothing taken.
TEST_F(EasyDownloader, BufferThatCannotBeHadIsTriedSmaller) {
    constexpr int32_t MiB = 1024 * 1024;
    const struct {
        int32_t asked;
        size_t largest;  // the largest buffer there is memory for
        std::vector<size_t> tried;
        int32_t inUse;  // 0: none, the range fails
    } cases[] = {
        {5 * MiB, 5 * MiB, {5 * MiB}, 5 * MiB},
        {5 * MiB, 3 * MiB, {5 * MiB, 5 * MiB / 2}, 5 * MiB / 2},
        {4 * MiB, MiB, {4 * MiB, 2 * MiB, MiB}, MiB},
        {5 * MiB, MiB + 1, {5 * MiB, 5 * MiB / 2, 5 * MiB / 4, MiB}, MiB},
        {5 * MiB, MiB - 1, {5 * MiB, 5 * MiB / 2, 5 * MiB / 4, MiB}, 0},
        {300000, 299999, {300000}, 0},  // a buffer asked below 1 MiB is only tried as it is
    };
    const int64_t size = 3 * MiB;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " with room for " + std::to_string(c.largest));
        RecordingWriter writer(size);
        std::vector<size_t> tried;  // on the transfer's thread only, read after its end
        CEasyDownloader e;
        ASSERT_TRUE(e.Init(FileUrl("http", size, 41, ""), 0, size - 1, "", L"unused.~P2S"));
        e.SetTotalSize(size);
        e.SetBufferSize(c.asked);
        e.SetWriter(&writer);
        e.SetBufferAllocator([&tried, &c](size_t bytes) {
            tried.push_back(bytes);
            return bytes <= c.largest ? std::unique_ptr<char[]>(new char[bytes]) : std::unique_ptr<char[]>();
        });
        ASSERT_TRUE(e.Start());
        ASSERT_TRUE(WaitRunOver(e, 60));
        // The buffer is made again after it was freed at the range's end only
        // as the same size.
        ASSERT_GE(tried.size(), c.tried.size());
        EXPECT_EQ(std::vector<size_t>(tried.begin(), tried.begin() + static_cast<std::ptrdiff_t>(c.tried.size())),
                  c.tried);
        EXPECT_EQ(e.GetBufferInUse(), c.inUse);
        if (c.inUse == 0) {
            EXPECT_EQ(e.GetStatus(), ns_ZEB::kEasyFailed);
            EXPECT_EQ(e.GetReceived(), 0);
            EXPECT_EQ(writer.Calls(), 0);
            // Nothing was taken: the job fetches the range again after a
            // pause, as it does one that brought nothing, not at once.
            EXPECT_FALSE(e.GotData());
            continue;
        }
        EXPECT_TRUE(e.GotData());
        EXPECT_EQ(e.GetStatus(), ns_ZEB::kEasyComplete);
        EXPECT_TRUE(writer.HoldsOnly(41, 0, size - 1));
        for (const auto& w : writer.Writes()) EXPECT_LE(w.length, c.inUse);
    }
}

// The whole-file transfer takes a 200 (a server without ranges).
TEST_F(EasyDownloader, WholeFileTakesPlainReply) {
    RecordingWriter writer(50000);
    const Outcome o = Fetch(FileUrl("http", 50000, 9, "ignore_range=1"), 0, -1, &writer, 4000, 50000);
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
    EXPECT_EQ(o.httpCode, 200);
    EXPECT_EQ(o.saved, 50000);
    EXPECT_TRUE(writer.HoldsOnly(9, 0, 49999));
}

TEST_F(EasyDownloader, OnlyPlainHttpUrlsUseHttp10) {
    Outcome o;
    const standin::SeenRequest plain = FetchSeen("http", 0, 499, &o);
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
    EXPECT_EQ(plain.version, "HTTP/1.0");
    EXPECT_EQ(plain.HeaderValue("User-Agent"), "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)");
    EXPECT_EQ(FetchSeen("https", 0, 499, &o).version, "HTTP/1.1");
    EXPECT_EQ(o.status, ns_ZEB::kEasyComplete);
}

// Error pages, replies that do not fit the request and replies for a file
// of another size never reach the file; each says what was wrong with it.
TEST_F(EasyDownloader, RepliesThatDoNotFitTheRequestAreNeverWritten) {
    using ns_ZEB::kReplyErrorStatus;
    using ns_ZEB::kReplyNotTheRange;
    using ns_ZEB::kReplyOtherSize;
    const struct {
        const char* what;
        int64_t start, end;
        const char* faults;
        int64_t total;  // the size the job knows
        int httpCode;
        int32_t fault;
    } cases[] = {
        {"200 to a range", 100, 199, "ignore_range=1", 4000, 200, kReplyNotTheRange},
        {"200 to a range from 0", 0, 999, "ignore_range=1", 4000, 200, kReplyNotTheRange},
        {"200 to an open range", 100, -1, "ignore_range=1", 4000, 200, kReplyNotTheRange},
        {"200 page to the first byte", 0, 0, "status=200", 4000, 200, kReplyNotTheRange},
        {"416 asked for", 100, 199, "status=416", 4000, 416, kReplyErrorStatus},
        {"416 range beyond the file", 5000, 5999, "", 4000, 416, kReplyErrorStatus},
        {"503 page", 100, 199, "status=503", 4000, 503, kReplyErrorStatus},
        {"503 without a body", 100, 199, "fail_get=1&fail_body=0", 4000, 503, kReplyErrorStatus},
        {"429 page", 100, 199, "fail_get=1&fail_status=429", 4000, 429, kReplyErrorStatus},
        {"404 page", 0, -1, "status=404", 4000, 404, kReplyErrorStatus},
        {"500 page", 0, -1, "status=500", 4000, 500, kReplyErrorStatus},
        {"206 at another start", 100, 199, "shift=10", 4000, 206, kReplyNotTheRange},
        {"206 of a larger file", 100, 199, "", 3000, 206, kReplyOtherSize},
        {"206 of a smaller file", 0, -1, "", 5000, 206, kReplyOtherSize},
        {"200 of a smaller file", 0, -1, "ignore_range=1", 5000, 200, kReplyOtherSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWriter writer(6000);
        const Outcome o = Fetch(FileUrl("http", 4000, 5, c.faults), c.start, c.end, &writer, 64, c.total);
        EXPECT_EQ(o.status, ns_ZEB::kEasyFailed);
        EXPECT_EQ(o.httpCode, c.httpCode);
        EXPECT_EQ(o.saved, 0);
        EXPECT_EQ(o.received, 0);
        EXPECT_EQ(writer.Calls(), 0);
        EXPECT_EQ(o.fault, c.fault);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("], reply refused! http code=[200], content-range=[], asked=[Range: bytes=100-199]."),
              std::string::npos);
    EXPECT_NE(log.find("], http code=[416]."), std::string::npos);
    EXPECT_NE(log.find("], reply for another file! http code=[206], content-range=[bytes 100-199/4000], "
                       "content-length=[100], size=[3000]."),
              std::string::npos);
}

TEST_F(EasyDownloader, ReplyCheckTable) {
    using ns_ZEB::kReplyErrorStatus;
    using ns_ZEB::kReplyFits;
    using ns_ZEB::kReplyNotTheRange;
    using ns_ZEB::kReplyOtherSize;
    const struct {
        bool ranged;
        int64_t start, total;
        int code;
        const char* contentRange;
        int64_t contentLength;
        int32_t fault;
    } cases[] = {
        {false, 0, 100, 200, "", 100, kReplyFits},
        {false, 0, 100, 200, "", -1, kReplyFits},  // no length told: nothing to compare
        {false, 0, 0, 200, "", 77, kReplyFits},    // no size known: nothing to compare
        {false, 0, 100, 200, "", 101, kReplyOtherSize},
        {false, 0, 100, 206, "bytes 0-99/100", 100, kReplyFits},
        {true, 0, 100, 206, "bytes 0-99/100", 100, kReplyFits},
        {true, 100, 1000, 206, "bytes 100-199/1000", 100, kReplyFits},
        {true, 100, 1000, 206, "BYTES  100-149/*", 50, kReplyFits},  // a total of "*" tells no size
        {true, 100, 1000, 206, "bytes 100-199/1001", 100, kReplyOtherSize},
        {true, 100, 1000, 206, "bytes 100-199/999", 100, kReplyOtherSize},
        {true, 100, 1000, 206, "bytes 0-999/2000", 1000, kReplyOtherSize},  // another file, whatever part
        {true, 100, 0, 206, "bytes 100-199/1001", 100, kReplyFits},
        {true, 100, 1000, 206, "bytes 100-200/1000", 101, kReplyFits},  // past the end asked: the range taken
        {true, 100, 1000, 206, "bytes 99-199/1000", 101, kReplyNotTheRange},
        {true, 100, 1000, 206, "bytes 0-999/1000", 1000, kReplyNotTheRange},
        {true, 100, 1000, 206, "", 100, kReplyNotTheRange},
        {true, 100, 1000, 206, "bytes 100-199", 100, kReplyNotTheRange},
        {true, 100, 1000, 206, "bytes 100-199/", 100, kReplyNotTheRange},
        {true, 100, 1000, 206, "bytes 100-199/1000x", 100, kReplyNotTheRange},
        {true, 100, 1000, 206, "bytes 150-120/1000", 0, kReplyNotTheRange},
        {true, 100, 1000, 206, "items 100-199/1000", 100, kReplyNotTheRange},
        {true, 100, 1000, 200, "", 1000, kReplyNotTheRange},
        {true, 100, 1000, 204, "", 0, kReplyNotTheRange},
        {true, 100, 1000, 416, "bytes */1000", 20, kReplyErrorStatus},
        {true, 100, 1000, 503, "", 0, kReplyErrorStatus},
        {false, 0, 1000, 404, "", 9, kReplyErrorStatus},
        {false, 0, 1000, 429, "", 9, kReplyErrorStatus},
        {false, 0, 1000, 302, "", 0, kReplyErrorStatus},
        {false, 0, 1000, 100, "", 0, kReplyErrorStatus},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CEasyDownloader::JudgeReply(c.ranged, c.start, c.total, c.code, c.contentRange, c.contentLength),
                  c.fault)
            << c.code << " [" << c.contentRange << "] length " << c.contentLength << " from " << c.start << " of "
            << c.total;
    }
}

// A transfer offered more than its range takes the rest, is complete at its
// last byte, and refuses the next piece (libcurl: write error, or the abort
// of the progress call, or a reply that ended there).
bool TakenToTheEnd(int32_t status, int32_t curlCode) {
    return status == ns_ZEB::kEasyComplete &&
           (curlCode == kCurlWriteError || curlCode == kCurlAborted || curlCode == 0);
}

// A server sending more than the range: only the range is taken.
TEST_F(EasyDownloader, MoreThanTheRangeIsNotTaken) {
    // A body longer than its Content-Range.
    {
        RecordingWriter writer(20000);
        const Outcome o = Fetch(FileUrl("http", 20000, 4, "over=8000"), 1000, 1999, &writer, 300, 20000);
        EXPECT_TRUE(TakenToTheEnd(o.status, o.curlCode)) << o.status << " " << o.curlCode;
        EXPECT_EQ(o.saved, 1000);
        EXPECT_EQ(o.remaining, 0);
        EXPECT_TRUE(writer.HoldsOnly(4, 1000, 1999));
    }
    // A 206 whose part runs past the end asked for.
    {
        RecordingWriter writer(20000);
        const Outcome o = Fetch(FileUrl("http", 20000, 4, "extend=5000"), 1000, 1999, &writer, 300, 20000);
        EXPECT_TRUE(TakenToTheEnd(o.status, o.curlCode)) << o.status << " " << o.curlCode;
        EXPECT_EQ(o.httpCode, 206);
        EXPECT_EQ(o.saved, 1000);
        EXPECT_EQ(o.remaining, 0);
        EXPECT_TRUE(writer.HoldsOnly(4, 1000, 1999));
    }
    // A range shortened before the start: the request still asks for the
    // old one, the transfer takes only the new.
    {
        RecordingWriter writer(100000);
        CEasyDownloader e;
        ASSERT_TRUE(e.Init(FileUrl("http", 100000, 6, ""), 0, 99999, "", L"p"));
        e.SetTotalSize(100000);
        e.SetBufferSize(1000);
        e.SetWriter(&writer);
        e.SetRangeEnd(49999);
        ASSERT_TRUE(e.Start());
        ASSERT_TRUE(WaitRunOver(e, 60));
        EXPECT_TRUE(TakenToTheEnd(e.GetStatus(), e.GetCurlCode())) << e.GetStatus() << " " << e.GetCurlCode();
        EXPECT_EQ(e.GetSaved(), 50000);
        EXPECT_EQ(e.GetRemaining(), 0);
        EXPECT_TRUE(writer.HoldsOnly(6, 0, 49999));
    }
}

// The job splits a running transfer: it stops at its new end.
TEST_F(EasyDownloader, RangeShortenedWhileRunning) {
    RecordingWriter writer(400000);
    CEasyDownloader e;
    ASSERT_TRUE(e.Init(FileUrl("http", 400000, 8, "chunk=4000&chunk_ms=20"), 0, 399999, "", L"p"));
    e.SetTotalSize(400000);
    e.SetBufferSize(3000);
    e.SetWriter(&writer);
    ASSERT_TRUE(e.Start());
    while (e.GetReceived() < 8000 && !e.IsRunOver()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t newEnd = e.GetReceived() + 60000;  // about 15 pieces ahead
    e.SetRangeEnd(newEnd);
    EXPECT_EQ(e.GetRangeEnd(), newEnd);
    ASSERT_TRUE(WaitRunOver(e, 60));
    EXPECT_TRUE(TakenToTheEnd(e.GetStatus(), e.GetCurlCode())) << e.GetStatus() << " " << e.GetCurlCode();
    EXPECT_EQ(e.GetSaved(), newEnd + 1);
    EXPECT_EQ(e.GetRemaining(), 0);
    EXPECT_TRUE(writer.HoldsOnly(8, 0, newEnd));

    // A cut below what was received already lowers the received count.
    CEasyDownloader idle;
    ASSERT_TRUE(idle.Init("http://127.0.0.1:1/x", 100, 199, "", L"p"));
    idle.SetRangeEnd(149);
    EXPECT_EQ(idle.GetRemaining(), 50);
}

// A short 206 ends as an exception with the rest left for the job, which
// fetches it with a second transfer.
TEST_F(EasyDownloader, ShortReplyLeavesTheRestToFetch) {
    RecordingWriter writer(5000);
    const Outcome o = Fetch(FileUrl("http", 5000, 11, "short=300"), 1000, 1999, &writer, 128, 5000);
    EXPECT_EQ(o.status, ns_ZEB::kEasyException);
    EXPECT_EQ(o.curlCode, 0);
    EXPECT_EQ(o.httpCode, 206);
    EXPECT_EQ(o.received, 300);
    EXPECT_EQ(o.saved, 300);
    EXPECT_EQ(o.remaining, 700);
    EXPECT_TRUE(writer.HoldsOnly(11, 1000, 1299));
    const Outcome rest = Fetch(FileUrl("http", 5000, 11, ""), 1000 + o.received, 1999, &writer, 128, 5000);
    EXPECT_EQ(rest.status, ns_ZEB::kEasyComplete);
    EXPECT_TRUE(writer.HoldsOnly(11, 1000, 1999));
    EXPECT_NE(Log().find("], exception! range(1000~1999), downloaded=[300], undownloaded=[700], saved=[300]"),
              std::string::npos);
}

// A connection dropped in the body: failed, with what came on disk.
TEST_F(EasyDownloader, DroppedConnectionKeepsWhatCame) {
    const struct {
        const char* listener;
        int32_t buffer;
    } cases[] = {{"http", 700}, {"https", 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listener);
        RecordingWriter writer(40000);
        const Outcome o = Fetch(FileUrl(c.listener, 40000, 12, "drop_after=5000"), 0, 19999, &writer, c.buffer, 40000);
        EXPECT_EQ(o.status, ns_ZEB::kEasyFailed);
        EXPECT_NE(o.curlCode, 0);
        EXPECT_EQ(o.received, 5000);
        EXPECT_EQ(o.saved, 5000);
        EXPECT_EQ(o.remaining, 15000);
        EXPECT_TRUE(writer.HoldsOnly(12, 0, 4999));
    }
    EXPECT_NE(Log().find("], curl_easy_perform failed! err=["), std::string::npos);
}

// More than 10 seconds without data after data has come ends the transfer.
TEST_F(EasyDownloader, StallAfterDataFailsAfterTenSeconds) {
    RecordingWriter writer(10000);
    const auto begin = std::chrono::steady_clock::now();
    const Outcome o =
        Fetch(FileUrl("http", 10000, 13, "stall_after=3000&stall_ms=40000"), 0, 9999, &writer, 500, 10000);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_EQ(o.status, ns_ZEB::kEasyFailed);
    EXPECT_EQ(o.curlCode, kCurlAborted);
    EXPECT_EQ(o.saved, 3000);
    EXPECT_TRUE(writer.HoldsOnly(13, 0, 2999));
    EXPECT_GE(seconds.count(), 10);
    EXPECT_LT(seconds.count(), 30);
}

TEST_F(EasyDownloader, CancelWhileRunning) {
    RecordingWriter writer(2000000);
    auto e = std::make_unique<CEasyDownloader>();
    ASSERT_TRUE(e->Init(FileUrl("http", 2000000, 14, "chunk=1000&chunk_ms=30"), 0, 1999999, "", L"p"));
    EXPECT_FALSE(e->Cancel());  // not started
    e->SetTotalSize(2000000);
    e->SetBufferSize(4096);
    e->SetWriter(&writer);
    ASSERT_TRUE(e->Start());
    EXPECT_FALSE(e->Start());
    while (e->GetReceived() < 5000 && !e->IsRunOver()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(e->Cancel());
    EXPECT_EQ(e->GetStatus(), ns_ZEB::kEasyCancelled);
    EXPECT_FALSE(e->Cancel());
    ASSERT_TRUE(WaitRunOver(*e, 10));
    EXPECT_EQ(e->GetStatus(), ns_ZEB::kEasyCancelled);
    EXPECT_EQ(e->GetCurlCode(), kCurlAborted);
    // What was buffered went to the file before the run ended.
    EXPECT_EQ(e->GetSaved(), e->GetReceived());
    EXPECT_TRUE(writer.HoldsOnly(14, 0, e->GetSaved() - 1));
    EXPECT_GT(e->GetRemaining(), 0);

    // A transfer destroyed while it runs is cancelled and joined.
    RecordingWriter other(2000000);
    auto running = std::make_unique<CEasyDownloader>();
    ASSERT_TRUE(running->Init(FileUrl("http", 2000000, 14, "chunk=1000&chunk_ms=30"), 0, 1999999, "", L"p"));
    running->SetWriter(&other);
    ASSERT_TRUE(running->Start());
    while (running->GetReceived() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto begin = std::chrono::steady_clock::now();
    running.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    const int calls = other.Calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(other.Calls(), calls);  // nothing writes after the destructor
}

// Pins keep host and port apart: "localhost:PORT" goes to the pinned
// listener. The file is longer only on the pinned address, so the range is
// there and nowhere else.
TEST_F(EasyDownloader, PinnedAddressIsTheOneReached) {
    const struct {
        const char* listener;
        const char* ip;
        const char* sizeOn;
        int32_t status;
        int httpCode;
    } cases[] = {
        {"http", "127.0.0.2", "127.0.0.2:8000", ns_ZEB::kEasyComplete, 206},
        {"http", "127.0.0.3", "127.0.0.3:8000", ns_ZEB::kEasyComplete, 206},
        {"http", "127.0.0.4", "127.0.0.2:8000", ns_ZEB::kEasyFailed, 416},
        {"https", "127.0.0.2", "127.0.0.2:8000", ns_ZEB::kEasyComplete, 206},
        {"https", "127.0.0.1", "127.0.0.2:8000", ns_ZEB::kEasyFailed, 416},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " pinned to " + c.ip);
        const std::string target = "/files?size=1000&seed=21&size_on=" + std::string(c.sizeOn) + "&t=" + Tag();
        std::string url = "http://localhost:" + std::to_string(server.Port(c.listener)) + target;
        if (std::string(c.listener) == "https") url = server.Url("https", target);
        ASSERT_NE(url.find("://localhost:"), std::string::npos);
        RecordingWriter writer(8000);
        CEasyDownloader e;
        ASSERT_TRUE(e.Init(url, 5000, 5999, c.ip, L"p"));
        EXPECT_EQ(e.GetIp(), c.ip);
        e.SetTotalSize(8000);
        e.SetBufferSize(256);
        e.SetWriter(&writer);
        ASSERT_TRUE(e.Start());
        ASSERT_TRUE(WaitRunOver(e, 60));
        EXPECT_EQ(e.GetStatus(), c.status);
        EXPECT_EQ(e.GetHttpCode(), c.httpCode);
        if (c.status == ns_ZEB::kEasyComplete) {
            EXPECT_TRUE(writer.HoldsOnly(21, 5000, 5999));
        } else {
            EXPECT_EQ(writer.Calls(), 0);
        }
    }
    EXPECT_NE(Log().find("], init, host=[127.0.0.2], range(5000~5999)"), std::string::npos);
}

// Certificates are verified, also with a pinned address.
TEST_F(EasyDownloader, HttpsIsVerified) {
    const struct {
        const char* listener;
        bool trustTestAuthority;
        bool ok;
    } cases[] = {
        {"https", true, true},          {"https2", true, true},
        {"https", false, false},        {"https_wrongname", true, false},
        {"https_unknown", true, false},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        // Wine's TLS layer accepts unknown authorities when no bundle is given.
        if (!c.trustTestAuthority) continue;
#endif
        SCOPED_TRACE(std::string(c.listener) + (c.trustTestAuthority ? "" : " without the test authority"));
        SetHttpCaBundle(c.trustTestAuthority ? server.CaBundle() : "");
        const std::string ip = std::string(c.listener) == "https2" ? "127.0.0.2" : "127.0.0.1";
        RecordingWriter writer(3000);
        const Outcome o = Fetch(FileUrl(c.listener, 3000, 22, ""), 0, 2999, &writer, 512, 3000, ip);
        EXPECT_EQ(o.status, c.ok ? ns_ZEB::kEasyComplete : ns_ZEB::kEasyFailed);
        if (c.ok) {
            EXPECT_TRUE(writer.HoldsOnly(22, 0, 2999));
        } else {
            EXPECT_NE(o.curlCode, 0);
            EXPECT_NE(o.curlCode, kCurlAborted);
            EXPECT_EQ(writer.Calls(), 0);
        }
    }
}

// A failed write stops the transfer: saved counts only what is on disk,
// received falls back to it, and nothing is written after the failure.
TEST_F(EasyDownloader, WriteFailureDoesNotAdvanceSaved) {
    const struct {
        int failFrom;
        int32_t buffer;
    } cases[] = {{0, 1000}, {2, 1000}, {3, 100000}, {0, 1 << 20}};  // the last: the final flush fails
    for (const auto& c : cases) {
        SCOPED_TRACE("fail from write " + std::to_string(c.failFrom) + ", buffer " + std::to_string(c.buffer));
        RecordingWriter writer(300000);
        writer.FailFrom(c.failFrom);
        const Outcome o = Fetch(FileUrl("http", 300000, 23, ""), 0, 299999, &writer, c.buffer, 300000);
        EXPECT_EQ(o.status, ns_ZEB::kEasyFailed);
        EXPECT_EQ(writer.Calls(), c.failFrom + 1);
        int64_t good = 0;
        for (const auto& w : writer.Writes()) good += w.length;
        EXPECT_EQ(o.saved, good);
        EXPECT_EQ(o.received, good);
        EXPECT_EQ(o.remaining, 300000 - good);
        EXPECT_TRUE(writer.HoldsOnly(23, 0, good - 1));
    }
    // Without a writer nothing counts as saved either.
    CEasyDownloader e;
    ASSERT_TRUE(e.Init(FileUrl("http", 3000, 23, ""), 0, 2999, "", L"p"));
    e.SetTotalSize(3000);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(WaitRunOver(e, 60));
    EXPECT_EQ(e.GetStatus(), ns_ZEB::kEasyFailed);
    EXPECT_EQ(e.GetSaved(), 0);
    EXPECT_EQ(e.GetReceived(), 0);
    EXPECT_NE(Log().find("], write failed! offset=[0], length=["), std::string::npos);
}

// The reply checked is the last one of a redirect chain; the Range header
// goes along.
TEST_F(EasyDownloader, RedirectIsFollowedAndEffectiveUrlKept) {
    RecordingWriter writer(6000);
    const std::string tag = Tag();
    const std::string target = "/files/f.bin?t=" + tag + "&size=6000&seed=31";
    const std::string url = server.Url("http", "/redirect?n=2&to=" + Encode(target));
    CEasyDownloader e;
    ASSERT_TRUE(e.Init(url, 1000, 3999, "", L"p"));
    e.SetTotalSize(6000);
    e.SetBufferSize(100);
    e.SetWriter(&writer);
    ASSERT_TRUE(e.Start());
    ASSERT_TRUE(WaitRunOver(e, 60));
    EXPECT_EQ(e.GetStatus(), ns_ZEB::kEasyComplete);
    EXPECT_EQ(e.GetHttpCode(), 206);
    EXPECT_EQ(e.GetEffectiveUrl(), server.Url("http", target));
    EXPECT_TRUE(writer.HoldsOnly(31, 1000, 3999));
    const auto seen = server.Requests();
    const auto* last = FindRequest(seen, tag);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->path, "/files/f.bin");
    EXPECT_EQ(last->HeaderValue("Range"), "bytes=1000-3999");

    // A transfer that was not redirected keeps no effective URL.
    RecordingWriter direct(6000);
    CEasyDownloader d;
    ASSERT_TRUE(d.Init(server.Url("http", target), 0, 99, "", L"p"));
    d.SetWriter(&direct);
    ASSERT_TRUE(d.Start());
    ASSERT_TRUE(WaitRunOver(d, 60));
    EXPECT_EQ(d.GetStatus(), ns_ZEB::kEasyComplete);
    EXPECT_EQ(d.GetEffectiveUrl(), "");
}

TEST_F(EasyDownloader, OpenEndCountsToTheTotalSize) {
    CEasyDownloader e;
    ASSERT_TRUE(e.Init("http://127.0.0.1:1/x", 100, -1, "", L"part.~P2S"));
    EXPECT_EQ(e.GetRangeEndField(), -1);
    e.SetTotalSize(1000);
    EXPECT_EQ(e.GetRangeEnd(), 999);
    EXPECT_EQ(e.GetRemaining(), 900);
    e.SetTotalSize(50);
    EXPECT_EQ(e.GetRemaining(), 0);  // never below 0
    EXPECT_EQ(e.GetHost(), "127.0.0.1:1");
    EXPECT_EQ(e.GetPartialPath(), L"part.~P2S");
    EXPECT_EQ(e.GetStatus(), ns_ZEB::kEasyCreated);
    EXPECT_FALSE(e.Init("http://127.0.0.1:1/y", 0, 1, "", L"p"));  // once

    CEasyDownloader never;
    EXPECT_FALSE(never.Start());  // without Init
}

// The stand-in's file route as the size probe and the transfers see it.
TEST_F(EasyDownloader, StandInFileRoute) {
    const struct {
        int method;
        const char* listener;
        const char* query;
        const char* range;  // request header, or empty
        std::vector<const char*> expected;
    } cases[] = {
        {kHttpHead, "http", "size=1234", "", {"HTTP/1.1 200 ", "Content-Length: 1234", "Accept-Ranges: bytes"}},
        {kHttpHead, "http3", "size=1234&size_on=127.0.0.2:5,127.0.0.3:999", "", {"Content-Length: 999"}},
        {kHttpHead, "http4", "size=1234&size_on=127.0.0.3:999", "", {"Content-Length: 1234"}},
        {kHttpGet, "http", "size=1000", "bytes=100-199", {"HTTP/1.1 206 ", "Content-Range: bytes 100-199/1000"}},
        {kHttpGet, "http", "size=1000", "bytes=900-", {"Content-Range: bytes 900-999/1000", "Content-Length: 100"}},
        {kHttpGet, "http", "size=1000", "bytes=-10", {"Content-Range: bytes 990-999/1000"}},
        {kHttpGet, "http", "size=1000", "bytes=990-5000", {"Content-Range: bytes 990-999/1000"}},
        {kHttpGet, "http", "size=1000", "bytes=1000-", {"HTTP/1.1 416 ", "Content-Range: bytes */1000"}},
        {kHttpGet, "http", "size=1000", "bytes=9-3", {"HTTP/1.1 200 ", "Content-Length: 1000"}},
        {kHttpGet, "http", "size=1000&ignore_range=1", "bytes=100-199", {"HTTP/1.1 200 ", "Content-Length: 1000"}},
        {kHttpGet, "http", "size=1000&short=10", "bytes=100-199", {"Content-Range: bytes 100-109/1000"}},
        {kHttpGet, "http", "size=1000&shift=5", "bytes=100-199", {"Content-Range: bytes 105-204/1000"}},
        {kHttpGet, "http", "size=1000&extend=7", "bytes=100-199", {"Content-Range: bytes 100-206/1000"}},
        {kHttpGet, "http", "size=1000&over=3", "bytes=100-199", {"Content-Range: bytes 100-199/1000", "Length: 103"}},
        {kHttpGet, "http", "size=1000&status=503", "bytes=100-199", {"HTTP/1.1 503 "}},
        {kHttpGet, "http", "size=1000&whole_get=1", "bytes=100-199", {"HTTP/1.1 200 ", "Content-Length: 1000"}},
        {kHttpHead, "http", "size=1000&size_head=777", "", {"HTTP/1.1 200 ", "Content-Length: 777"}},
        {kHttpGet, "http", "size=1000&size_head=777", "bytes=100-199", {"Content-Range: bytes 100-199/1000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " " + c.query + " " + c.range);
        const std::string url = server.Url(c.listener, std::string("/files?") + c.query + "&seed=3");
        std::vector<std::string> headers;
        if (*c.range != 0) headers.push_back(std::string("Range: ") + c.range);
        int code = -1;
        const std::string reply =
            CurlRequest(c.method, std::wstring(url.begin(), url.end()), headers, false, true, "", code);
        EXPECT_EQ(code, 0);
        for (const char* piece : c.expected) EXPECT_NE(reply.find(piece), std::string::npos) << piece << "\n" << reply;
    }
    // Every third ranged reply of a URL is the whole file (a request
    // without a range does not count).
    const std::string pool = server.Url("http", "/files?size=1000&seed=3&whole_every=3");
    std::vector<int> codes;
    for (int i = 0; i < 7; ++i) {
        int status = 0;
        std::vector<std::string> headers;
        if (i != 3) headers.push_back("Range: bytes=100-199");
        const std::string reply =
            CurlRequest(kHttpGet, std::wstring(pool.begin(), pool.end()), headers, false, true, "", status);
        codes.push_back(reply.compare(0, 12, "HTTP/1.1 206") == 0   ? 206
                        : reply.compare(0, 12, "HTTP/1.1 200") == 0 ? 200
                                                                    : 0);
    }
    EXPECT_EQ(codes, (std::vector<int>{206, 206, 200, 200, 206, 206, 200}));

    // The bytes of a range are the pattern's bytes at their offsets.
    int code = -1;
    const std::string url = server.Url("http", "/files?size=1000&seed=3");
    const std::string body =
        CurlRequest(kHttpGet, std::wstring(url.begin(), url.end()), {"Range: bytes=100-199"}, false, false, "", code);
    EXPECT_TRUE(body == DownloadPattern(3, 100, 100));
}

// Several transfers at once into one writer, over all four addresses, while
// another thread reads their counters.
TEST_F(EasyDownloader, ConcurrentTransfersIntoOneWriter) {
    constexpr int64_t kSize = 1200000;
    constexpr int kTransfers = 8;
    RecordingWriter writer(kSize);
    const std::string url = FileUrl("http", kSize, 41, "chunk=8192&chunk_ms=1");
    const char* ips[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<CEasyDownloader>> transfers;
    const int64_t chunk = kSize / kTransfers;
    for (int i = 0; i < kTransfers; ++i) {
        auto e = std::make_unique<CEasyDownloader>();
        ASSERT_TRUE(e->Init(url, i * chunk, i == kTransfers - 1 ? -1 : (i + 1) * chunk - 1, ips[i % 4], L"p"));
        e->SetTotalSize(kSize);
        e->SetBufferSize(20000 + i * 3000);
        e->SetWriter(&writer);
        transfers.push_back(std::move(e));
    }
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            for (const auto& e : transfers) {
                EXPECT_GE(e->GetRemaining(), 0);
                EXPECT_LE(e->GetSaved(), e->GetRangeEnd() + 1 - e->GetRangeStart());
                (void)e->GetStatus();
                (void)e->GetLastActivity();
                (void)e->IsRunOver();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& e : transfers) ASSERT_TRUE(e->Start());
    for (auto& e : transfers) EXPECT_TRUE(WaitRunOver(*e, 120));
    done = true;
    watcher.join();
    for (auto& e : transfers) {
        EXPECT_EQ(e->GetStatus(), ns_ZEB::kEasyComplete);
        EXPECT_EQ(e->GetRemaining(), 0);
        (void)e->GetEffectiveUrl();
    }
    EXPECT_TRUE(writer.HoldsOnly(41, 0, kSize - 1));
}

}  // namespace
