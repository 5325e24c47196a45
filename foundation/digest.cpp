#include "foundation/digest.h"

#include <algorithm>
#include <cstring>

#include "foundation/sys.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

std::string ToHex(const uint8_t* bytes, size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kHexDigits[bytes[i] >> 4]);
        out.push_back(kHexDigits[bytes[i] & 15]);
    }
    return out;
}

// ---- MD5 (RFC 1321) ----

struct Md5State {
    uint32_t words[4];
    uint32_t count[2];  // bytes modulo 2^29, then the overflow
    uint8_t block[64];
};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Transform(uint32_t words[4], const uint8_t block[64]) {
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        const uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
}

void Md5Init(Md5State* s) {
    s->words[0] = 0x67452301;
    s->words[1] = 0xefcdab89;
    s->words[2] = 0x98badcfe;
    s->words[3] = 0x10325476;
    s->count[0] = s->count[1] = 0;
}

void Md5Update(Md5State* s, const uint8_t* data, size_t size) {
    size_t used = s->count[0] & 63;
    const uint64_t low = static_cast<uint64_t>(s->count[0]) + (static_cast<uint64_t>(size) & 0x1FFFFFFF);
    s->count[1] += static_cast<uint32_t>((static_cast<uint64_t>(size) >> 29) + (low >> 29));
    s->count[0] = static_cast<uint32_t>(low & 0x1FFFFFFF);
    while (size > 0) {
        const size_t take = std::min<size_t>(64 - used, size);
        memcpy(s->block + used, data, take);
        used += take;
        data += take;
        size -= take;
        if (used == 64) {
            Md5Transform(s->words, s->block);
            used = 0;
        }
    }
}

std::string Md5Final(Md5State* s) {
    // The bit length: bytes modulo 2^29 times 8, and the overflow's bits above.
    const uint64_t bits = (static_cast<uint64_t>(s->count[1]) << 32) + (static_cast<uint64_t>(s->count[0]) << 3);
    uint8_t tail[72] = {0x80};
    const size_t used = s->count[0] & 63;
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Update(s, tail, pad);
    Md5Update(s, length, 8);
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(s->words[i / 4] >> (8 * (i % 4)));
    const std::string hex = ToHex(digest, 16);
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(s);
    for (size_t i = 0; i < sizeof(*s); ++i) wipe[i] = 0;
    return hex;
}

// ---- SHA-256 (FIPS 180-4) ----

const uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Sha256Block(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = (static_cast<uint32_t>(block[i * 4]) << 24) | (static_cast<uint32_t>(block[i * 4 + 1]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 8) | static_cast<uint32_t>(block[i * 4 + 3]);
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choose + kSha256Rounds[i] + w[i];
        const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Base64 alphabet values; -1 for every byte outside it.
struct Base64Table {
    int8_t value[256];
    Base64Table() {
        memset(value, -1, sizeof(value));
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
};
const Base64Table kBase64;

}  // namespace

std::string Md5HexOfStream(FILE* stream) {
    Md5State state;
    Md5Init(&state);
    uint8_t piece[512];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), stream)) > 0) Md5Update(&state, piece, n);
    const std::string hex = Md5Final(&state);
    // A read error is no end of file: the digest of part of it is no digest.
    return ferror(stream) ? std::string() : hex;
}

std::string Md5Hex(const std::string& bytes) {
    Md5Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.HexDigest();
}

struct Md5Hasher::State {
    Md5State md5;
};

Md5Hasher::Md5Hasher() : m_state(new State) { Md5Init(&m_state->md5); }

Md5Hasher::~Md5Hasher() = default;

void Md5Hasher::Update(const void* data, size_t size) {
    Md5Update(&m_state->md5, static_cast<const uint8_t*>(data), size);
}

std::string Md5Hasher::HexDigest() { return Md5Final(&m_state->md5); }

std::string Md5HexOfFile(const std::wstring& path) {
    FILE* file = sys::OpenFile(path, "rb");
    if (file == nullptr) return "";
    setvbuf(file, nullptr, _IOFBF, 1 << 16);  // whole packages: fewer, larger reads
    const std::string hex = Md5HexOfStream(file);
    fclose(file);
    return hex;
}

void Sha256::Compute(const uint8_t* data, size_t size, uint8_t digest[32]) {
    uint32_t state[8];
    memcpy(state, kSha256Initial, sizeof(state));
    size_t i = 0;
    for (; i + 64 <= size; i += 64) Sha256Block(state, data + i);
    // The last block(s): the rest, 0x80, zeros up to 56 modulo 64, the bit length.
    uint8_t tail[128] = {};
    const size_t rest = size - i;
    memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int k = 0; k < 8; ++k) tail[tailSize - 1 - k] = static_cast<uint8_t>(bits >> (8 * k));
    Sha256Block(state, tail);
    if (tailSize == 128) Sha256Block(state, tail + 64);
    for (int k = 0; k < 32; ++k) digest[k] = static_cast<uint8_t>(state[k / 4] >> (24 - 8 * (k % 4)));
}

bool Sha256Digest(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& digest) {
    if (bytes.empty()) return false;
    uint8_t out[32];
    Sha256::Compute(bytes.data(), bytes.size(), out);
    digest.assign(out, out + 32);
    return true;
}

std::string Sha256Hex(const std::string& text) {
    if (text.empty()) return "";
    uint8_t out[32];
    Sha256::Compute(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    return ToHex(out, 32);
}

std::string Base64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    const auto value = [&](size_t i) { return kBase64.value[static_cast<unsigned char>(text[i])]; };
    for (size_t i = 0; i + 1 < text.size(); i += 4) {
        const int first = value(i), second = value(i + 1);
        if (first < 0 || second < 0) break;
        const unsigned a = static_cast<unsigned>(first), b = static_cast<unsigned>(second);
        out.push_back(static_cast<char>(((a << 2) | (b >> 4)) & 0xFF));
        if (i + 2 >= text.size() || text[i + 2] == '=') break;
        const int third = value(i + 2);
        if (third < 0) break;
        const unsigned c = static_cast<unsigned>(third);
        out.push_back(static_cast<char>(((b << 4) | (c >> 2)) & 0xFF));
        if (i + 3 >= text.size() || text[i + 3] == '=') break;
        const int fourth = value(i + 3);
        if (fourth < 0) break;
        out.push_back(static_cast<char>(((c << 6) | static_cast<unsigned>(fourth)) & 0xFF));
    }
    return out;
}
