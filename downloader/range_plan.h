// The arithmetic of a file job, apart from the job: connection count and
// buffer size from free memory, the equal split of a file, the split of a
// running range, the connection-tuning decision, the cache table's bytes,
// and the byte ranges known to be on disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ns_ZEB {

constexpr int32_t kDefaultConnections = 24;
constexpr int32_t kMaxConnections = 48;
constexpr int32_t kMinTransferBuffer = 1024 * 1024;
constexpr int32_t kDefaultTransferBuffer = 5 * 1024 * 1024;
constexpr uint64_t kFullBufferMemory = 120ull * 1024 * 1024;  // 24 buffers of 5 MiB
constexpr int64_t kMinSplitRemaining = 1024 * 1024;           // a range is split only above this
constexpr int64_t kCheckpointBytes = 30ll * 1024 * 1024;      // progress between cache-table writes
constexpr int64_t kTcpSegmentBytes = 1460;
constexpr double kLowShare = 0.79;
constexpr double kHighShare = 0.81;

struct ConnectionPlan {
    int32_t connections;
    int32_t bufferSize;
};
// 24 connections of 5 MiB when 120 MiB are free; else the free memory over
// 24 connections, down to buffers of 1 MiB and as many connections as fit
// (at least one).
ConnectionPlan ChooseConnections(uint64_t availableMemory);
// The free memory, capped at 5 MiB: the buffer of a transfer added later.
int32_t BufferFromMemory(uint64_t availableMemory);

// [start, end], end inclusive.
struct ByteRange {
    int64_t start;
    int64_t end;
    bool operator==(const ByteRange& other) const { return start == other.start && end == other.end; }
};

// The file cut into `connections` ranges of ceil(total / connections) bytes;
// the last ones may be empty (start beyond end) when the file is small.
std::vector<ByteRange> PlanEqualRanges(int64_t totalSize, int32_t connections);

// The split of a running range [start, end] of which `received` bytes are
// taken: the upper half of what is left becomes `upper`, the running range
// ends at `*lowerEnd`. False when no more than 1 MiB is left.
bool PlanSplit(int64_t start, int64_t end, int64_t received, ByteRange* upper, int64_t* lowerEnd);

// -1, 0 or +1 connections for the job's share of the machine's inbound
// traffic; `counted` is the active transfers + 1 (capped at 48 here).
int32_t TuningDecision(int32_t counted, int32_t jobConnections, double share);

// The table written after the file's data: (next, end) int64 pairs in
// little-endian order, then their count.
std::string EncodeCacheTable(const std::vector<ByteRange>& pending);
// Pending ranges from the bytes at the end of a partial file: `tail` holds
// the file's last bytes (at least the table) for a file of `fileSize`
// bytes. False for any pair or count that does not fit the file.
bool DecodeCacheTable(const std::string& tail, int64_t fileSize, int64_t totalSize,
                      std::map<int64_t, int64_t>* pending);

// Whether a redirect ended on the "disable.htm" page of a private-network
// address (the host of the effective URL starts "10.", "192." or "172.").
bool IsLanRedirect(const std::string& effectiveUrl);

// The bytes of [0, totalSize) that no range in `covered` holds, as ranges
// in ascending order. Empty ranges (start beyond end) are ignored.
std::vector<ByteRange> Uncovered(std::vector<ByteRange> covered, int64_t totalSize);
// The ranges sorted by start, those that overlap or touch made one, empty
// ones (start beyond end) left out.
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);
// Whether the ranges leave no byte of [0, totalSize) out.
bool CoversWholeFile(std::vector<ByteRange> covered, int64_t totalSize);
// The ranges cut where another range begins: `cuts` are first bytes (of the
// transfers' ranges), so pending bytes that several transfers share a run
// of stay one pair per transfer instead of one merged pair.
std::vector<ByteRange> CutAt(const std::vector<ByteRange>& ranges, std::vector<int64_t> cuts);
// Pending ranges (ascending) made ready for an attempt of `connections`
// connections: while fewer ranges than connections are planned, the largest
// one that is longer than a fresh attempt's ranges (ceil(total /
// connections)) is split as a running range is (its upper half becomes a
// range of its own, above 1 MiB only). Ascending again.
std::vector<ByteRange> SplitForConnections(std::vector<ByteRange> pending, int64_t totalSize, int32_t connections);

}  // namespace ns_ZEB
