// The file job against the stand-in: a whole download with its
// notifications, a file already in place, server faults, a full disk and
// failing writes, the cache table a cancelled job leaves (and the next job
// resumes from), cancels and stops in each phase, a lost range, a move into
// place that fails, file names from URLs, and the address refresh of the
// fifth attempt.
#include "downloader/multi_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "downloader/downloader_types.h"
#include "downloader/host_cache.h"
#include "downloader/range_plan.h"
#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/download_pattern.h"
#include "tools/standin/standin_fixture.h"
#ifndef _WIN32
#include "tools/standin/standin.h"
#endif

namespace {

using namespace ns_ZEB;
using namespace std::chrono_literals;
using standin::DownloadPattern;
using standin::SeenRequest;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;
using Clock = std::chrono::steady_clock;

constexpr int64_t MiB = 1024 * 1024;

// The errors a write into the partial file may end with.
#ifdef _WIN32
constexpr int kDiskFull = 112;        // ERROR_DISK_FULL
constexpr int kHandleDiskFull = 39;   // ERROR_HANDLE_DISK_FULL
constexpr int kOtherWriteError = 29;  // ERROR_WRITE_FAULT
#else
constexpr int kDiskFull = ENOSPC;
constexpr int kHandleDiskFull = EDQUOT;
constexpr int kOtherWriteError = EIO;
#endif

std::string Tag() {
    static std::atomic<int> counter{0};
    return std::to_string(Clock::now().time_since_epoch().count()) + "_" + std::to_string(counter++);
}

// One notification as the observer copied it: the payloads other than the
// progress record live only for the call.
struct Seen {
    int32_t type = -1;
    int32_t value1 = 0, value2 = 0;
    int64_t number = 0;     // 1 and 4 (64-bit), 2, 9, 14 and 15 (32-bit)
    std::string text;       // 0 (as UTF-8), 8, 11 and 16
    ProgressInfo progress;  // 3
};

class Recorder : public IObserver {
public:
    // Called on the download thread after each record is kept.
    std::function<void(const Seen&)> onEach;

    void OnNotify(Notification* n, int) override {
        Seen s;
        s.type = n->type;
        s.value1 = n->value1;
        s.value2 = n->value2;
        switch (n->type) {
            case kNotifyFileName:
                if (n->payload) s.text = WideToUtf8(*static_cast<const std::wstring*>(n->payload));
                break;
            case kNotifyFileSize:
            case kNotifyTransferStarted:
                if (n->payload) s.number = *static_cast<const int64_t*>(n->payload);
                break;
            case kNotifyFinished:
            case kNotifyAttemptStarted:
            case kNotifyPackageInfoFailed:
            case kNotifyDnsCacheCleared:
                if (n->payload) s.number = *static_cast<const int32_t*>(n->payload);
                break;
            case kNotifyProgress:
                if (n->payload) s.progress = *static_cast<const ProgressInfo*>(n->payload);
                delete static_cast<const ProgressInfo*>(n->payload);
                break;
            case kNotifyTransferIp:
            case kNotifyFileMd5:
            case kNotifyHostAddresses:
                if (n->payload) s.text = *static_cast<const std::string*>(n->payload);
                break;
            default:
                break;
        }
        delete n;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen.push_back(s);
        }
        m_changed.notify_all();
        if (onEach) onEach(s);
    }

    std::vector<Seen> All() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen.size();
    }
    // Waits until some record matches.
    bool WaitFor(const std::function<bool(const Seen&)>& match, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return std::any_of(m_seen.begin(), m_seen.end(), match); });
    }
    bool WaitForType(int32_t type, std::chrono::milliseconds limit) {
        return WaitFor([type](const Seen& s) { return s.type == type; }, limit);
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

std::vector<Seen> OfType(const std::vector<Seen>& seen, int32_t type) {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
        if (s.type == type) out.push_back(s);
    }
    return out;
}

std::string TypesText(const std::vector<Seen>& seen) {
    std::string out;
    for (const Seen& s : seen) out += (out.empty() ? "" : " ") + std::to_string(s.type);
    return out;
}

// Whether the notifications end with these types, in this order.
::testing::AssertionResult EndsWithTypes(const std::vector<Seen>& seen, const std::vector<int32_t>& types) {
    std::string end;
    for (const int32_t type : types) end += (end.empty() ? "" : " ") + std::to_string(type);
    const std::string all = TypesText(seen);
    if (all.size() >= end.size() && all.compare(all.size() - end.size(), end.size(), end) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the notifications " << all << " do not end with " << end;
}

// Waits for the job's final notification, then for its thread; a job that
// hangs is cancelled so that the test ends.
int32_t RunToEnd(CMultiDownloader& job, Recorder& seen, std::chrono::seconds limit = 120s) {
    if (!seen.WaitForType(kNotifyFinished, limit)) {
        ADD_FAILURE() << "the job did not finish within " << limit.count() << " s";
        job.Cancel();
    }
    job.Wait();
    return job.GetResult();
}

// How a write into the partial file goes.
struct Fault {
    bool fail = false;
    int error = 0;
    bool garbage = false;  // other bytes reach the disk before the write fails
};

// A job whose writes, cache tables and free memory the test decides.
class HookedJob : public CMultiDownloader {
public:
    // Both run under the job's file mutex; set before Start.
    std::function<Fault(int64_t offset, int64_t length)> fault;
    std::function<void(const std::vector<ByteRange>& pending)> onTable;
    // After each write that reached the file (under the file mutex).
    std::function<void(int64_t offset, int64_t length)> afterWrite;
    // Before the data is flushed for a cache table (outside the file mutex).
    std::function<void()> beforeFlush;
    // The bytes of each write that is to reach the file (under the file mutex).
    std::function<void(int64_t offset, const char* data, int64_t length)> onBytes;
    // After each wait between two scans (on the download thread).
    std::function<void(bool timedOut)> onPollWaited;
    bool noThread = false;  // the system gives no download thread
    uint64_t memory = 0;    // 0: the machine's

    // The download thread calls the overrides: it must end before this
    // class's part of the object goes.
    ~HookedJob() override {
        Cancel();
        Wait();
    }

protected:
    bool WriteBytes(sys::FileHandle file, int64_t offset, const char* data, int64_t length, int* error) override {
        const Fault f = fault ? fault(offset, length) : Fault();
        if (onBytes) onBytes(offset, data, length);
        if (!f.fail) {
            const bool written = CMultiDownloader::WriteBytes(file, offset, data, length, error);
            if (written && afterWrite) afterWrite(offset, length);
            return written;
        }
        if (f.garbage) {
            const std::string junk(static_cast<size_t>(length), '\x5A');
            int ignored = 0;
            CMultiDownloader::WriteBytes(file, offset, junk.data(), length, &ignored);
        }
        *error = f.error;
        return false;
    }
    void OnCacheTableWritten(const std::vector<ByteRange>& pending) override {
        if (onTable) onTable(pending);
    }
    void OnPollWaited(bool timedOut) override {
        if (onPollWaited) onPollWaited(timedOut);
    }
    uint64_t AvailableMemory() override { return memory != 0 ? memory : CMultiDownloader::AvailableMemory(); }
    bool FlushData(sys::FileHandle file) override {
        if (beforeFlush) beforeFlush();
        return CMultiDownloader::FlushData(file);
    }
    bool StartThread(std::thread* thread, std::function<void()> body) override {
        return !noThread && CMultiDownloader::StartThread(thread, std::move(body));
    }
};

// Resolves one made-up host name to the given loopback addresses (other
// names as the system does) and, with a size, tells that size for every URL
// instead of asking the addresses. When it goes, the host cache resolves and
// probes as it does by default again, and forgets the scripted host.
class ScriptedHost {
public:
    ScriptedHost(std::string host, std::vector<std::string> addresses, int64_t size = 0)
        : m_host(std::move(host)), m_addresses(std::move(addresses)) {
        HostCache& cache = HostCache::Instance();
        cache.Clear();
        cache.SetResolvers(
            [this](const std::string& name, std::vector<uint32_t>* out) {
                if (name != m_host) return SystemAnswer(name, out);
                ++m_lookups;
                for (const std::string& dotted : m_addresses) {
                    uint32_t address = 0;
                    if (ParseDottedAddress(dotted, &address)) out->push_back(address);
                }
            },
            nullptr);
        if (size > 0)
            cache.SetProber([size](const std::wstring&, const std::string&, const std::atomic<bool>*) { return size; });
    }
    ~ScriptedHost() {
        HostCache& cache = HostCache::Instance();
        cache.SetResolvers(SystemAnswer, nullptr);
        cache.SetProber([](const std::wstring& url, const std::string& ip, const std::atomic<bool>* cancel) {
            return GetRemoteFileSizeAt(url, ip, cancel);
        });
        cache.Clear();
    }
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    int Lookups() const { return m_lookups.load(); }

    // What a host cache with its own defaults finds for the name (the
    // system's resolver, and its fallback when that finds nothing).
    static void SystemAnswer(const std::string& name, std::vector<uint32_t>* out) {
        HostCache defaults;
        defaults.QueryHost(Utf8ToWide(name));
        std::vector<std::string> found;
        defaults.GetHostIps(name, &found);
        for (const std::string& dotted : found) {
            uint32_t address = 0;
            if (ParseDottedAddress(dotted, &address)) out->push_back(address);
        }
    }

private:
    std::string m_host;
    std::vector<std::string> m_addresses;
    std::atomic<int> m_lookups{0};
};

// [first, last] from a request's "Range: bytes=first-last" (last -1 when
// open); {-1, -1} without one.
ByteRange RangeOf(const SeenRequest& r) {
    const std::string value = r.HeaderValue("Range");
    const size_t dash = value.find('-');
    if (value.compare(0, 6, "bytes=") != 0 || dash == std::string::npos) return {-1, -1};
    const std::string last = value.substr(dash + 1);
    return {std::stoll(value.substr(6, dash - 6)), last.empty() ? -1 : std::stoll(last)};
}

std::map<int64_t, int64_t> AsMap(const std::vector<ByteRange>& ranges) {
    std::map<int64_t, int64_t> out;
    for (const ByteRange& r : ranges) out[r.start] = r.end;
    return out;
}

std::vector<ByteRange> AsRanges(const std::map<int64_t, int64_t>& pending) {
    std::vector<ByteRange> out;
    for (const auto& p : pending) out.push_back({p.first, p.second});
    return out;
}

int64_t Bytes(const std::vector<ByteRange>& ranges) {
    int64_t sum = 0;
    for (const ByteRange& r : ranges) sum += r.end - r.start + 1;
    return sum;
}

// The partial file's data part holds the source's bytes everywhere outside
// the pending ranges; the pending pairs lie in the file, none backwards and
// none over another.
testing::AssertionResult GoodOutside(const std::string& file, const std::string& source,
                                     std::vector<ByteRange> pending) {
    const int64_t total = static_cast<int64_t>(source.size());
    if (static_cast<int64_t>(file.size()) < total) {
        return testing::AssertionFailure() << "the partial file has " << file.size() << " bytes, not " << total;
    }
    auto firstDifference = [&](int64_t from, int64_t to) -> int64_t {
        const size_t length = static_cast<size_t>(to - from);
        if (memcmp(file.data() + from, source.data() + from, length) == 0) return -1;
        for (int64_t i = from; i < to; ++i) {
            if (file[static_cast<size_t>(i)] != source[static_cast<size_t>(i)]) return i;
        }
        return -1;
    };
    std::sort(pending.begin(), pending.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    int64_t next = 0;
    for (const ByteRange& r : pending) {
        if (r.start > r.end) return testing::AssertionFailure() << "pending pair " << r.start << " > " << r.end;
        if (r.start < 0 || r.end >= total) {
            return testing::AssertionFailure() << "pending pair " << r.start << "~" << r.end << " beyond the file";
        }
        if (r.start < next) return testing::AssertionFailure() << "byte " << r.start << " is pending twice";
        const int64_t bad = firstDifference(next, r.start);
        if (bad >= 0) return testing::AssertionFailure() << "byte " << bad << " (not pending) is not the source's";
        next = r.end + 1;
    }
    const int64_t bad = firstDifference(next, total);
    if (bad >= 0) return testing::AssertionFailure() << "byte " << bad << " (not pending) is not the source's";
    return testing::AssertionSuccess();
}

// A partial file a job left: with a table, the source's bytes outside it;
// without one, nothing is claimed (a later run creates it anew).
testing::AssertionResult PartialHoldsOnlyTheSources(const std::wstring& partial, const std::string& source) {
    const int64_t total = static_cast<int64_t>(source.size());
    std::map<int64_t, int64_t> pending;
    if (!CMultiDownloader::ReadCacheInfo(partial, total, &pending)) {
        const int64_t size = sys::FileSizeOf(partial);
        if (size <= total) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "a partial file of " << size << " bytes with no table that reads";
    }
    return GoodOutside(ReadFileBytes(partial), source, AsRanges(pending));
}

// A whole file's bytes compared without printing megabytes on a mismatch.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
    }
    if (memcmp(actual.data(), expected.data(), actual.size()) == 0) return testing::AssertionSuccess();
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (mismatch.first != actual.end()) {
        return testing::AssertionFailure() << "byte " << (mismatch.first - actual.begin()) << " differs";
    }
    return testing::AssertionSuccess();
}

// The file's bytes the stand-in sent for a job: exactly `expected`, give or
// take the few bytes of the stand-in's own replies that it counts as well
// when it runs as a program of its own (under Wine).
testing::AssertionResult SentOnly(uint64_t sent, int64_t expected) {
    constexpr uint64_t kOwnReplies = 256;
    const uint64_t want = static_cast<uint64_t>(expected);
    if (sent >= want && sent <= want + kOwnReplies) return testing::AssertionSuccess();
    return testing::AssertionFailure() << sent << " body bytes sent for " << expected;
}

// What a job left behind.
struct Outcome {
    int32_t result = -1;
    std::vector<Seen> seen;
    std::vector<SeenRequest> gets;  // the GET requests of the job's URL
    uint64_t bodyBytes = 0;         // what the stand-in sent meanwhile
    bool targetExists = false, partialExists = false;
    std::string target;
    std::wstring partial;  // the partial file's path
    std::chrono::milliseconds took{0};

    int Attempts() const { return static_cast<int>(OfType(seen, kNotifyAttemptStarted).size()); }
    std::vector<int32_t> AttemptResults() const {
        std::vector<int32_t> out;
        for (const Seen& s : OfType(seen, kNotifyAttemptEnded)) out.push_back(s.value2);
        return out;
    }
    int32_t Connections() const {
        const auto settings = OfType(seen, kNotifyDownloadSettings);
        return settings.empty() ? 0 : settings.front().value1;
    }
};

class FileJob : public standin::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // Every test begins with a host cache that knows no host.
        HostCache::Instance().Clear();
    }
    void TearDown() override {
        if (HasFailure()) {
            const std::string log = m_log.Text();
            std::cout << "--- the job's log (its end) ---\n"
                      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0) << "\n";
        }
        StandInTest::TearDown();
    }

    // A path of the stand-in's generated file with `faults` added; the tag
    // finds its requests in the stand-in's record, and `name` ends it.
    static std::string Target(int64_t size, uint64_t seed, const std::string& faults, const std::string& name,
                              std::string* tag) {
        *tag = Tag();
        return "/files/" + name + "?t=" + *tag + "&size=" + std::to_string(size) + "&seed=" + std::to_string(seed) +
               (faults.empty() ? "" : "&" + faults);
    }
    std::string FileUrl(int64_t size, uint64_t seed, const std::string& faults, const std::string& name,
                        std::string* tag) {
        return server.Url("http", Target(size, seed, faults, name, tag));
    }
    // The same file under a made-up host name on the stand-in's port.
    std::string HostUrl(const std::string& host, const std::string& target) {
        return "http://" + host + ":" + std::to_string(server.Port("http")) + target;
    }

    std::vector<SeenRequest> Requests(const std::string& tag, const std::string& method) {
        std::vector<SeenRequest> out;
        for (const SeenRequest& r : server.Requests()) {
            if (r.path.compare(0, 6, "/files") == 0 && r.method == method &&
                r.query.find("t=" + tag + "&") != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

    static std::string Folder(const ScratchDir& dir) { return WideToUtf8(dir.Path()); }

    // One job from Start to its end, with no pause between attempts.
    Outcome RunJob(CMultiDownloader& job, const std::string& url, const std::wstring& folder,
                   const std::string& md5List, const std::string& tag) {
        Recorder seen;
        job.SetObserver(&seen);
        job.SetServerMd5(md5List);
        job.SetRetryPause(0ms);
        Outcome run;
        if (!job.Start(1, url, WideToUtf8(folder))) {
            ADD_FAILURE() << "the job did not start";
            return run;
        }
        const auto started = Clock::now();
        run.result = RunToEnd(job, seen);
        run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        job.SetObserver(nullptr);
        run.seen = seen.All();
        run.bodyBytes = server.BodyBytesSent();  // before the record is fetched (under Wine that is a body too)
        run.gets = Requests(tag, "GET");
        run.targetExists = sys::PathExists(job.GetTargetPath());
        run.target = ReadFileBytes(job.GetTargetPath());
        run.partial = job.GetTempFilePath();
        run.partialExists = sys::PathExists(run.partial);
        return run;
    }

    std::string Log() const { return m_log.Text(); }

    testing_support::LogCapture m_log;
};

// The tests that drive the job's threads hardest (also run under TSan).
class FileJobConcurrent : public FileJob {};

TEST_F(FileJob, FileArrivesByteExactWithItsNotificationsInOrder) {
    const int64_t size = 6 * MiB;
    const std::string source = DownloadPattern(7, 0, static_cast<size_t>(size));
    const std::string md5 = Md5Hex(source);
    std::string tag;
    const std::string url = FileUrl(size, 7, "", "f.bin", &tag);
    ScratchDir dir;
    Recorder seen;
    CMultiDownloader job;
    job.SetObserver(&seen);
    job.SetServerMd5(std::string(32, '0') + "," + md5);  // the second of two
    job.SetRetryPause(0ms);
    ASSERT_TRUE(job.Start(3, url, Folder(dir)));
    EXPECT_FALSE(job.Start(3, url, Folder(dir)));  // one run at a time
    EXPECT_EQ(RunToEnd(job, seen), kResultSuccess);
    const uint64_t sent = server.BodyBytesSent();
    const std::vector<SeenRequest> gets = Requests(tag, "GET");

    EXPECT_TRUE(SameBytes(ReadFileBytes(dir.Path() + L"f.bin"), source));
    EXPECT_EQ(job.GetTargetPath(), dir.Path() + L"f.bin");
    EXPECT_FALSE(sys::PathExists(job.GetTempFilePath()));
    EXPECT_EQ(job.GetTotalSize(), size);
    EXPECT_EQ(job.GetDownloaded(), size);
    EXPECT_EQ(job.GetFileName(), "f.bin");

    // Ranged requests that tile the file: no byte asked or sent twice.
    std::vector<ByteRange> asked;
    for (const SeenRequest& r : gets) asked.push_back(RangeOf(r));
    std::sort(asked.begin(), asked.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    int64_t next = 0;
    for (const ByteRange& r : asked) {
        EXPECT_EQ(r.start, next);
        EXPECT_GE(r.end, r.start);
        next = r.end + 1;
    }
    EXPECT_EQ(next, size);
    EXPECT_TRUE(SentOnly(sent, size));

    // 17 7 (16) 0 1 18, a start (8 4) per range, 9, then progress with the
    // starts of split ranges, and the end: 11 12 10 2.
    const std::vector<Seen> all = seen.All();
    const std::string types = TypesText(all);
    SCOPED_TRACE("notifications: " + types);
    size_t i = 0;
    auto take = [&](int32_t type) -> const Seen* {
        if (i < all.size() && all[i].type == type) return &all[i++];
        ADD_FAILURE() << "notification " << i << ": " << type << " expected";
        return nullptr;
    };
    take(kNotifyPrepare);
    take(kNotifyTaskStarted);
    if (i < all.size() && all[i].type == kNotifyHostAddresses) {
        EXPECT_EQ(all[i].text, "127.0.0.1:127.0.0.1");
        ++i;
    }
    if (const Seen* s = take(kNotifyFileName)) {
        EXPECT_EQ(s->text, "f.bin");
    }
    if (const Seen* s = take(kNotifyFileSize)) {
        EXPECT_EQ(s->number, size);
    }
    const Seen* settings = take(kNotifyDownloadSettings);
    ASSERT_NE(settings, nullptr);
    EXPECT_GT(settings->value1, 0);
    int64_t planned = 0;
    for (int32_t k = 0; k < settings->value1; ++k) {
        if (const Seen* s = take(kNotifyTransferIp)) {
            EXPECT_EQ(s->text, "127.0.0.1");
        }
        if (const Seen* s = take(kNotifyTransferStarted)) {
            planned += s->number;
        }
    }
    EXPECT_EQ(planned, size);
    if (const Seen* s = take(kNotifyAttemptStarted)) {
        EXPECT_EQ(s->number, 0);
    }
    ASSERT_GE(all.size(), i + 4);
    int progress = 0;
    int64_t last = 0;
    for (; i + 4 < all.size(); ++i) {
        if (all[i].type == kNotifyTransferIp) {
            ++i;
            ASSERT_EQ(all[i].type, kNotifyTransferStarted) << "at " << i;
            continue;
        }
        ASSERT_EQ(all[i].type, kNotifyProgress) << "at " << i;
        ++progress;
        EXPECT_EQ(all[i].progress.totalSize, size);
        EXPECT_GE(all[i].progress.downloaded, last);
        last = all[i].progress.downloaded;
    }
    EXPECT_GT(progress, 0);
    EXPECT_EQ(last, size);
    if (const Seen* s = take(kNotifyFileMd5)) {
        EXPECT_EQ(s->text, ToUpper(md5));
    }
    take(kNotifyMd5Matched);
    if (const Seen* s = take(kNotifyAttemptEnded)) {
        EXPECT_EQ(s->value1, 0);
        EXPECT_EQ(s->value2, kResultSuccess);
    }
    if (const Seen* s = take(kNotifyFinished)) {
        EXPECT_EQ(s->number, kResultSuccess);
    }
}

TEST_F(FileJob, AFileInPlaceIsKeptOnlyWhenItsMd5IsListed) {
    const int64_t size = 300000;
    const std::string source = DownloadPattern(8, 0, static_cast<size_t>(size));
    const struct {
        const char* what;
        std::string present;
        bool listMd5;
        bool fetched;
    } cases[] = {
        {"the right file, its MD5 listed", source, true, false},
        {"the right file, no MD5 list", source, false, true},
        {"the right size with other bytes, the MD5 listed", std::string(static_cast<size_t>(size), 'x'), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.bin", c.present));
        std::string tag;
        const std::string url = FileUrl(size, 8, "", "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), c.listMd5 ? Md5Hex(source) : "", tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_EQ(job.GetDownloaded(), size);
        EXPECT_EQ(run.gets.empty(), !c.fetched) << run.gets.size() << " GET requests";
        EXPECT_EQ(run.Attempts(), c.fetched ? 1 : 0);
        EXPECT_FALSE(run.partialExists);
    }
}

// With an MD5 list or without one, the job tells the MD5 of the bytes it
// placed, once and before its end: a caller without a digest of its own
// takes that one.
TEST_F(FileJob, TheMd5OfThePlacedBytesIsToldBeforeTheEnd) {
    const int64_t size = 300000;
    const std::string source = DownloadPattern(9, 0, static_cast<size_t>(size));
    for (const bool listMd5 : {true, false}) {
        SCOPED_TRACE(listMd5 ? "with an MD5 list" : "without an MD5 list");
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(size, 9, "", "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), listMd5 ? Md5Hex(source) : "", tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_TRUE(SameBytes(run.target, source));
        const auto digests = OfType(run.seen, kNotifyFileMd5);
        ASSERT_EQ(digests.size(), 1u);
        EXPECT_EQ(digests[0].text, ToUpper(Md5Hex(source)));
        std::vector<int32_t> end = {kNotifyProgress, kNotifyFileMd5, kNotifyAttemptEnded, kNotifyFinished};
        if (listMd5) end.insert(end.begin() + 2, kNotifyMd5Matched);
        EXPECT_TRUE(EndsWithTypes(run.seen, end));
    }
}

#ifdef _WIN32
// While the job holds its partial file, no other opener may write, delete or
// rename it; reading it (its size, its table) stays possible. The file then
// goes into place through the held handle.
TEST_F(FileJob, NoOtherOpenerWritesThePartialFileWhileTheJobHoldsIt) {
    const int64_t size = 1536 * 1024;
    const std::string source = DownloadPattern(12, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 12, "", "f.bin", &tag);
    struct Tried {
        bool done = false, written = false, deleted = false, renamed = false, read = false;
    } tried;
    HookedJob job;
    const std::wstring partial = dir.Path() + L"f.bin.~P2S";
    job.afterWrite = [&](int64_t, int64_t) {
        if (tried.done) return;
        tried.done = true;
        const sys::FileHandle writer = sys::OpenFileHandle(partial, sys::FileOpen::kWriteExisting);
        tried.written = writer != sys::kNoFile;
        sys::CloseFileHandle(writer);
        const sys::FileHandle reader = sys::OpenFileHandle(partial, sys::FileOpen::kReadShared);
        tried.read = reader != sys::kNoFile;
        sys::CloseFileHandle(reader);
        tried.deleted = sys::RemoveFile(partial);
        tried.renamed = sys::RenameFile(partial, dir.Path() + L"other.bin");
    };
    const Outcome run = RunJob(job, url, dir.Path(), "", tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    ASSERT_TRUE(tried.done);
    EXPECT_FALSE(tried.written);
    EXPECT_FALSE(tried.deleted);
    EXPECT_FALSE(tried.renamed);
    EXPECT_TRUE(tried.read);
    EXPECT_FALSE(run.partialExists);
}
#endif

// Each fault ends in a verified file or in a failure code, never in a file
// that is not the server's, and never in requests without end.
TEST_F(FileJob, ServerFaults) {
    enum HostKind { kLoopback, kScriptedSize, kThreeAddresses };
    constexpr int32_t kAnyFailure = -1;
    struct Case {
        const char* what;
        std::string faults;
        int64_t size;
        HostKind host;
        bool wrongMd5;
        int32_t result;
        std::function<void(const Outcome&, const std::string& log)> more;
    };
    const auto refused = [](const Outcome&, const std::string& log) {
        EXPECT_NE(log.find("range reply refused"), std::string::npos);
    };
    const Case cases[] = {
        {"connections dropped in every body", "drop_after=40000", 1536 * 1024, kLoopback, false, kResultSuccess,
         [](const Outcome& run, const std::string&) {
             EXPECT_EQ(run.Attempts(), 1);
             EXPECT_GT(static_cast<int32_t>(run.gets.size()), run.Connections());  // the rests fetched again
         }},
        {"416 for every request", "status=416", 65536, kScriptedSize, false, kAnyFailure, nullptr},
        {"ranges ignored", "ignore_range=1", 1536 * 1024, kLoopback, false, kResultSuccess,
         [](const Outcome& run, const std::string& log) {
             // Refused in ranges, then fetched in one piece.
             EXPECT_EQ(run.AttemptResults(), (std::vector<int32_t>{kResultReceiveFailed, kResultSuccess}));
             ASSERT_FALSE(run.gets.empty());
             EXPECT_EQ(run.gets.back().HeaderValue("Range"), "bytes=0-");
             EXPECT_NE(log.find("ranges off"), std::string::npos);
         }},
        {"206 with only part of each range", "short=30000", 1536 * 1024, kLoopback, false, kResultSuccess,
         [](const Outcome& run, const std::string&) {
             EXPECT_EQ(run.Attempts(), 1);
             EXPECT_GT(static_cast<int32_t>(run.gets.size()), 2 * run.Connections());
         }},
        {"206 at another start", "shift=100", 65536, kLoopback, false, kResultReceiveFailed, refused},
        {"206 past the end asked", "extend=100", 1536 * 1024, kLoopback, false, kResultSuccess,
         [](const Outcome& run, const std::string& log) {
             // Each transfer takes its range of the longer part: ranges stay on.
             EXPECT_EQ(run.Attempts(), 1);
             EXPECT_GT(run.Connections(), 1);
             EXPECT_EQ(log.find("range reply refused"), std::string::npos);
             EXPECT_EQ(log.find("ranges off"), std::string::npos);
         }},
        {"a stall longer than a transfer waits", "stall_after=6000&stall_ms=30000", 240000, kLoopback, false,
         kResultSuccess,
         [](const Outcome& run, const std::string&) {
             EXPECT_EQ(run.Attempts(), 1);
             EXPECT_GT(static_cast<int32_t>(run.gets.size()), run.Connections());
         }},
        {"another size on one address", "size_on=127.0.0.2:777", 1536 * 1024, kThreeAddresses, false, kResultSuccess,
         [](const Outcome& run, const std::string&) {
             std::set<std::string> reached;
             for (const SeenRequest& r : run.gets) reached.insert(r.localAddress);
             EXPECT_EQ(reached, (std::set<std::string>{"127.0.0.1", "127.0.0.3"}));
             const auto hosts = OfType(run.seen, kNotifyHostAddresses);
             ASSERT_FALSE(hosts.empty());
             EXPECT_EQ(hosts.front().text, "files.test:127.0.0.1,127.0.0.3");
         }},
        {"an MD5 the list does not hold", "", 262144, kLoopback, true, kResultMd5Mismatch,
         [](const Outcome& run, const std::string&) {
             const auto digests = OfType(run.seen, kNotifyFileMd5);
             EXPECT_EQ(digests.size(), static_cast<size_t>(CMultiDownloader::kMaxAttempts));
             const std::string md5 = ToUpper(Md5Hex(DownloadPattern(10, 0, 262144)));
             for (const Seen& d : digests) EXPECT_EQ(d.text, md5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t seed = 10;
        const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(c.size));
        std::string tag;
        const std::string target = Target(c.size, seed, c.faults, "f.bin", &tag);
        std::unique_ptr<ScriptedHost> host;
        std::string url = server.Url("http", target);
        if (c.host == kScriptedSize) {
            host.reset(new ScriptedHost("faults.test", {"127.0.0.1"}, c.size));
            url = HostUrl("faults.test", target);
        } else if (c.host == kThreeAddresses) {
            host.reset(new ScriptedHost("files.test", {"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
            url = HostUrl("files.test", target);
        }
        ScratchDir dir;
        server.Reset();
        const size_t logFrom = Log().size();  // this case's lines only
        const std::string md5 = c.wrongMd5 ? std::string(32, 'F') : Md5Hex(source);
        Outcome run;
        {
            CMultiDownloader job;
            run = RunJob(job, url, dir.Path(), md5, tag);
        }
        host.reset();
        const std::string log = Log().substr(logFrom);
        if (c.result == kAnyFailure) {
            EXPECT_NE(run.result, kResultSuccess);
        } else {
            EXPECT_EQ(run.result, c.result);
        }
        const auto finished = OfType(run.seen, kNotifyFinished);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].number, run.result);
        if (run.result == kResultSuccess) {
            EXPECT_TRUE(SameBytes(run.target, source));
            EXPECT_FALSE(run.partialExists);
        } else {
            EXPECT_FALSE(run.targetExists);
            EXPECT_EQ(run.Attempts(), CMultiDownloader::kMaxAttempts);
            for (int32_t result : run.AttemptResults()) EXPECT_NE(result, kResultSuccess);
            EXPECT_TRUE(OfType(run.seen, kNotifyMd5Matched).empty());
            // What a failed job leaves for a later run holds only the
            // server's bytes outside its table.
            if (run.partialExists) {
                EXPECT_TRUE(PartialHoldsOnlyTheSources(run.partial, source));
            }
        }
        // Requests stay bounded: each attempt asks its ranges, their rests and
        // a few probes.
        EXPECT_LE(run.gets.size(), static_cast<size_t>(CMultiDownloader::kMaxAttempts * 3 * kMaxConnections));
        if (c.more) c.more(run, log);
    }
}

// Bytes sent for a job that fetched a file of `size` bytes: at most
// `ratio` times the file, with room for what was in flight when ranges were
// cut short and for the stand-in's own replies under Wine.
testing::AssertionResult ServedAtMost(uint64_t sent, int64_t size, double ratio) {
    const double limit = ratio * static_cast<double>(size) + 512.0 * 1024;
    if (static_cast<double>(sent) <= limit) return testing::AssertionSuccess();
    return testing::AssertionFailure() << sent << " body bytes sent for " << size << " (" << sent / double(size)
                                       << " times the file; at most " << ratio << ")";
}

testing::AssertionResult TookAtMost(std::chrono::milliseconds took, std::chrono::milliseconds limit) {
    if (took <= limit) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "took " << took.count() << " ms, more than " << limit.count() << " ms";
}

// Servers fail some requests far more often than all: an error page on one
// GET (with and without a body), a share of GETs failing, a cap on the GETs
// that run at once. Each is a failed range fetched again later, never a
// refusal of ranges: the first attempt ends with the file exact, about the
// file's bytes served and in about the time the server's pace allows (one
// connection alone would take 8 s).
TEST_F(FileJob, FaultsOnSomeRequestsOnly) {
    const int64_t size = 16 * MiB;
    const uint64_t seed = 24;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    const std::string pace = "chunk=65536&chunk_ms=32&";  // about 2 MB/s per connection
    const struct {
        const char* what;
        std::string faults;
        double served;
    } cases[] = {
        {"a 503 page on the third GET", "fail_get=3", 1.05},
        {"a 503 without a body on the third GET", "fail_get=3&fail_body=0", 1.05},
        {"a 500 page on the first GET", "fail_get=1&fail_status=500", 1.05},
        {"a 429 page on the fifth GET", "fail_get=5&fail_status=429", 1.05},
        {"a 404 page on the ninth GET", "fail_get=9&fail_status=404", 1.05},
        {"every fourth GET a 503 page", "fail_every=4", 1.05},
        {"more than 8 GETs at once answered 503", "max_conn=8", 1.10},
        {"more than 3 GETs at once answered 503 without a body", "max_conn=3&fail_body=0", 1.10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        server.Reset();
        std::string tag;
        const std::string url = FileUrl(size, seed, pace + c.faults, "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_FALSE(run.partialExists);
        EXPECT_TRUE(ServedAtMost(run.bodyBytes, size, c.served));
        // A cap of 3 at 2 MB/s takes about 3 s.
        EXPECT_TRUE(TookAtMost(run.took, 7000ms));
        // Ranged requests all the way: no fetch of the whole file.
        for (const SeenRequest& r : run.gets) EXPECT_NE(r.HeaderValue("Range"), "bytes=0-");
    }
}

// An outage in the middle (every connection closed without a reply, and the
// bodies being sent cut off, for 12 s) is ridden out in the same attempt:
// the ranges wait and are tried again, one probe at a time, and the file
// ends exact without its bytes fetched twice.
TEST_F(FileJob, OutageInTheMiddleIsRiddenOut) {
    const int64_t size = 12 * MiB;
    const uint64_t seed = 25;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    // About 0.5 MB/s per connection: the outage begins when about half the
    // file has come.
    const std::string url =
        FileUrl(size, seed, "chunk=16384&chunk_ms=32&outage_at_ms=500&outage_ms=12000", "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
    EXPECT_TRUE(SameBytes(run.target, source));
    EXPECT_TRUE(ServedAtMost(run.bodyBytes, size, 1.05));
    EXPECT_GE(run.took, 12000ms);
    // The pause between probes grows to 4 s: back within about that.
    EXPECT_TRUE(TookAtMost(run.took, 21000ms));
    EXPECT_NE(Log().find("waits, failures=[1]"), std::string::npos);
}

// An outage longer than the job waits ends the attempt with the receive
// result; the partial file and its table stay, and the next attempts resume
// from them once the server is back.
TEST_F(FileJob, LongerOutageEndsTheAttemptAndTheNextResumes) {
    const int64_t size = 6 * MiB;
    const uint64_t seed = 26;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url =
        FileUrl(size, seed, "chunk=16384&chunk_ms=32&outage_at_ms=300&outage_ms=7000", "f.bin", &tag);
    CMultiDownloader job;
    job.SetRefetchTiming({100ms, 500ms, 2500ms});
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    const std::vector<int32_t> results = run.AttemptResults();
    ASSERT_GE(results.size(), 2u);
    EXPECT_LE(results.size(), 5u);
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i], kResultReceiveFailed) << "attempt " << i;
    EXPECT_EQ(results.back(), kResultSuccess);
    // The bytes that came before the outage were kept, not fetched again.
    EXPECT_TRUE(ServedAtMost(run.bodyBytes, size, 1.05));
    EXPECT_GE(run.took, 7000ms);
    EXPECT_TRUE(TookAtMost(run.took, 20000ms));
    EXPECT_NE(Log().find("multi, resume download."), std::string::npos);
}

#ifndef _WIN32
// A server that goes away in the middle (its port refuses connections from
// then on, as a machine that is down does): each attempt waits for it as long
// as the job waits for data and then ends with the connect result, which
// the task ends with too; the partial file keeps what came.
TEST_F(FileJob, ServerThatGoesAwayEndsWithTheConnectResult) {
    const int64_t size = 8 * MiB;
    const uint64_t seed = 33;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    standin::Server own;  // natively the stand-in runs in the test's process
    standin::AddDownloadRoutes(own);
    const int port = own.Listen("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/files/f.bin?size=" + std::to_string(size) +
                            "&seed=" + std::to_string(seed) + "&chunk=16384&chunk_ms=32";
    ScratchDir dir;
    Recorder seen;
    CMultiDownloader job;
    job.SetObserver(&seen);
    job.SetRetryPause(0ms);
    job.SetRefetchTiming({10ms, 50ms, 300ms});
    ASSERT_TRUE(job.Start(14, url, Folder(dir)));
    const auto deadline = Clock::now() + 30s;
    while (job.GetDownloaded() < 1 * MiB && Clock::now() < deadline && !seen.WaitForType(kNotifyFinished, 5ms)) {
    }
    own.Stop();
    EXPECT_EQ(RunToEnd(job, seen, 60s), kResultConnectFailed);
    job.SetObserver(nullptr);
    std::vector<int32_t> results;
    for (const Seen& ended : OfType(seen.All(), kNotifyAttemptEnded)) results.push_back(ended.value2);
    EXPECT_EQ(results, std::vector<int32_t>(static_cast<size_t>(CMultiDownloader::kMaxAttempts), kResultConnectFailed));
    EXPECT_TRUE(PartialHoldsOnlyTheSources(job.GetTempFilePath(), source));
}
#endif

// A file republished with another size while it downloads: the replies for
// the new file are refused before a byte of them is written, the attempt
// ends and its partial file goes; there is never a result 0 with bytes of
// both. The next attempt asks for the size again and fetches the new file.
TEST_F(FileJob, RepublishedFileIsNeverMixed) {
    const int64_t size = 4 * MiB, newSize = 4 * MiB + 12345;
    const uint64_t seed = 27;
    const std::string fresh = DownloadPattern(seed + 1, 0, static_cast<size_t>(newSize));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(
        size, seed, "chunk=65536&chunk_ms=20&resize_after=12&resize_to=" + std::to_string(newSize), "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), "", tag);
    EXPECT_EQ(run.AttemptResults(), (std::vector<int32_t>{kResultPartialFile, kResultSuccess}));
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, fresh));
    EXPECT_EQ(job.GetTotalSize(), newSize);
    const auto sizes = OfType(run.seen, kNotifyFileSize);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].number, size);
    EXPECT_EQ(sizes[1].number, newSize);
    EXPECT_FALSE(run.partialExists);
    EXPECT_NE(Log().find("no longer [4194304] bytes"), std::string::npos);
    // Some of the old file and the first pieces of the refused replies, then
    // the new file once.
    EXPECT_TRUE(ServedAtMost(run.bodyBytes, size + newSize, 1.0));
}

// A run that ended while it verified the file (the table already cut) left a
// partial file exactly as long as the file: with a listed MD5 that matches,
// it is moved into place without a request; otherwise it is fetched anew.
TEST_F(FileJob, CompletePartialFileWithoutTableIsPlaced) {
    const int64_t size = 3 * MiB;
    const std::string source = DownloadPattern(28, 0, static_cast<size_t>(size));
    std::string other = source;
    other[size / 2] ^= 0x20;
    const struct {
        const char* what;
        const std::string* partial;
        bool listMd5;
        bool fetched;
    } cases[] = {
        {"the file's bytes, the MD5 listed", &source, true, false},
        {"the file's bytes, no MD5 list", &source, false, true},
        {"one byte other, the MD5 listed", &other, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.bin.~P2S", *c.partial));
        server.Reset();
        std::string tag;
        const std::string url = FileUrl(size, 28, "", "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), c.listMd5 ? Md5Hex(source) : "", tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_FALSE(run.partialExists);
        EXPECT_EQ(run.gets.empty(), !c.fetched) << run.gets.size() << " GET requests";
        EXPECT_EQ(run.Attempts(), c.fetched ? 1 : 0);
        if (!c.fetched) {
            EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
            EXPECT_TRUE(SentOnly(run.bodyBytes, 0));
        }
    }
}

// A long attempt on a server that drops every connection after 16 KiB: each
// ended transfer is joined and freed when it is handled, so the job holds
// about one transfer per connection however many it started.
TEST_F(FileJob, TransfersAreFreedAsTheyEnd) {
    const int64_t size = 3 * MiB;
    const std::string source = DownloadPattern(29, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 29, "drop_after=16384", "f.bin", &tag);
    Recorder seen;
    CMultiDownloader job;
    job.SetObserver(&seen);
    job.SetRetryPause(0ms);
    size_t most = 0;
    ASSERT_TRUE(job.Start(10, url, Folder(dir)));
    while (!seen.WaitForType(kNotifyFinished, 1ms)) most = std::max(most, job.GetHeldTransferCount());
    EXPECT_EQ(RunToEnd(job, seen), kResultSuccess);
    job.SetObserver(nullptr);
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir.Path() + L"f.bin"), source));
    const size_t gets = Requests(tag, "GET").size();
    const auto settings = OfType(seen.All(), kNotifyDownloadSettings);
    ASSERT_FALSE(settings.empty());
    const size_t connections = static_cast<size_t>(settings.front().value1);
    EXPECT_GE(gets, static_cast<size_t>(size / 16384));
    EXPECT_LE(most, 2 * connections) << "of " << gets << " transfers";
    EXPECT_GT(most, 0u);
    EXPECT_EQ(job.GetHeldTransferCount(), 0u);
}

// A cache table claims only bytes that reached the disk before it: the
// data is flushed first, at the 30 MiB checkpoints and at the cancel.
TEST_F(FileJobConcurrent, CacheTableFollowsTheFlushOfItsData) {
    const int64_t size = 40 * MiB;
    const uint64_t seed = 30;
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, seed, "chunk=65536&chunk_ms=10", "f.bin", &tag);
    std::mutex lock;
    std::vector<ByteRange> written, flushed;  // of the data, merged
    std::vector<std::string> problems;
    int tables = 0, flushes = 0;
    Recorder seen;
    {
        HookedJob job;
        job.memory = 24 * MiB;  // buffers of 1 MiB: data reaches the file while the ranges run
        job.afterWrite = [&](int64_t offset, int64_t length) {
            if (offset >= size) return;
            std::lock_guard<std::mutex> guard(lock);
            written.push_back({offset, offset + length - 1});
            written = MergeRanges(written);
        };
        job.beforeFlush = [&] {
            std::lock_guard<std::mutex> guard(lock);
            flushed = written;  // every write so far is covered by the flush that follows
            ++flushes;
        };
        job.onTable = [&](const std::vector<ByteRange>& pending) {
            std::lock_guard<std::mutex> guard(lock);
            ++tables;
            std::vector<ByteRange> known = flushed;
            known.insert(known.end(), pending.begin(), pending.end());
            if (!CoversWholeFile(known, size)) {
                const std::vector<ByteRange> claimed = Uncovered(known, size);
                problems.push_back("table " + std::to_string(tables) + " claims bytes " +
                                   std::to_string(claimed.front().start) + "~" + std::to_string(claimed.front().end) +
                                   " that were not flushed");
            }
        };
        job.SetObserver(&seen);
        job.SetRetryPause(0ms);
        ASSERT_TRUE(job.Start(11, url, Folder(dir)));
        const auto deadline = Clock::now() + 120s;
        while (job.GetDownloaded() < 34 * MiB && Clock::now() < deadline && !seen.WaitForType(kNotifyFinished, 5ms)) {
        }
        job.Cancel();
        EXPECT_EQ(RunToEnd(job, seen), kResultCancelled);
        job.SetObserver(nullptr);
    }
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_GE(tables, 2);  // the checkpoint's and the cancel's
    EXPECT_GE(flushes, tables);
    for (const std::string& p : problems) ADD_FAILURE() << p;
}

// A job whose download thread the system does not give says so: a finished
// notification with its result, and no request.
TEST_F(FileJob, JobWithoutAThreadReportsItsFailure) {
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(1000, 31, "", "f.bin", &tag);
    Recorder seen;
    HookedJob job;
    job.noThread = true;
    job.SetObserver(&seen);
    EXPECT_FALSE(job.Start(12, url, Folder(dir)));
    job.Wait();
    EXPECT_EQ(job.GetResult(), kResultNotStarted);
    const std::vector<Seen> all = seen.All();
    ASSERT_EQ(all.size(), 1u) << TypesText(all);
    EXPECT_EQ(all[0].type, kNotifyFinished);
    EXPECT_EQ(all[0].number, kResultNotStarted);
    EXPECT_TRUE(Requests(tag, "GET").empty());
    job.SetObserver(nullptr);
}

// A full disk ends the job with its own code, whatever else the attempt
// saw; nothing along the way says the download succeeded.
TEST_F(FileJob, FullDiskEndsWithTheDiskSpaceResult) {
    ASSERT_TRUE(sys::IsDiskFullError(kDiskFull));
    ASSERT_TRUE(sys::IsDiskFullError(kHandleDiskFull));
    const int64_t size = 1 * MiB;
    const std::string source = DownloadPattern(11, 0, static_cast<size_t>(size));
    const struct {
        const char* what;
        int64_t room;  // bytes written before the disk is full
        int error;
    } cases[] = {
        {"full from the first write", 0, kDiskFull},
        {"room for all but the last byte", size - 1, kHandleDiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(size, 11, "", "f.bin", &tag);
        int64_t written = 0;  // under the job's file mutex
        HookedJob job;
        job.fault = [&](int64_t, int64_t length) {
            if (written + length > c.room) return Fault{true, c.error, false};
            written += length;
            return Fault{};
        };
        const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        EXPECT_EQ(run.result, kResultDiskSpace);
        EXPECT_EQ(run.AttemptResults(),
                  std::vector<int32_t>(static_cast<size_t>(CMultiDownloader::kMaxAttempts), kResultDiskSpace));
        EXPECT_TRUE(OfType(run.seen, kNotifyMd5Matched).empty());
        const auto finished = OfType(run.seen, kNotifyFinished);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].number, kResultDiskSpace);
        EXPECT_FALSE(run.targetExists);
        // Kept for when there is room again, claiming nothing it lacks.
        if (run.partialExists) {
            EXPECT_TRUE(PartialHoldsOnlyTheSources(run.partial, source));
        }
    }
}

// A write that fails for another reason, after leaving other bytes where it
// was going: the range is fetched again from its last good byte.
TEST_F(FileJob, FailedWritesAreFetchedAgain) {
    ASSERT_FALSE(sys::IsDiskFullError(kOtherWriteError));
    const int64_t size = 1536 * 1024;
    const std::string source = DownloadPattern(12, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 12, "", "f.bin", &tag);
    const std::set<int> failing = {1, 4, 9};
    int calls = 0;  // under the job's file mutex
    HookedJob job;
    job.fault = [&](int64_t offset, int64_t) {
        if (offset >= size || failing.count(calls++) == 0) return Fault{};
        return Fault{true, kOtherWriteError, true};
    };
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    EXPECT_EQ(run.Attempts(), 1);
    EXPECT_EQ(static_cast<int32_t>(run.gets.size()), run.Connections() + static_cast<int32_t>(failing.size()));
    EXPECT_NE(Log().find("write file data failed"), std::string::npos);
}

// Writes that keep failing (a disk that gives an I/O error, not a full one)
// end each attempt with the partial-file result, as a full disk does: the
// ranges are not fetched again and again for bytes that never reach the
// file (the attempt would otherwise go on as long as bytes keep coming).
TEST_F(FileJob, WritesThatKeepFailingEndEachAttempt) {
    const int64_t size = 2 * MiB;
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 32, "", "f.bin", &tag);
    HookedJob job;
    job.fault = [](int64_t offset, int64_t) { return offset < size ? Fault{true, kOtherWriteError, false} : Fault{}; };
    const Outcome run = RunJob(job, url, dir.Path(), "", tag);
    EXPECT_EQ(run.result, kResultPartialFile);
    EXPECT_EQ(run.AttemptResults(),
              std::vector<int32_t>(static_cast<size_t>(CMultiDownloader::kMaxAttempts), kResultPartialFile));
    // Each attempt asks for its ranges and hardly more.
    EXPECT_LE(run.gets.size(), static_cast<size_t>(CMultiDownloader::kMaxAttempts * 2 * run.Connections()));
    EXPECT_FALSE(run.targetExists);
    EXPECT_NE(Log().find("writes in a row failed"), std::string::npos);
}

// Each cache table (every 30 MiB and at the cancel) leaves the source's
// bytes everywhere outside its pending ranges, while writes fail here and
// there; a later job completes the file from the last one.
TEST_F(FileJobConcurrent, EveryCacheTableLeavesOnlyTheSourcesBytesOutsideItsRanges) {
    const int64_t size = 72 * MiB;
    const uint64_t seed = 13;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    // About 16 MB/s over 24 connections: the cancel lands after two
    // checkpoints and before the end.
    const std::string url = FileUrl(size, seed, "chunk=32768&chunk_ms=50", "big.bin", &tag);

    std::mutex lock;
    std::vector<std::string> problems;
    std::vector<ByteRange> lastTable;
    std::atomic<int> tables{0}, failedWrites{0};
    int dataWrites = 0;  // under the job's file mutex
    Recorder seen;
    {
        HookedJob job;
        job.memory = 24 * MiB;  // buffers of 1 MiB: bytes reach the disk while the ranges run
        job.fault = [&](int64_t offset, int64_t) {
            if (offset >= size || dataWrites++ % 11 != 5) return Fault{};
            ++failedWrites;
            return Fault{true, kOtherWriteError, true};
        };
        job.onTable = [&](const std::vector<ByteRange>& pending) {
            const std::wstring partial = job.GetTempFilePath();
            const testing::AssertionResult good = GoodOutside(ReadFileBytes(partial), source, pending);
            std::map<int64_t, int64_t> onDisk;
            const bool read = CMultiDownloader::ReadCacheInfo(partial, size, &onDisk);
            std::lock_guard<std::mutex> guard(lock);
            if (!good) problems.push_back("table " + std::to_string(tables.load()) + ": " + good.message());
            if (!read || onDisk != AsMap(pending)) problems.push_back("the table on disk is not the one written");
            lastTable = pending;
            ++tables;
        };
        job.SetObserver(&seen);
        job.SetRetryPause(0ms);
        ASSERT_TRUE(job.Start(5, url, Folder(dir)));
        const auto deadline = Clock::now() + 180s;
        while ((tables.load() < 2 || job.GetDownloaded() < 61 * MiB) && Clock::now() < deadline &&
               !seen.WaitForType(kNotifyFinished, 5ms)) {
        }
        const int64_t atCancel = job.GetDownloaded();
        job.Cancel();
        ASSERT_EQ(RunToEnd(job, seen), kResultCancelled)
            << "the cancel came at " << atCancel << " bytes, after " << tables.load() << " tables";
        job.SetObserver(nullptr);
    }
    EXPECT_GE(tables.load(), 3);  // two checkpoints and the cancel's
    EXPECT_GT(failedWrites.load(), 0);
    for (const std::string& p : problems) ADD_FAILURE() << p;
    std::map<int64_t, int64_t> left;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(dir.Path() + L"big.bin.~P2S", size, &left));
    EXPECT_EQ(left, AsMap(lastTable));  // the cancel's table is the last one
    EXPECT_FALSE(left.empty());

    // The same file without the pacing, into the same partial file.
    std::string plainTag;
    const std::string plain = FileUrl(size, seed, "", "big.bin", &plainTag);
    CMultiDownloader resumed;
    const Outcome run = RunJob(resumed, plain, dir.Path(), "", plainTag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    EXPECT_FALSE(run.partialExists);
}

// A cancel while the transfers run ends the job at once and leaves the
// partial file with the unfinished rest of each range in its table.
TEST_F(FileJobConcurrent, CancelWhileTransfersRunLeavesTheirRestsInTheTable) {
    const int64_t size = 6 * MiB;
    const std::string source = DownloadPattern(14, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 14, "chunk=4096&chunk_ms=20", "f.bin", &tag);
    Recorder seen;
    CMultiDownloader job;
    job.SetObserver(&seen);
    job.SetRetryPause(0ms);
    std::atomic<bool> done{false};
    std::thread reader([&] {  // what a UI asks meanwhile
        while (!done) {
            EXPECT_LE(job.GetDownloaded(), size);
            (void)job.GetTotalSize();
            (void)job.GetAttempt();
            (void)job.GetAttemptStart();
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(job.Start(6, url, Folder(dir)));
    const auto deadline = Clock::now() + 60s;
    while (job.GetDownloaded() < 1 * MiB && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    const auto cancelled = Clock::now();
    job.Cancel();
    EXPECT_EQ(RunToEnd(job, seen), kResultCancelled);
    const auto took = Clock::now() - cancelled;
    done = true;
    reader.join();
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    const std::vector<Seen> all = seen.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].type, kNotifyAttemptEnded);
    EXPECT_EQ(all[all.size() - 2].value2, kResultCancelled);
    EXPECT_EQ(all.back().type, kNotifyFinished);
    EXPECT_EQ(all.back().number, kResultCancelled);
    EXPECT_FALSE(sys::PathExists(job.GetTargetPath()));

    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(job.GetTempFilePath(), size, &pending));
    ASSERT_FALSE(pending.empty());
    EXPECT_LT(Bytes(AsRanges(pending)), size);
    EXPECT_TRUE(GoodOutside(ReadFileBytes(job.GetTempFilePath()), source, AsRanges(pending)));
    // Each pending range is the rest of a range the job asked for.
    const std::vector<SeenRequest> gets = Requests(tag, "GET");
    for (const auto& p : pending) {
        const bool restOfAsked = std::any_of(gets.begin(), gets.end(), [&](const SeenRequest& r) {
            const ByteRange asked = RangeOf(r);
            return asked.end == p.second && asked.start <= p.first;
        });
        EXPECT_TRUE(restOfAsked) << p.first << "~" << p.second;
    }
}

// A cancel while the job waits (for the host's lookup and probe, for its
// own size probe, in the pause after a failed attempt) ends it with 13 at
// once.
TEST_F(FileJob, CancelInEachWaitingPhase) {
    const struct {
        const char* what;
        const char* faults;
        bool hostKnown;       // the host's addresses are cached, not its size: the job probes itself
        int32_t cancelAfter;  // the notification the cancel follows
        std::chrono::milliseconds pause;
        int attempts;
        const char* logLine;  // after the notification, the cancel waits for this line too
        int64_t size;
    } cases[] = {
        {"the host's lookup and probe", "delay_ms=30000", false, kNotifyTaskStarted, 0ms, 0, nullptr, 100000},
        {"the job's own size probe", "delay_ms=30000", true, kNotifyFileName, 0ms, 0, nullptr, 100000},
        {"the pause after a failed attempt", "shift=1", false, kNotifyAttemptEnded, 5000ms, 1, nullptr, 100000},
        // The server is down for longer than the test: the ranges wait
        // between failed probes, and the attempt would end only after 30 s
        // without a byte.
        {"ranges waiting out an outage", "chunk=16384&chunk_ms=32&outage_at_ms=300&outage_ms=60000", false,
         kNotifyProgress, 0ms, 1, "waits, failures=[", 6 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostCache::Instance().Clear();
        if (c.hostKnown) {
            ASSERT_TRUE(HostCache::Instance().QueryHost(L"127.0.0.1"));
        }
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(c.size, 15, c.faults, "f.bin", &tag);
        Recorder seen;
        CMultiDownloader job;
        job.SetObserver(&seen);
        job.SetRetryPause(c.pause);
        ASSERT_TRUE(job.Start(7, url, Folder(dir)));
        ASSERT_TRUE(seen.WaitForType(c.cancelAfter, 30s));
        if (c.logLine != nullptr) {
            const auto deadline = Clock::now() + 30s;
            while (Log().find(c.logLine) == std::string::npos && Clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_NE(Log().find(c.logLine), std::string::npos);
        }
        std::this_thread::sleep_for(200ms);
        const auto cancelled = Clock::now();
        job.Cancel();
        EXPECT_EQ(RunToEnd(job, seen), kResultCancelled);
        const auto took = Clock::now() - cancelled;
        EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        const std::vector<Seen> all = seen.All();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().type, kNotifyFinished);
        EXPECT_EQ(all.back().number, kResultCancelled);
        EXPECT_EQ(OfType(all, kNotifyAttemptStarted).size(), static_cast<size_t>(c.attempts));
        if (c.attempts == 0) {
            EXPECT_TRUE(Requests(tag, "GET").empty());
        }
        EXPECT_FALSE(sys::PathExists(job.GetTargetPath()));
    }
}

// A stop (notifications off, then a cancel) while the download thread is
// inside a notification: nothing is sent after it.
TEST_F(FileJobConcurrent, StopSendsNothingAfterwards) {
    const struct {
        const char* what;
        const char* faults;
        std::chrono::milliseconds pause;
        std::function<bool(const Seen&)> stopAt;
    } cases[] = {
        {"while the transfers run", "chunk=4096&chunk_ms=20", 0ms,
         [](const Seen& s) { return s.type == kNotifyProgress && s.progress.downloaded > 0; }},
        {"before the pause after a failed attempt", "shift=1", 5000ms,
         [](const Seen& s) { return s.type == kNotifyAttemptEnded; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(6 * MiB, 16, c.faults, "f.bin", &tag);
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false;
        Recorder seen;
        seen.onEach = [&](const Seen& s) {
            std::unique_lock<std::mutex> guard(lock);
            if (held || !c.stopAt(s)) return;
            held = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        };
        CMultiDownloader job;
        job.SetObserver(&seen);
        job.SetRetryPause(c.pause);
        ASSERT_TRUE(job.Start(8, url, Folder(dir)));
        size_t before = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            const bool reached = changed.wait_for(guard, 60s, [&] { return held; });
            before = seen.Count();
            job.SetNotify(false);
            job.Cancel();
            released = true;
            changed.notify_all();
            ASSERT_TRUE(reached);
        }
        const auto stopped = Clock::now();
        job.Wait();
        EXPECT_LT(Clock::now() - stopped, 5s);
        EXPECT_EQ(job.GetResult(), kResultCancelled);
        EXPECT_EQ(seen.Count(), before) << TypesText(seen.All());
        job.SetObserver(nullptr);
    }
}

// A new job on the URL and folder of a cancelled one asks only for the
// pending ranges, counts the bytes on disk from its first progress on, and
// completes the file.
TEST_F(FileJob, SecondJobResumesFromTheCacheTable) {
    const int64_t size = 6 * MiB;
    const std::string source = DownloadPattern(17, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 17, "chunk=4096&chunk_ms=20", "f.bin", &tag);
    {
        Recorder seen;
        CMultiDownloader first;
        first.SetObserver(&seen);
        ASSERT_TRUE(first.Start(9, url, Folder(dir)));
        const auto deadline = Clock::now() + 60s;
        while (first.GetDownloaded() < 2 * MiB && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
        first.Cancel();
        ASSERT_EQ(RunToEnd(first, seen), kResultCancelled);
    }
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(dir.Path() + L"f.bin.~P2S", size, &pending));
    ASSERT_FALSE(pending.empty());
    const int64_t left = Bytes(AsRanges(pending));
    const int64_t cached = size - left;
    ASSERT_GT(cached, 0);

    server.Reset();
    CMultiDownloader second;
    const Outcome run = RunJob(second, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    EXPECT_FALSE(run.partialExists);
    std::map<int64_t, int64_t> asked;
    for (const SeenRequest& r : run.gets) {
        const ByteRange range = RangeOf(r);
        EXPECT_EQ(asked.count(range.start), 0u) << "asked twice from " << range.start;
        asked[range.start] = range.end;
    }
    EXPECT_EQ(asked, pending);
    const auto progress = OfType(run.seen, kNotifyProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front().progress.downloaded, cached);
    EXPECT_LE(progress.front().progress.downloaded, size);
}

// A cancel while the ranges are still being planned: the ranges that never
// got a transfer stay pending in the table, so a resume without an MD5 list
// to catch a hole still ends with the source's bytes.
TEST_F(FileJobConcurrent, CancelWhilePlanningLeavesTheUnplannedRangesPending) {
    const int64_t size = 6 * MiB;
    const std::string source = DownloadPattern(23, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 23, "", "p.bin", &tag);
    {
        Recorder seen;
        CMultiDownloader first;
        int started = 0;
        seen.onEach = [&](const Seen& s) {
            if (s.type == kNotifyTransferStarted && ++started == 3) first.Cancel();
        };
        first.SetObserver(&seen);
        ASSERT_TRUE(first.Start(4, url, Folder(dir)));
        ASSERT_EQ(RunToEnd(first, seen), kResultCancelled);
        first.SetObserver(nullptr);
    }
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(dir.Path() + L"p.bin.~P2S", size, &pending));
    EXPECT_TRUE(GoodOutside(ReadFileBytes(dir.Path() + L"p.bin.~P2S"), source, AsRanges(pending)));
    EXPECT_GT(Bytes(AsRanges(pending)), size / 2);  // 21 of the 24 ranges never started

    server.Reset();
    CMultiDownloader second;
    const Outcome run = RunJob(second, url, dir.Path(), "", tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
}

// Ranges refused, then the one piece cut short: with no MD5 list to catch
// it, only the missing bytes tell, and they mean no success and no file.
TEST_F(FileJob, ALostRangeNeverCountsAsSuccess) {
    const int64_t size = 1 * MiB;
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 18, "ignore_range=1&drop_after=300000", "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), "", tag);
    EXPECT_NE(run.result, kResultSuccess);
    EXPECT_EQ(run.Attempts(), CMultiDownloader::kMaxAttempts);
    for (int32_t result : run.AttemptResults()) EXPECT_NE(result, kResultSuccess);
    EXPECT_FALSE(run.targetExists);
    if (run.partialExists) {
        EXPECT_TRUE(PartialHoldsOnlyTheSources(run.partial, DownloadPattern(18, 0, size)));
    }
    const auto finished = OfType(run.seen, kNotifyFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].number, run.result);
    // The one-piece fetches did start (and ended early).
    EXPECT_TRUE(std::any_of(run.gets.begin(), run.gets.end(),
                            [](const SeenRequest& r) { return r.HeaderValue("Range") == "bytes=0-"; }));
}

// A verified download that cannot be moved into place (a folder is in the
// way) stays as the partial file, complete; the later attempts only retry
// the move.
TEST_F(FileJob, FailedMoveKeepsTheVerifiedDownload) {
    const int64_t size = 1 * MiB;
    const std::string source = DownloadPattern(19, 0, static_cast<size_t>(size));
    ScratchDir dir;
    ASSERT_TRUE(sys::MakeFolder(dir.Path() + L"f.bin"));
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.bin\\inside.txt", "in the way"));
    std::string tag;
    const std::string url = FileUrl(size, 19, "", "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_NE(run.result, kResultSuccess);
    EXPECT_EQ(run.result, kResultPartialFile);
    ASSERT_TRUE(run.partialExists);
    EXPECT_TRUE(SameBytes(ReadFileBytes(job.GetTempFilePath()), source));  // the table cut off too
    EXPECT_EQ(ReadFileBytes(dir.Path() + L"f.bin\\inside.txt"), "in the way");
    // One download, verified once.
    EXPECT_TRUE(SentOnly(run.bodyBytes, size));
    EXPECT_EQ(static_cast<int32_t>(run.gets.size()), run.Connections());
    EXPECT_EQ(OfType(run.seen, kNotifyMd5Matched).size(), 1u);
    EXPECT_EQ(run.AttemptResults(),
              std::vector<int32_t>(static_cast<size_t>(CMultiDownloader::kMaxAttempts), kResultPartialFile));
    const auto moves = OfType(run.seen, kNotifyPackageOperationFailed);
    EXPECT_EQ(moves.size(), static_cast<size_t>(CMultiDownloader::kMaxAttempts));
    for (const Seen& m : moves) EXPECT_EQ(m.value1, 2);
}

std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<sys::FolderEntry> entries;
    sys::ListFolder(folder, &entries);
    std::vector<std::wstring> names;
    for (const sys::FolderEntry& e : entries) {
        if (e.name != L"." && e.name != L"..") names.push_back(e.name);
    }
    return names;
}

// The URL's last segment becomes a name inside the folder, whatever it
// holds; without one the job fails and creates nothing.
TEST_F(FileJob, FileNamesStayInsideTheFolder) {
    const int64_t size = 20000;
    const std::string source = DownloadPattern(20, 0, static_cast<size_t>(size));
    const struct {
        const char* segment;
        const wchar_t* name;  // empty: no name
    } cases[] = {
        {"a:b.bin", L"a_b.bin"},
        {"..\\..\\up.bin", L".._.._up.bin"},
        {"%2e%2e", L"%2e%2e"},  // percent signs are literal
        {"50%25.bin", L"50%25.bin"},
        {"", L""},
        {"..", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        ScratchDir root;
        // Two levels down: a name that climbed out would still land in the scratch folder.
        const std::wstring folder = root.Path() + L"a\\in\\";
        ASSERT_TRUE(CreateFolderChain(folder));
        std::string tag;
        const std::string url = FileUrl(size, 20, "", c.segment, &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, folder, "", tag);
        EXPECT_EQ(Entries(root.Path()), std::vector<std::wstring>{L"a"});
        EXPECT_EQ(Entries(root.Path() + L"a\\"), std::vector<std::wstring>{L"in"});
        if (*c.name == 0) {
            EXPECT_NE(run.result, kResultSuccess);
            EXPECT_TRUE(Entries(folder).empty());
            EXPECT_TRUE(run.gets.empty());
            continue;
        }
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_EQ(Entries(folder), std::vector<std::wstring>{c.name});
        EXPECT_TRUE(SameBytes(ReadFileBytes(folder + c.name), source));
    }
}

// A server that answers every request with 503: ten attempts, each asking
// a bounded number of times, and the fifth looks the host up anew, once.
TEST_F(FileJob, FailingServerGetsTenAttemptsAndAFreshLookupAtTheFifth) {
    const int64_t size = 65536;
    ScriptedHost host("refresh.test", {"127.0.0.1"}, size);  // the probe tells the size, the server only 503
    ScratchDir dir;
    std::string tag;
    const std::string url = HostUrl("refresh.test", Target(size, 21, "status=503", "f.bin", &tag));
    Outcome run;
    {
        CMultiDownloader job;
        job.SetRefetchTiming({10ms, 40ms, 400ms});
        run = RunJob(job, url, dir.Path(), "", tag);
    }
    EXPECT_NE(run.result, kResultSuccess);
    EXPECT_EQ(run.Attempts(), CMultiDownloader::kMaxAttempts);
    for (int32_t result : run.AttemptResults()) EXPECT_NE(result, kResultSuccess);
    EXPECT_FALSE(run.targetExists);
    // The partial file stays for a later run, claiming no byte as data: its
    // table holds every range as it was planned, one pair per transfer.
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(run.partial, size, &pending));
    EXPECT_EQ(pending, AsMap(PlanEqualRanges(size, run.Connections())));
    EXPECT_FALSE(run.gets.empty());
    EXPECT_LE(run.gets.size(), static_cast<size_t>(CMultiDownloader::kMaxAttempts * kMaxConnections));
    for (const SeenRequest& r : run.gets) EXPECT_EQ(r.HeaderValue("Host").rfind("refresh.test:", 0), 0u);

    EXPECT_EQ(host.Lookups(), 2);
    const std::string types = TypesText(run.seen);
    SCOPED_TRACE(types);
    const auto refreshes = OfType(run.seen, kNotifyDnsCacheCleared);
    ASSERT_EQ(refreshes.size(), 1u);
    // Between the end of attempt 4 and the start of attempt 5, followed by
    // the addresses found.
    size_t at = 0;
    while (at < run.seen.size() && run.seen[at].type != kNotifyDnsCacheCleared) ++at;
    ASSERT_GE(at, 1u);
    ASSERT_LT(at + 1, run.seen.size());
    EXPECT_EQ(run.seen[at - 1].type, kNotifyAttemptEnded);
    EXPECT_EQ(run.seen[at - 1].value1, 4);
    EXPECT_EQ(refreshes[0].number, run.seen[at - 1].value2);  // the result the refresh followed
    EXPECT_EQ(run.seen[at + 1].type, kNotifyHostAddresses);
    EXPECT_EQ(run.seen[at + 1].text, "refresh.test:127.0.0.1");
    size_t next = at + 1;
    while (next < run.seen.size() && run.seen[next].type != kNotifyAttemptStarted) ++next;
    ASSERT_LT(next, run.seen.size());
    EXPECT_EQ(run.seen[next].number, 5);
}

// The transfers an attempt started before it began (notification 4 between
// the settings and the attempt's start), of the first attempt.
int PlannedTransfers(const std::vector<Seen>& seen) {
    int count = 0;
    bool planning = false;
    for (const Seen& s : seen) {
        if (s.type == kNotifyDownloadSettings) planning = true;
        if (s.type == kNotifyAttemptStarted) break;
        if (planning && s.type == kNotifyTransferStarted) ++count;
    }
    return count;
}

// A small file: the end of its last transfer wakes the job, which verifies
// and places the file at once. No wait between two scans happens once the
// job holds no transfer, none runs its whole interval once the last byte is
// in, and the last progress (the whole file) is followed by the digest, its
// match, the attempt's end and the finish.
TEST_F(FileJob, SmallFileIsPlacedRightAfterItsLastByte) {
    const int64_t size = 256 * 1024;
    const std::string source = DownloadPattern(40, 0, static_cast<size_t>(size));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(size, 40, "", "f.bin", &tag);
    struct Wait {
        bool timedOut;
        size_t held;
        int64_t downloaded;
    };
    std::vector<Wait> waits;  // the download thread's alone until the job ends
    HookedJob job;
    job.onPollWaited = [&](bool timedOut) {
        waits.push_back({timedOut, job.GetHeldTransferCount(), job.GetDownloaded()});
    };
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    ASSERT_FALSE(waits.empty());
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i) + " of " + std::to_string(waits.size()));
        EXPECT_GT(waits[i].held, 0u) << "a wait with no transfer left";
        EXPECT_FALSE(waits[i].timedOut && waits[i].downloaded == size) << "a whole poll interval after the last byte";
    }
    EXPECT_TRUE(EndsWithTypes(
        run.seen, {kNotifyProgress, kNotifyFileMd5, kNotifyMd5Matched, kNotifyAttemptEnded, kNotifyFinished}));
    const auto progress = OfType(run.seen, kNotifyProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().progress.downloaded, size);
}

// The last range that waits is refused again, then served: the attempt
// polls on while its probe runs, and ends with the file, not with "the
// download is incomplete" while the probe is being served.
TEST_F(FileJob, AttemptWaitsForTheProbeThatTakesTheLastRange) {
    const struct {
        const char* what;
        const char* faults;
        uint64_t memory;  // 0: the machine's; 1 MiB: one connection
        int64_t size;
        size_t gets;  // 0: not counted
    } cases[] = {
        {"one connection, its first two GETs refused", "fail_get=1,2", 1 * MiB, 256 * 1024, 3},
        {"one connection, its first two GETs refused without a body", "fail_get=1,2&fail_body=0", 1 * MiB, 256 * 1024,
         3},
        {"a server that serves one GET at a time", "max_conn=1&chunk=65536&chunk_ms=5", 0, 2 * MiB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.Reset();
        const std::string source = DownloadPattern(41, 0, static_cast<size_t>(c.size));
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(c.size, 41, c.faults, "f.bin", &tag);
        HookedJob job;
        job.memory = c.memory;
        const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
        EXPECT_TRUE(SameBytes(run.target, source));
        if (c.gets != 0) {
            EXPECT_EQ(run.gets.size(), c.gets);
        }
        EXPECT_EQ(Log().find("download incomplete"), std::string::npos);
    }
}

// A run killed soon after its first checkpoint leaves the table of that
// checkpoint, written while the transfers' bytes still sat in their
// buffers: one pair per transfer, so the next run resumes over every
// connection, not over one.
TEST_F(FileJob, TableOfAnEarlyCheckpointResumesOverEveryConnection) {
    const int64_t size = 64 * MiB;
    const uint64_t seed = 42;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    ScratchDir dir, killed;
    std::string tag;
    // About 3 MB/s per connection: the first checkpoint (30 MiB) comes when
    // each range has about half of its bytes.
    const std::string url = FileUrl(size, seed, "chunk=65536&chunk_ms=20", "f.bin", &tag);
    std::mutex lock;
    std::condition_variable copied;
    bool snapshot = false;
    std::vector<ByteRange> table;
    Recorder seen;
    {
        HookedJob job;
        job.onTable = [&](const std::vector<ByteRange>& pending) {
            std::lock_guard<std::mutex> guard(lock);
            if (snapshot) return;
            // What a process killed right now leaves on disk.
            WriteFileBytes(killed.Path() + L"f.bin.~P2S", ReadFileBytes(job.GetTempFilePath()));
            table = pending;
            snapshot = true;
            copied.notify_all();
        };
        job.SetObserver(&seen);
        ASSERT_TRUE(job.Start(20, url, Folder(dir)));
        {
            std::unique_lock<std::mutex> guard(lock);
            copied.wait_for(guard, 120s, [&] { return snapshot; });
        }
        job.Cancel();
        RunToEnd(job, seen);
        job.SetObserver(nullptr);
    }
    ASSERT_TRUE(snapshot);
    const int32_t connections = OfType(seen.All(), kNotifyDownloadSettings).front().value1;
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(killed.Path() + L"f.bin.~P2S", size, &pending));
    EXPECT_EQ(pending, AsMap(table));
    EXPECT_EQ(static_cast<int32_t>(pending.size()), connections) << "one pair per transfer";

    server.Reset();
    std::string plainTag;
    const std::string plain = FileUrl(size, seed, "", "f.bin", &plainTag);
    CMultiDownloader resumed;
    const Outcome run = RunJob(resumed, plain, killed.Path(), Md5Hex(source), plainTag);
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    EXPECT_NE(Log().find("multi, resume download."), std::string::npos);
    EXPECT_EQ(PlannedTransfers(run.seen), run.Connections());
}

// A table with fewer pending ranges than connections (a run that ended
// early, by hand here) resumes on more connections: its ranges larger than
// a fresh attempt's are split as running ranges are, until every connection
// has one; only pending bytes are asked. A table of one range for the whole
// file runs as many transfers as a fresh attempt.
TEST_F(FileJob, ResumeFromFewPendingRangesRunsEveryConnection) {
    const int64_t size = 32 * MiB;
    const uint64_t seed = 43;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    const struct {
        const char* what;
        std::vector<ByteRange> pending;
        int transfers;  // 0: as many as the connections
    } cases[] = {
        {"the whole file pending", {{0, size - 1}}, 0},
        // Halved down to 16 ranges of 1 MiB, no longer than a fresh
        // attempt's 32 MiB / 24.
        {"its second half pending", {{size / 2, size - 1}}, 16},
        {"a small range and a large one", {{1000, 1999}, {size / 4, size - 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The source's bytes outside the pending ranges, zeros inside them.
        std::string partial = source;
        for (const ByteRange& r : c.pending) {
            partial.replace(static_cast<size_t>(r.start), static_cast<size_t>(r.end - r.start + 1),
                            static_cast<size_t>(r.end - r.start + 1), '\0');
        }
        ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.bin.~P2S", partial + EncodeCacheTable(c.pending)));
        server.Reset();
        std::string tag;
        const std::string url = FileUrl(size, seed, "", "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_EQ(PlannedTransfers(run.seen), c.transfers != 0 ? c.transfers : run.Connections());
        EXPECT_EQ(run.Connections(), kDefaultConnections);
        for (const SeenRequest& r : run.gets) {
            const ByteRange asked = RangeOf(r);
            EXPECT_TRUE(std::any_of(c.pending.begin(), c.pending.end(),
                                    [&](const ByteRange& p) { return asked.start >= p.start && asked.start <= p.end; }))
                << "asked from " << asked.start;
        }
    }
}

// A pool in which some nodes ignore the Range header (a 200 with the whole
// file): once the server has answered with parts, such a reply is a failed
// range of its own, fetched again (on another address where there is one);
// ranges stay on, nothing of a whole-file body is written, and the file is
// right in one attempt. A server that never takes ranges still turns range
// mode off and is fetched in one piece.
TEST_F(FileJob, PoolWhoseNodesSomeIgnoreRanges) {
    const int64_t size = 16 * MiB;
    const uint64_t seed = 44;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    const std::string pace = "chunk=65536&chunk_ms=32&";  // about 2 MB/s per connection
    const struct {
        const char* what;
        std::string faults;
        bool threeAddresses;
        bool rangesStayOn;
    } cases[] = {
        {"one 200 among the replies", "whole_get=5", false, true},
        {"every fourth ranged reply a 200", "whole_every=4", false, true},
        {"every fourth ranged reply a 200, three addresses", "whole_every=4", true, true},
        {"every ranged reply a 200", "whole_every=1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.Reset();
        ScratchDir dir;
        std::string tag;
        const std::string target = Target(size, seed, pace + c.faults, "f.bin", &tag);
        std::unique_ptr<ScriptedHost> host;
        std::string url = server.Url("http", target);
        if (c.threeAddresses) {
            host.reset(new ScriptedHost("pool.test", {"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
            url = HostUrl("pool.test", target);
        }
        std::atomic<int64_t> wrongBytes{0};
        const size_t logFrom = Log().size();
        Outcome run;
        {
            HookedJob job;
            job.onBytes = [&](int64_t offset, const char* data, int64_t length) {
                if (offset >= size) return;  // the cache table
                if (memcmp(data, source.data() + offset, static_cast<size_t>(std::min(length, size - offset))) != 0) {
                    wrongBytes += length;
                }
            };
            run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        }
        host.reset();
        const std::string log = Log().substr(logFrom);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_EQ(wrongBytes.load(), 0);
        EXPECT_FALSE(run.partialExists);
        if (c.rangesStayOn) {
            EXPECT_EQ(run.AttemptResults(), std::vector<int32_t>{kResultSuccess});
            EXPECT_EQ(log.find("ranges off"), std::string::npos);
            EXPECT_NE(log.find("range fetched again."), std::string::npos);
            for (const SeenRequest& r : run.gets) EXPECT_NE(r.HeaderValue("Range"), "bytes=0-");
            // Only the whole-file replies' first pieces come on top.
            EXPECT_TRUE(ServedAtMost(run.bodyBytes, size, 1.10));
        } else {
            EXPECT_EQ(run.AttemptResults(), (std::vector<int32_t>{kResultReceiveFailed, kResultSuccess}));
            EXPECT_NE(log.find("ranges off"), std::string::npos);
            ASSERT_FALSE(run.gets.empty());
            EXPECT_EQ(run.gets.back().HeaderValue("Range"), "bytes=0-");
        }
        if (c.threeAddresses) {
            // Each range a node answered with the whole file was asked of
            // another node as well.
            const std::string marker = "whole file for range(";
            for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
                const int64_t start = std::stoll(log.substr(at + marker.size()));
                const size_t ip = log.find("ip=[", at) + 4;
                const std::string node = log.substr(ip, log.find(']', ip) - ip);
                EXPECT_TRUE(std::any_of(
                    run.gets.begin(), run.gets.end(),
                    [&](const SeenRequest& r) { return RangeOf(r).start == start && r.localAddress != node; }))
                    << "range from " << start << " only asked of " << node;
            }
        }
    }
}

// Range mode off (a server that answers every range with the whole file)
// keeps the partial file and its table: the bytes a run left stay claimed,
// and a failed whole-file fetch only adds to them.
TEST_F(FileJob, RangesOffKeepsThePartialFileAndItsTable) {
    const int64_t size = 4 * MiB;
    const uint64_t seed = 45;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    const std::vector<ByteRange> left = {{size / 2, size - 1}};
    std::string partial = source;
    partial.replace(static_cast<size_t>(size / 2), static_cast<size_t>(size / 2), static_cast<size_t>(size / 2), '\0');
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"f.bin.~P2S", partial + EncodeCacheTable(left)));
    std::string tag;
    // The one piece is cut short every time.
    const std::string url = FileUrl(size, seed, "ignore_range=1&drop_after=300000", "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), "", tag);
    EXPECT_NE(run.result, kResultSuccess);
    EXPECT_FALSE(run.targetExists);
    ASSERT_TRUE(run.partialExists);
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(run.partial, size, &pending));
    EXPECT_TRUE(GoodOutside(ReadFileBytes(run.partial), source, AsRanges(pending)));
    // Still no more pending than the run left.
    for (const auto& p : pending) {
        EXPECT_GE(p.first, size / 2);
        EXPECT_LE(p.second, size - 1);
    }
    EXPECT_TRUE(std::any_of(run.gets.begin(), run.gets.end(),
                            [](const SeenRequest& r) { return r.HeaderValue("Range") == "bytes=0-"; }));
}

// A server whose HEAD still tells the old size while its GETs carry a new
// total: the refused reply's total is the size the next attempt plans with.
TEST_F(FileJob, SizeChangeSeenInAReplyIsPlannedWith) {
    const int64_t oldSize = 4 * MiB, newSize = 4 * MiB + 12345;
    const uint64_t seed = 46;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(newSize));
    ScratchDir dir;
    std::string tag;
    const std::string url = FileUrl(newSize, seed, "size_head=" + std::to_string(oldSize), "f.bin", &tag);
    CMultiDownloader job;
    const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
    EXPECT_EQ(run.AttemptResults(), (std::vector<int32_t>{kResultPartialFile, kResultSuccess}));
    EXPECT_EQ(run.result, kResultSuccess);
    EXPECT_TRUE(SameBytes(run.target, source));
    const auto sizes = OfType(run.seen, kNotifyFileSize);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].number, oldSize);
    EXPECT_EQ(sizes[1].number, newSize);
    EXPECT_NE(Log().find("file size changed on the server, [4194304] -> [4206649]."), std::string::npos);
}

// A node that lies about the total in its replies (one far beyond any disk,
// one short of the range it sends, none at all) ends only the attempt it
// answered: the next one plans with the size the server tells again, and the
// job gets its file.
TEST_F(FileJob, ReplyWithAnImplausibleTotalCostsOneAttempt) {
    const int64_t size = 4 * MiB;
    const uint64_t seed = 47;
    const std::string source = DownloadPattern(seed, 0, static_cast<size_t>(size));
    const struct {
        const char* what;
        int64_t total;
    } cases[] = {
        {"a total no disk holds", 100000000000000000},
        {"a total short of the range sent", 1000},
        {"a total of zero", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.Reset();
        ScratchDir dir;
        std::string tag;
        const std::string url = FileUrl(size, seed, "total_get=2,3&total=" + std::to_string(c.total), "f.bin", &tag);
        CMultiDownloader job;
        const Outcome run = RunJob(job, url, dir.Path(), Md5Hex(source), tag);
        EXPECT_EQ(run.result, kResultSuccess);
        EXPECT_TRUE(SameBytes(run.target, source));
        EXPECT_EQ(run.AttemptResults(), (std::vector<int32_t>{kResultPartialFile, kResultSuccess}));
        // The size the job plans its placed file with is the server's.
        const auto sizes = OfType(run.seen, kNotifyFileSize);
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.front().number, size);
        EXPECT_EQ(sizes.back().number, size);
    }
}

}  // namespace
