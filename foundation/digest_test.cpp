/*
 * Checks MD5, SHA-256 and Base64 decoding against published vectors, and both digests also against
 * the system's own cryptography on random data. MD5 inputs go through a scratch file as well as
 * through memory, so that reading a file is tested too. The random generators have fixed seeds, so
 * a failing length or text comes back on the next run.
 */
#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/sys.h"
#include "foundation/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// Takes the bytes through a real file. The name in dir is the same on every call, so a test must
// be done with one input before it passes the next.
std::string Md5OfBytes(const ScratchDir& dir, const std::string& bytes) {
    const std::wstring path = dir.Path() + L"data.bin";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return Md5HexOfFile(path);
}

// A reference digest from the system's own cryptography: OpenSSL natively,
// the CryptoAPI under Windows.
std::string ReferenceHex(const std::string& bytes, bool md5) {
    unsigned char digest[32];
    unsigned int size = 0;
#ifdef _WIN32
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    // PROV_RSA_AES is the provider type that offers SHA-256 beside MD5, and CRYPT_VERIFYCONTEXT
    // needs no stored keys. The text returned on failure is no hex digest, so the caller's
    // comparison fails visibly.
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return "no provider";
    CryptCreateHash(provider, md5 ? CALG_MD5 : CALG_SHA_256, 0, 0, &hash);
    CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
    DWORD length = sizeof(digest);
    CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
    size = length;
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
#else
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, md5 ? EVP_md5() : EVP_sha256(), nullptr);
#endif
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

TEST(Md5, Rfc1321Vectors) {
    ScratchDir dir;
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(Md5OfBytes(dir, v.first), v.second) << '"' << v.first << '"';
        EXPECT_EQ(Md5Hex(v.first), v.second) << '"' << v.first << '"';
        Md5Hasher pieces;  // the same bytes one at a time
        // Single bytes make the hasher carry an unfinished block from call to call; the 80-byte
        // vector also crosses the end of a 64-byte block. The empty vector makes no call at all.
        for (const char c : v.first) pieces.Update(&c, 1);
        EXPECT_EQ(pieces.HexDigest(), v.second) << '"' << v.first << '"';
    }
}

TEST(Md5, MissingFileGivesEmptyAndStreamStartsAtItsPosition) {
    ScratchDir dir;
    EXPECT_EQ(Md5HexOfFile(dir.Path() + L"missing.bin"), "");
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"x.bin", "xyzabc"));
    FILE* file = sys::OpenFile(dir.Path() + L"x.bin", "rb");
    ASSERT_NE(file, nullptr);
    fseek(file, 3, SEEK_SET);
    EXPECT_EQ(Md5HexOfStream(file), "900150983cd24fb0d6963f7d28e17f72");  // "abc"
    fclose(file);
}

TEST(Sha256, Fips180Vectors) {
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message has 56 bytes, so the end mark and the 8-byte length no longer fit into its
    // 64-byte block and a second one is needed.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Sha256Hex(""), "");  // an empty text gives no digest at all
}

TEST(Sha256, DigestBytesAndEmptyInput) {
    // Filled beforehand, so that a digest left alone can be told from one that was cleared.
    std::vector<uint8_t> digest = {1, 2, 3};
    EXPECT_FALSE(Sha256Digest({}, digest));
    EXPECT_EQ(digest, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(Sha256Digest({'a', 'b', 'c'}, digest));
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Digests, BlockBoundariesAndRandomLengthsAgainstReference) {
    ScratchDir dir;
    std::mt19937 random(1321);
    // 55 bytes are the most that fit one block with their padding (55 + 1 + 8 = 64) and 56 need
    // two; 119 and 120 are the same edge one block later.
    std::vector<size_t> lengths = {1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 511, 512, 513, 4096};
    // The + 1 keeps 0 out: Sha256Hex gives "" for an empty text, while the reference gives a real
    // digest.
    for (int i = 0; i < 60; ++i) lengths.push_back(random() % 5000 + 1);
    for (size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        EXPECT_EQ(Md5OfBytes(dir, bytes), ReferenceHex(bytes, true)) << "length " << length;
        EXPECT_EQ(Sha256Hex(bytes), ReferenceHex(bytes, false)) << "length " << length;
    }
}

TEST(Base64, Rfc4648VectorsAndPadding) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"Zg==Zm9v", "f"},  // whatever follows the first "=" is ignored
        {"Zm8=Zm9v", "fo"},
        {"AP8A", std::string("\x00\xff\x00", 3)},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& v : vectors) EXPECT_EQ(Base64Decode(v.first), v.second) << v.first;
}

TEST(Base64, InvalidInputStopsWithoutReadingBeyondTheText) {
    // Outside the alphabet, "=" too early, a lone last character, high bytes:
    // decoding stops; the sanitizers watch every read.
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");
    EXPECT_EQ(Base64Decode("Z"), "");
    EXPECT_EQ(Base64Decode("=Zm9v"), "");
    EXPECT_EQ(Base64Decode("Z=g="), "");
    EXPECT_EQ(Base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(Base64Decode("\xff\xfe\x80\x81"), "");
    std::mt19937 random(4648);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, '\0');
        for (char& c : text) c = static_cast<char>(random());
        const std::string out = Base64Decode(text);
        // Each started group of four characters gives at most three bytes: 39 characters are 10
        // groups, so at most 30 bytes.
        EXPECT_LE(out.size(), (text.size() + 3) / 4 * 3);
    }
}

}  // namespace
