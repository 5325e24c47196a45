// The bytes of the stand-in's generated download files (/files): a function
// of the file's seed and the byte's offset only, so any piece of a file can
// be produced on its own and a byte that lands at a wrong offset shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

inline char DownloadPatternByte(uint64_t seed, uint64_t offset) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + offset;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<char>(x & 0xFF);
}

// `length` bytes of the file with this seed from `offset` on.
inline std::string DownloadPattern(uint64_t seed, uint64_t offset, size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = DownloadPatternByte(seed, offset + i);
    return out;
}

}  // namespace standin
