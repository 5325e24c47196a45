// The file job's arithmetic and its partial-file pieces that need no server:
// connection plans, the equal split, the split of a running range, the tuning
// decision, the cache table's bytes, file names from URLs, address picking,
// the sized partial file and the MD5 list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "downloader/multi_downloader.h"
#include "downloader/range_plan.h"
#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"

namespace {

using namespace ns_ZEB;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

constexpr uint64_t MiB = 1024 * 1024;

TEST(RangePlan, ConnectionsAndBufferFollowFreeMemory) {
    struct Case {
        uint64_t memory;
        int32_t connections, buffer;
    } cases[] = {
        {200 * MiB, 24, 5 * 1024 * 1024},
        {120 * MiB, 24, 5 * 1024 * 1024},
        {100 * MiB, 24, static_cast<int32_t>(100 * MiB / 24)},
        {24 * MiB, 24, 1024 * 1024},
        {12 * MiB, 12, 1024 * 1024},
        {MiB / 2, 1, 1024 * 1024},
        {0, 1, 1024 * 1024},
    };
    for (const Case& c : cases) {
        const ConnectionPlan plan = ChooseConnections(c.memory);
        EXPECT_EQ(plan.connections, c.connections) << c.memory;
        EXPECT_EQ(plan.bufferSize, c.buffer) << c.memory;
    }
    EXPECT_EQ(BufferFromMemory(10 * MiB), 5 * 1024 * 1024);
    EXPECT_EQ(BufferFromMemory(3 * MiB), 3 * 1024 * 1024);
    EXPECT_EQ(BufferFromMemory(MiB / 2), 512 * 1024);
}

TEST(RangePlan, EqualRangesOfSmallFiles) {
    const std::vector<ByteRange> thousand = PlanEqualRanges(1000, 24);
    ASSERT_EQ(thousand.size(), 24u);
    EXPECT_EQ(thousand[0], (ByteRange{0, 41}));
    EXPECT_EQ(thousand[1], (ByteRange{42, 83}));
    EXPECT_EQ(thousand[23], (ByteRange{966, 999}));
    for (const ByteRange& r : thousand) EXPECT_LE(r.start, r.end);

    const std::vector<ByteRange> ten = PlanEqualRanges(10, 24);
    ASSERT_EQ(ten.size(), 24u);
    for (int64_t i = 0; i < 10; ++i) EXPECT_EQ(ten[i], (ByteRange{i, i}));
    for (size_t i = 10; i < ten.size(); ++i) EXPECT_GT(ten[i].start, ten[i].end) << i;

    // Every byte exactly once, whatever the split.
    for (int64_t total : {1, 23, 24, 25, 1000, 5 * 1024 * 1024 + 7}) {
        int64_t next = 0;
        for (const ByteRange& r : PlanEqualRanges(total, 24)) {
            if (r.start > r.end) continue;
            EXPECT_EQ(r.start, next) << total;
            next = r.end + 1;
        }
        EXPECT_EQ(next, total);
    }
    EXPECT_TRUE(PlanEqualRanges(0, 24).empty());
}

TEST(RangePlan, SplitOfARunningRange) {
    ByteRange upper{0, 0};
    int64_t lowerEnd = 0;
    // Exactly 1 MiB left: kept whole; one byte more: split.
    EXPECT_FALSE(PlanSplit(0, 1024 * 1024 - 1, 0, &upper, &lowerEnd));
    EXPECT_FALSE(PlanSplit(100, 100 + 2 * 1024 * 1024 - 1, 1024 * 1024, &upper, &lowerEnd));
    EXPECT_TRUE(PlanSplit(0, 1024 * 1024, 0, &upper, &lowerEnd));

    // 3,000,001 bytes left: the new range takes 1,500,001 (end inclusive),
    // the running one keeps 1,500,000.
    const int64_t start = 1000, received = 500, end = start + received + 3000001 - 1;
    ASSERT_TRUE(PlanSplit(start, end, received, &upper, &lowerEnd));
    EXPECT_EQ(upper.end, end);
    EXPECT_EQ(upper.end - upper.start + 1, 1500001);
    EXPECT_EQ(lowerEnd + 1 - (start + received), 1500000);
    EXPECT_EQ(lowerEnd + 1, upper.start);
}

TEST(RangePlan, TuningDecision) {
    struct Case {
        int32_t counted, jobConnections;
        double share;
        int32_t change;
    } cases[] = {
        {25, 24, 0.80, 0},   // between the thresholds: one split keeps the count
        {47, 24, 0.78, 1},   // a small share: two splits add one
        {24, 24, 0.82, 0},   // a large share, but not above the job's count
        {30, 24, 0.82, -1},  // a large share above the job's count: no split
        {48, 24, 0.50, 0},   // at the cap
        {60, 24, 0.50, 0},   // counted above the cap is the cap
        {10, 24, 0.79, 0},   // the thresholds themselves change nothing
        {30, 24, 0.81, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TuningDecision(c.counted, c.jobConnections, c.share), c.change) << c.counted << " " << c.share;
    }
}

std::string Int64Bytes(int64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    return out;
}

TEST(CacheTable, GoldenBytesAndReadBack) {
    const std::string table = EncodeCacheTable({{10, 19}, {50, 99}});
    EXPECT_EQ(table, Int64Bytes(10) + Int64Bytes(19) + Int64Bytes(50) + Int64Bytes(99) + Int64Bytes(2));
    EXPECT_EQ(table.size(), 40u);

    ScratchDir dir;
    const std::wstring path = dir.Path() + L"file.bin.~P2S";
    ASSERT_TRUE(WriteFileBytes(path, std::string(100, 'd') + table));
    EXPECT_EQ(ReadFileBytes(path).size(), 140u);
    std::map<int64_t, int64_t> pending;
    ASSERT_TRUE(CMultiDownloader::ReadCacheInfo(path, 100, &pending));
    EXPECT_EQ(pending, (std::map<int64_t, int64_t>{{10, 19}, {50, 99}}));
    int64_t undownloaded = 0;
    for (const auto& p : pending) undownloaded += p.second - p.first + 1;
    EXPECT_EQ(undownloaded, 60);
    EXPECT_EQ(100 - undownloaded, 40);

    // A partial file no longer than the data has no table.
    ASSERT_TRUE(WriteFileBytes(path, std::string(100, 'd')));
    EXPECT_FALSE(CMultiDownloader::ReadCacheInfo(path, 100, &pending));
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(CMultiDownloader::ReadCacheInfo(dir.Path() + L"missing.~P2S", 100, &pending));
}

TEST(CacheTable, TablesThatDoNotFitAreIgnoredWhole) {
    const std::string data(100, 'd');
    struct Case {
        const char* what;
        std::string tail;
    } cases[] = {
        {"next beyond end", EncodeCacheTable({{10, 19}, {60, 59}})},
        {"end beyond the data", EncodeCacheTable({{10, 19}, {50, 100}})},
        {"count of zero", Int64Bytes(0)},
        {"negative count", EncodeCacheTable({{10, 19}}).substr(0, 16) + Int64Bytes(-1)},
        {"count larger than the table", EncodeCacheTable({{10, 19}}).substr(0, 16) + Int64Bytes(2)},
        {"count smaller than the table", EncodeCacheTable({{10, 19}, {50, 99}}).substr(0, 32) + Int64Bytes(1)},
        {"more pending than the file", EncodeCacheTable({{0, 99}, {0, 98}})},
        {"a stray byte", EncodeCacheTable({{10, 19}}) + "x"},
        {"shorter than a count", std::string("abc")},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::wstring path = dir.Path() + L"f.~P2S";
        ASSERT_TRUE(WriteFileBytes(path, data + c.tail));
        std::map<int64_t, int64_t> pending;
        EXPECT_FALSE(CMultiDownloader::ReadCacheInfo(path, 100, &pending)) << c.what;
        EXPECT_TRUE(pending.empty()) << c.what;
    }
}

TEST(RangePlan, LanRedirects) {
    struct Case {
        const char* url;
        bool lan;
    } cases[] = {
        {"http://10.0.0.1/disable.htm", true},
        {"http://192.168.1.1/x/disable.htm", true},
        {"https://172.16.0.9/disable.htm", true},
        {"http://10.0.0.1/other.htm", false},
        {"http://8.8.8.8/disable.htm", false},
        {"http://cdn.example/10./disable.htm", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLanRedirect(c.url), c.lan) << c.url;
}

TEST(RangePlan, BytesNoRangeHolds) {
    EXPECT_EQ(Uncovered({}, 10), (std::vector<ByteRange>{{0, 9}}));
    EXPECT_EQ(Uncovered({{0, 9}}, 10), (std::vector<ByteRange>{}));
    EXPECT_EQ(Uncovered({{2, 3}, {6, 7}}, 10), (std::vector<ByteRange>{{0, 1}, {4, 5}, {8, 9}}));
    EXPECT_EQ(Uncovered({{6, 20}, {0, 2}, {1, 3}, {9, 8}}, 10), (std::vector<ByteRange>{{4, 5}}));
    EXPECT_EQ(Uncovered({{12, 15}}, 10), (std::vector<ByteRange>{{0, 9}}));
}

TEST(RangePlan, RangesMergedWhereTheyOverlapOrTouch) {
    EXPECT_EQ(MergeRanges({}), (std::vector<ByteRange>{}));
    EXPECT_EQ(MergeRanges({{5, 9}, {0, 4}}), (std::vector<ByteRange>{{0, 9}}));
    EXPECT_EQ(MergeRanges({{0, 3}, {5, 9}}), (std::vector<ByteRange>{{0, 3}, {5, 9}}));
    EXPECT_EQ(MergeRanges({{0, 6}, {2, 3}, {4, 8}, {20, 19}, {12, 14}}), (std::vector<ByteRange>{{0, 8}, {12, 14}}));
}

TEST(RangePlan, PendingBytesCutWhereATransfersRangeBegins) {
    EXPECT_EQ(CutAt({{0, 99}}, {}), (std::vector<ByteRange>{{0, 99}}));
    // Cuts at or before a range's start, or beyond its end, change nothing.
    EXPECT_EQ(CutAt({{10, 19}}, {0, 10, 20, 40}), (std::vector<ByteRange>{{10, 19}}));
    EXPECT_EQ(CutAt({{0, 99}}, {50, 25, 25, 75}), (std::vector<ByteRange>{{0, 24}, {25, 49}, {50, 74}, {75, 99}}));
    EXPECT_EQ(CutAt({{0, 9}, {20, 29}, {31, 30}}, {5, 29}),
              (std::vector<ByteRange>{{0, 4}, {5, 9}, {20, 28}, {29, 29}}));
}

TEST(RangePlan, PendingRangesSplitUntilEveryConnectionHasOne) {
    const int64_t total = 48 * static_cast<int64_t>(MiB);
    const int64_t fresh = total / 24;  // 2 MiB
    const struct {
        const char* what;
        std::vector<ByteRange> pending;
        int64_t size;
        int32_t connections;
        size_t ranges;
    } cases[] = {
        {"the whole file", {{0, total - 1}}, total, 24, 24},
        {"two ranges, one tiny", {{0, 99}, {100, total - 1}}, total, 24, 24},
        {"ranges no larger than a fresh attempt's stay", {{0, fresh - 1}, {10 * fresh, 11 * fresh - 1}}, total, 24, 2},
        {"already as many as the connections", PlanEqualRanges(total, 24), total, 24, 24},
        {"one connection", {{0, total - 1}}, total, 1, 1},
        // Halves of 0.75 MiB are not split again: a running range is split
        // only above 1 MiB.
        {"a small file", {{0, 3 * 512 * 1024 - 1}}, 3 * 512 * 1024, 24, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ByteRange> split = SplitForConnections(c.pending, c.size, c.connections);
        EXPECT_EQ(split.size(), c.ranges);
        // The same bytes, in ascending order, none twice.
        EXPECT_EQ(MergeRanges(split), MergeRanges(c.pending));
        int64_t bytes = 0, before = 0;
        for (const ByteRange& r : c.pending) before += r.end - r.start + 1;
        for (size_t i = 0; i < split.size(); ++i) {
            bytes += split[i].end - split[i].start + 1;
            if (i > 0) {
                EXPECT_GT(split[i].start, split[i - 1].end);
            }
        }
        EXPECT_EQ(bytes, before);
    }
    // The whole file split as a running range is, the largest first: halves,
    // then quarters, each upper half taking the byte an odd length leaves.
    const std::vector<ByteRange> whole = SplitForConnections({{0, total - 1}}, total, 4);
    EXPECT_EQ(whole, (std::vector<ByteRange>{{0, total / 4 - 2},
                                             {total / 4 - 1, total / 2 - 2},
                                             {total / 2 - 1, 3 * total / 4 - 2},
                                             {3 * total / 4 - 1, total - 1}}));
}

TEST(RangePlan, CoverageOfTheWholeFile) {
    EXPECT_TRUE(CoversWholeFile({{0, 9}}, 10));
    EXPECT_TRUE(CoversWholeFile({{5, 9}, {0, 4}}, 10));
    EXPECT_TRUE(CoversWholeFile({{0, 6}, {3, 9}, {12, 11}}, 10));
    EXPECT_FALSE(CoversWholeFile({{0, 4}, {6, 9}}, 10));
    EXPECT_FALSE(CoversWholeFile({{0, 8}}, 10));
    EXPECT_FALSE(CoversWholeFile({{1, 9}}, 10));
    EXPECT_FALSE(CoversWholeFile({}, 10));
}

// A job with made-up machine figures.
class FakeMachineJob : public CMultiDownloader {
public:
    uint64_t memory = 200 * MiB;
    int64_t tcp = 0;

protected:
    uint64_t AvailableMemory() override { return memory; }
    int64_t TcpInBytes() override { return tcp; }
};

class Notifications : public IObserver {
public:
    void OnNotify(Notification* n, int) override {
        records.push_back(*n);
        if (n->type == kNotifyProgress) delete static_cast<const ProgressInfo*>(n->payload);
        delete n;
    }
    std::vector<Notification> records;
};

TEST(FileJobPieces, ChooseThreadsAndBufferReports) {
    FakeMachineJob job;
    Notifications seen;
    job.SetObserver(&seen);
    job.memory = 100 * MiB;
    job.ChooseThreadsAndBuffer();
    EXPECT_EQ(job.GetConnectionCount(), 24);
    EXPECT_EQ(job.GetBufferSize(), static_cast<int32_t>(100 * MiB / 24));
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].type, kNotifyDownloadSettings);
    EXPECT_EQ(seen.records[0].value1, 24);
    EXPECT_EQ(seen.records[0].value2, static_cast<int32_t>(100 * MiB / 24));
}

TEST(FileJobPieces, LeastUsedAddressFirst) {
    CMultiDownloader job;
    EXPECT_EQ(job.PickIp(), "");
    EXPECT_FALSE(job.SetIpList({}));
    ASSERT_TRUE(job.SetIpList({"9.0.0.1", "10.0.0.9"}));
    // Equal counts: the first in text order, so 10.0.0.9 before 9.0.0.1.
    EXPECT_EQ(job.PickIp(), "10.0.0.9");
    EXPECT_EQ(job.PickIp(), "9.0.0.1");
    EXPECT_EQ(job.PickIp(), "10.0.0.9");
    EXPECT_EQ(job.PickIp(), "9.0.0.1");
    EXPECT_EQ(job.GetIpCounts(), (std::map<std::string, int32_t>{{"10.0.0.9", 2}, {"9.0.0.1", 2}}));
    ASSERT_TRUE(job.SetIpList({"127.0.0.2"}));  // a new list starts at zero
    EXPECT_EQ(job.GetIpCounts(), (std::map<std::string, int32_t>{{"127.0.0.2", 0}}));
}

TEST(FileJobPieces, TuningKeepsItsBasesUntilTheMachineCountMoves) {
    FakeMachineJob job;
    int64_t ownBase = 7, tcpBase = 1000;
    job.tcp = 1000;  // no change since the base: nothing moves
    EXPECT_EQ(job.AdjustThreadCount(25, &ownBase, &tcpBase), 0);
    EXPECT_EQ(ownBase, 7);
    EXPECT_EQ(tcpBase, 1000);
    // The job's own bytes (none here) are a small share of the machine's:
    // one more connection; both bases move.
    job.tcp = 5000;
    ownBase = 0;
    EXPECT_EQ(job.AdjustThreadCount(25, &ownBase, &tcpBase), 1);
    EXPECT_EQ(tcpBase, 5000);
    EXPECT_EQ(ownBase, 0);
    EXPECT_EQ(job.AdjustThreadCount(48, &ownBase, &tcpBase), 0);  // unchanged again
}

TEST(PartialFile, CreatedAtItsSizeWithItsFolders) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"a\\b\\file.bin.~P2S";
    int32_t error = -1;
    EXPECT_EQ(CreateFileWithSize(path, &error, 123457), kCreateOk);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(GetLocalFileSize(path), 123457);
    // An existing file is replaced.
    ASSERT_TRUE(WriteFileBytes(path, std::string(10, 'x')));
    EXPECT_EQ(CreateFileWithSize(path, &error, 64), kCreateOk);
    EXPECT_EQ(ReadFileBytes(path), std::string(64, '\0'));
    EXPECT_EQ(CreateFileWithSize(L"", &error, 10), kCreateEmptyPath);
    EXPECT_EQ(GetLocalFileSize(dir.Path() + L"missing"), 0);
}

TEST(PartialFile, ASizeTheSystemRefusesIsNoSpaceAndLeavesNothing) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"huge.bin.~P2S";
    int32_t error = 0;
    EXPECT_EQ(CreateFileWithSize(path, &error, int64_t{1} << 62), kCreateNoSpace);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(sys::PathExists(path));

    FakeMachineJob job;
    Notifications seen;
    job.SetObserver(&seen);
    EXPECT_FALSE(job.CreateTempFile(path, int64_t{1} << 62));
    EXPECT_EQ(job.GetResult(), kResultDiskSpace);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].type, kNotifyPackageOperationFailed);
    EXPECT_EQ(seen.records[0].value1, 3);
}

TEST(PartialFile, WritesGoThroughTheKeptHandleOnly) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"f.~P2S";
    CMultiDownloader job;
    EXPECT_EQ(job.WriteData(0, 3, "abc"), 0);  // no handle yet
    ASSERT_TRUE(job.CreateTempFile(path, 10));
    ASSERT_TRUE(job.OpenTempFile(path));
    EXPECT_EQ(job.WriteData(7, 3, "xyz"), 3);
    EXPECT_EQ(job.WriteData(0, 2, "ab"), 2);
    EXPECT_TRUE(job.WriteAt(10, 4, "tail", true));
    EXPECT_TRUE(job.CloseTempFile());
    EXPECT_FALSE(job.CloseTempFile());
    EXPECT_EQ(ReadFileBytes(path), std::string("ab\0\0\0\0\0xyztail", 14));
}

TEST(PartialFile, SizeAndMd5Checks) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"f.bin";
    ASSERT_TRUE(WriteFileBytes(path, "hello"));
    const std::string md5 = "5D41402ABC4B2A76B9719D911017C592";  // of "hello"

    struct Case {
        const char* list;
        bool match;
    } cases[] = {
        {"5d41402abc4b2a76b9719d911017c592", true},                                   // lower case is upper-cased
        {"00000000000000000000000000000000,5D41402ABC4B2A76B9719D911017C592", true},  // either of two
        {"5D41402ABC4B2A76B9719D911017C592 00000000000000000000000000000000", true},  // any separation
        {"00000000000000000000000000000000", false},
        {"5D4", false},  // three characters: never a match
        {"", false},
    };
    for (const Case& c : cases) {
        CMultiDownloader job;
        job.SetServerMd5(c.list);
        EXPECT_EQ(job.CheckMd5(path, false), c.match) << c.list;
    }
    CMultiDownloader job;
    job.SetServerMd5(md5);
    EXPECT_FALSE(job.CheckMd5(dir.Path() + L"missing", false));  // no digest never matches
    EXPECT_EQ(job.GetResult(), kResultMd5Mismatch);

    job.SetTotalSize(5);
    EXPECT_TRUE(job.CheckFileSize(path, true));
    job.SetTotalSize(6);
    EXPECT_FALSE(job.CheckFileSize(path, true));
    EXPECT_EQ(job.GetResult(), kResultPartialFile);
}

}  // namespace
