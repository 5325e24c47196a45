// MD5 of files (package verification), SHA-256 as hex text (request
// signatures) and Base64 decoding (account values).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// 32 lower-case hex digits of the MD5 of the whole file; "" when it cannot be
// opened. An empty file gives the MD5 of the empty message.
std::string Md5HexOfFile(const std::wstring& path);
// The MD5 of everything from the stream's current position to its end; ""
// when reading fails on the way.
std::string Md5HexOfStream(FILE* stream);
// The MD5 of the bytes, as 32 lower-case hex digits.
std::string Md5Hex(const std::string& bytes);

// The MD5 of bytes that come in pieces (a file too large to hold).
class Md5Hasher {
public:
    Md5Hasher();
    ~Md5Hasher();
    Md5Hasher(const Md5Hasher&) = delete;
    Md5Hasher& operator=(const Md5Hasher&) = delete;
    void Update(const void* data, size_t size);
    // 32 lower-case hex digits of everything given; the hasher is spent then.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// 64 lower-case hex digits of the SHA-256 of the text's bytes; "" for an
// empty text.
std::string Sha256Hex(const std::string& text);
// The 32-byte SHA-256 digest; false (digest untouched) for empty input.
bool Sha256Digest(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& digest);

// SHA-256 with the FIPS 180-4 constants; it keeps no state of its own.
class Sha256 {
public:
    virtual ~Sha256() = default;
    static void Compute(const uint8_t* data, size_t size, uint8_t digest[32]);
};

// Decodes standard Base64 (RFC 4648 alphabet). Decoding stops at the first
// "=" in the third or fourth place of a group, at any character outside the
// alphabet, and at a last group too short to hold a byte; nothing is read
// outside the text, whatever it holds.
std::string Base64Decode(const std::string& text);
