// The identity's generator and text; the registry side is in
// client_sign_win32.cpp.
#include "foundation/client_sign.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace client_sign {
namespace {

const char kUuidPattern[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
constexpr size_t kFallbackWords = 16;

std::mutex g_lock;
RandomState g_state = {{0, 0}};
RandomSource g_source = nullptr;
std::atomic<uint64_t> g_fallbackCalls{0};

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

uint64_t Address(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Overwrites the state before a new identity. The cryptographic source
// decides when it works; otherwise the state must still change, and differ
// from any other machine's, so the fallback entropy is mixed into it.
void Reseed(RandomState& state) {
    const RandomSource source = g_source != nullptr ? g_source : SystemRandomBytes;
    unsigned char bytes[16] = {};
    if (source(bytes, sizeof(bytes)) && SeedFromBytes(state, bytes)) return;
    uint64_t words[kFallbackWords];
    const size_t count = GatherFallbackEntropy(words, kFallbackWords);
    SeedFromEntropy(state, words, count);
    if (g_pSimpleLog != nullptr) {
        g_pSimpleLog->Log(2, "[WARN] ClientSign: no cryptographic random source, seeded from local entropy.");
    }
}

}  // namespace

uint64_t Next(RandomState& state) {
    uint64_t s1 = state.word[0];
    const uint64_t s0 = state.word[1];
    state.word[0] = s0;
    s1 ^= s1 << 23;
    state.word[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
    return state.word[1] + s0;
}

void FormatUuid(RandomState& state, char* out) {
    const uint64_t draws[2] = {Next(state), Next(state)};
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(draws[i / 8] >> (8 * (i % 8)));
    static const char kHex[] = "0123456789abcdef";
    static const char kVariant[] = "89ab";
    size_t nibble = 0;
    size_t i = 0;
    for (; kUuidPattern[i] != '\0'; ++i) {
        const char pattern = kUuidPattern[i];
        if (pattern != 'x' && pattern != 'y') {
            out[i] = pattern;
            continue;
        }
        const unsigned char byte = bytes[nibble / 2];
        const unsigned value = (nibble % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
        ++nibble;
        out[i] = pattern == 'x' ? kHex[value] : kVariant[value & 3];
    }
    out[i] = '\0';
}

std::string IdentityText(const char* uuid) { return "{" + std::string(uuid) + "G}"; }

bool SeedFromBytes(RandomState& state, const unsigned char bytes[16]) {
    uint64_t words[2] = {0, 0};
    for (int i = 0; i < 16; ++i) words[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
    if (words[0] == 0 && words[1] == 0) return false;
    state.word[0] = words[0];
    state.word[1] = words[1];
    return true;
}

void SeedFromEntropy(RandomState& state, const uint64_t* words, size_t count) {
    // The old state takes part, so repeated fallbacks in one process move on
    // even when the clocks have not.
    uint64_t a = Mix(state.word[0] ^ 0x243F6A8885A308D3ull);
    uint64_t b = Mix(state.word[1] ^ 0x13198A2E03707344ull);
    for (size_t i = 0; i < count; ++i) {
        a = Mix(a ^ words[i]);
        b = Mix(b + Mix(words[i] ^ (static_cast<uint64_t>(i) << 56)));
    }
    if (a == 0 && b == 0) b = 0x9E3779B97F4A7C15ull;
    state.word[0] = a;
    state.word[1] = b;
}

size_t GatherFallbackEntropy(uint64_t* words, size_t capacity) {
    const int onStack = 0;
    const std::unique_ptr<int> onHeap(new int(0));
    const uint64_t all[] = {
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
#ifdef _WIN32
        static_cast<uint64_t>(_getpid()),
#else
        static_cast<uint64_t>(getpid()),
#endif
        static_cast<uint64_t>(sys::CurrentThreadId()),
        Address(&onStack),
        Address(onHeap.get()),
        Address(&g_state),
        Address(reinterpret_cast<const void*>(&GatherFallbackEntropy)),
        g_fallbackCalls.fetch_add(1) + 1,
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
    };
    size_t count = 0;
    for (; count < capacity && count < sizeof(all) / sizeof(all[0]); ++count) words[count] = all[count];
    return count;
}

#ifndef _WIN32
bool SystemRandomBytes(unsigned char* out, size_t size) {
    FILE* file = fopen("/dev/urandom", "rb");
    if (file == nullptr) return false;
    const bool ok = fread(out, 1, size, file) == size;
    fclose(file);
    return ok;
}
#endif

RandomSource SetRandomSourceForTest(RandomSource source) {
    std::lock_guard<std::mutex> hold(g_lock);
    const RandomSource previous = g_source;
    g_source = source;
    return previous;
}

RandomState CurrentStateForTest() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_state;
}

void SetStateForTest(const RandomState& state) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_state = state;
}

}  // namespace client_sign

uint64_t NextRandom64() {
    std::lock_guard<std::mutex> hold(client_sign::g_lock);
    return client_sign::Next(client_sign::g_state);
}

void FormatUuidV4(char* out) {
    std::lock_guard<std::mutex> hold(client_sign::g_lock);
    client_sign::FormatUuid(client_sign::g_state, out);
}

std::string NewGuidString() {
    char uuid[37];
    {
        std::lock_guard<std::mutex> hold(client_sign::g_lock);
        client_sign::Reseed(client_sign::g_state);
        client_sign::FormatUuid(client_sign::g_state, uuid);
    }
    return client_sign::IdentityText(uuid);
}

std::wstring NewGuidWString() { return MbToWideLocale(NewGuidString()); }
