#include "downloader/range_plan.h"

#include <algorithm>
#include <cstring>

namespace ns_ZEB {

namespace {

void PutInt64(std::string* out, int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int64_t GetInt64(const std::string& text, size_t offset) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(text[offset + i]);
    return static_cast<int64_t>(v);
}

}  // namespace

ConnectionPlan ChooseConnections(uint64_t availableMemory) {
    if (availableMemory >= kFullBufferMemory) return {kDefaultConnections, kDefaultTransferBuffer};
    const uint64_t buffer = availableMemory / kDefaultConnections;
    if (buffer >= static_cast<uint64_t>(kMinTransferBuffer)) {
        return {kDefaultConnections, static_cast<int32_t>(buffer)};
    }
    const uint64_t connections = availableMemory / kMinTransferBuffer;
    return {std::max<int32_t>(1, static_cast<int32_t>(connections)), kMinTransferBuffer};
}

int32_t BufferFromMemory(uint64_t availableMemory) {
    return static_cast<int32_t>(std::min<uint64_t>(availableMemory, kDefaultTransferBuffer));
}

std::vector<ByteRange> PlanEqualRanges(int64_t totalSize, int32_t connections) {
    std::vector<ByteRange> ranges;
    if (totalSize <= 0 || connections <= 0) return ranges;
    const int64_t chunk = (totalSize + connections - 1) / connections;
    for (int32_t i = 0; i < connections; ++i) {
        const int64_t start = i * chunk;
        ranges.push_back({start, std::min(start + chunk - 1, totalSize - 1)});
    }
    return ranges;
}

bool PlanSplit(int64_t start, int64_t end, int64_t received, ByteRange* upper, int64_t* lowerEnd) {
    const int64_t left = end + 1 - (start + received);
    if (left <= kMinSplitRemaining) return false;
    const int64_t half = left / 2;
    *upper = {end - half, end};
    *lowerEnd = end - half - 1;
    return true;
}

int32_t TuningDecision(int32_t counted, int32_t jobConnections, double share) {
    counted = std::min(counted, kMaxConnections);
    if (share > kHighShare && counted > jobConnections) return -1;
    if (share < kLowShare && counted < kMaxConnections) return 1;
    return 0;
}

std::string EncodeCacheTable(const std::vector<ByteRange>& pending) {
    std::string out;
    out.reserve(pending.size() * 16 + 8);
    for (const ByteRange& range : pending) {
        PutInt64(&out, range.start);
        PutInt64(&out, range.end);
    }
    PutInt64(&out, static_cast<int64_t>(pending.size()));
    return out;
}

bool DecodeCacheTable(const std::string& tail, int64_t fileSize, int64_t totalSize,
                      std::map<int64_t, int64_t>* pending) {
    pending->clear();
    if (fileSize <= totalSize || tail.size() < 8) return false;
    const int64_t count = GetInt64(tail, tail.size() - 8);
    // The table must fit between the data and the file's end, to the byte.
    if (count <= 0 || count > (fileSize - totalSize - 8) / 16 || fileSize - totalSize != count * 16 + 8) return false;
    if (static_cast<int64_t>(tail.size()) < count * 16 + 8) return false;
    const size_t base = tail.size() - static_cast<size_t>(count * 16 + 8);
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t next = GetInt64(tail, base + static_cast<size_t>(16 * i));
        const int64_t end = GetInt64(tail, base + static_cast<size_t>(16 * i) + 8);
        if (next < 0 || next > end || end >= totalSize) return false;
        sum += end - next + 1;
        if (sum > totalSize) return false;
        (*pending)[next] = end;
    }
    return true;
}

bool IsLanRedirect(const std::string& effectiveUrl) {
    if (effectiveUrl.find("disable.htm") == std::string::npos) return false;
    const size_t sep = effectiveUrl.find("://");
    const std::string rest = sep == std::string::npos ? effectiveUrl : effectiveUrl.substr(sep + 3);
    for (const char* prefix : {"10.", "192.", "172."}) {
        if (rest.compare(0, strlen(prefix), prefix) == 0) return true;
    }
    return false;
}

std::vector<ByteRange> Uncovered(std::vector<ByteRange> covered, int64_t totalSize) {
    covered.erase(std::remove_if(covered.begin(), covered.end(), [](const ByteRange& r) { return r.start > r.end; }),
                  covered.end());
    std::sort(covered.begin(), covered.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    std::vector<ByteRange> gaps;
    int64_t next = 0;  // the first byte not yet covered
    for (const ByteRange& range : covered) {
        if (next >= totalSize) break;
        if (range.start > next) gaps.push_back({next, std::min(range.start, totalSize) - 1});
        next = std::max(next, range.end + 1);
    }
    if (next < totalSize) gaps.push_back({next, totalSize - 1});
    return gaps;
}

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const ByteRange& r) { return r.start > r.end; }),
                 ranges.end());
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().end + 1) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

bool CoversWholeFile(std::vector<ByteRange> covered, int64_t totalSize) {
    return Uncovered(std::move(covered), totalSize).empty();
}

std::vector<ByteRange> CutAt(const std::vector<ByteRange>& ranges, std::vector<int64_t> cuts) {
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<ByteRange> out;
    for (const ByteRange& range : ranges) {
        if (range.start > range.end) continue;
        int64_t start = range.start;
        // The cuts inside the range, each the first byte of a new piece.
        for (auto it = std::upper_bound(cuts.begin(), cuts.end(), start); it != cuts.end() && *it <= range.end; ++it) {
            out.push_back({start, *it - 1});
            start = *it;
        }
        out.push_back({start, range.end});
    }
    return out;
}

std::vector<ByteRange> SplitForConnections(std::vector<ByteRange> pending, int64_t totalSize, int32_t connections) {
    pending.erase(std::remove_if(pending.begin(), pending.end(), [](const ByteRange& r) { return r.start > r.end; }),
                  pending.end());
    if (totalSize <= 0 || connections <= 0) return pending;
    const int64_t fresh = (totalSize + connections - 1) / connections;
    while (static_cast<int64_t>(pending.size()) < connections) {
        const auto largest =
            std::max_element(pending.begin(), pending.end(),
                             [](const ByteRange& a, const ByteRange& b) { return a.end - a.start < b.end - b.start; });
        if (largest == pending.end() || largest->end - largest->start + 1 <= fresh) break;
        ByteRange upper{0, 0};
        int64_t lowerEnd = 0;
        if (!PlanSplit(largest->start, largest->end, 0, &upper, &lowerEnd)) break;
        largest->end = lowerEnd;
        pending.push_back(upper);
    }
    std::sort(pending.begin(), pending.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    return pending;
}

}  // namespace ns_ZEB
