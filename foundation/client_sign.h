// The client identity and the channel record.
//
// The identity names this machine to the maker's web services and is the
// analytics distinct id. It is shared with the maker's other software, so it
// is looked up where that software keeps it before a new one is made: a new
// identity is "{", a lower-case version-4 UUID and "G}" (39 characters); one
// found in the registry is returned as it is.
//
// The channel record notes, per product, the channel through which it was
// installed, and as the key's default value the first channel ever recorded
// on the machine.
//
// Every key under HKEY_LOCAL_MACHINE is opened in the 32-bit view when the
// process runs under WOW64. Keys are opened with RegCreateKeyExW, so a read
// leaves a missing key behind empty. No registry failure is reported: reads
// fall through to the next place or give "", writes are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The process-wide generator (xorshift128+), guarded by one lock.
uint64_t NextRandom64();
// Two draws of the generator as a UUID text and a terminating zero; `out`
// holds at least 37 bytes.
void FormatUuidV4(char* out);
// A new identity: the generator is reseeded from the system's cryptographic
// random source (or, when that fails, from other entropy of this process and
// machine), then one UUID is drawn.
std::string NewGuidString();
std::wstring NewGuidWString();

#ifdef _WIN32
// The first non-empty "ClientSign" value (of any type, up to 100 bytes) of,
// in this order: HKCU and HKLM "Software\<brand>\<brand> Relay Kit\", HKLM
// "Software\<brand>\NOL\"; "" when there is none.
std::wstring ReadClientSign(const std::wstring& brand);
// ReadClientSign, or else a new identity stored under both HKLM keys (never
// under HKCU). Never empty; when it cannot be stored, every call makes
// another.
std::wstring GetOrCreateClientSign(const std::wstring& brand);

// HKLM "Software\NolCX\".
extern const wchar_t kChannelKey[];
// Records `channel` as the product's own value (named after the application
// id, or the product id when that is empty) and, when the key has no readable
// default value yet, as the machine's first channel.
void WriteChannelRecord(const std::wstring& productId, const std::wstring& appId, const std::wstring& channel);
// The machine's first channel; "" when it cannot be read.
std::wstring ReadDefaultChannel();
// The same for a channel key at another HKLM subkey.
void WriteChannelRecordAt(const std::wstring& subkey, const std::wstring& productId, const std::wstring& appId,
                          const std::wstring& channel);
std::wstring ReadDefaultChannelAt(const std::wstring& subkey);
#endif

namespace client_sign {

// The generator's state: two 64-bit words, never both zero once seeded.
struct RandomState {
    uint64_t word[2];
};

// One xorshift128+ step (shifts 23, 18 and 5): advances `state`, returns the
// output.
uint64_t Next(RandomState& state);
// Two draws as "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" plus a zero in `out`
// (at least 37 bytes).
void FormatUuid(RandomState& state, char* out);
// "{" + uuid + "G}".
std::string IdentityText(const char* uuid);

// The state from 16 bytes, little-endian word by word. False, and the state
// untouched, when the bytes are all zero: such a generator gives only zeros.
bool SeedFromBytes(RandomState& state, const unsigned char bytes[16]);
// Mixes `count` entropy words into the state; the result is never all zero.
void SeedFromEntropy(RandomState& state, const uint64_t* words, size_t count);
// What the process and the machine offer when the cryptographic source does
// not: counters, clocks, ids, addresses and a call count.
size_t GatherFallbackEntropy(uint64_t* words, size_t capacity);

// The system's cryptographic random source: false when it fails.
using RandomSource = bool (*)(unsigned char* out, size_t size);
bool SystemRandomBytes(unsigned char* out, size_t size);
// Replaces the source NewGuidString uses (null: the system's); returns the
// one it replaces. For tests.
RandomSource SetRandomSourceForTest(RandomSource source);
// The process-wide state, read and set. For tests.
RandomState CurrentStateForTest();
void SetStateForTest(const RandomState& state);

}  // namespace client_sign
