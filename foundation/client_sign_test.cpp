#include "foundation/client_sign.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using client_sign::RandomState;

// Puts the process-wide state and source back when a test ends.
class GeneratorGuard {
public:
    GeneratorGuard()
        : m_state(client_sign::CurrentStateForTest()), m_source(client_sign::SetRandomSourceForTest(nullptr)) {
        client_sign::SetRandomSourceForTest(m_source);
    }
    ~GeneratorGuard() {
        client_sign::SetRandomSourceForTest(m_source);
        client_sign::SetStateForTest(m_state);
    }

private:
    RandomState m_state;
    client_sign::RandomSource m_source;
};

bool FailingSource(unsigned char*, size_t) { return false; }
bool ZeroSource(unsigned char* out, size_t size) {
    memset(out, 0, size);
    return true;
}
// Bytes 0x00, 0x01, ... 0x0F.
bool CountingSource(unsigned char* out, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i);
    return true;
}

// The checks every made identity passes; "" when it does, else what is wrong.
std::string IdentityFault(const std::string& id) {
    if (id.size() != 39) return "length " + std::to_string(id.size());
    if (id.front() != '{' || id.compare(37, 2, "G}") != 0) return "braces";
    const std::string uuid = id.substr(1, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return "character " + std::to_string(i);
    }
    if (uuid[14] != '4') return "version";
    if (std::string("89ab").find(uuid[19]) == std::string::npos) return "variant";
    return std::string();
}

// Expected values computed separately from the generator's definition.
TEST(ClientSignGenerator, MatchesGoldenOutputs) {
    RandomState state = {{1, 2}};
    const uint64_t outputs[] = {0x800025ull, 0x2040083ull, 0x4000020c2460ull, 0xc00002108d21ull};
    for (uint64_t expected : outputs) EXPECT_EQ(expected, client_sign::Next(state));

    struct Case {
        uint64_t word0, word1;
        const char* first;
        const char* second;
        uint64_t after0, after1;
    };
    const Case cases[] = {
        {1, 2, "52000800-0000-4000-8380-040200000000", "0642c020-0004-4000-812d-80120000c000", 0x400000882400ull,
         0x800001886921ull},
        {0x0123456789abcdefull, 0xfedcba9876543210ull, "5f33146a-c0e9-4aaa-8456-03d44bc31247",
         "16707390-fa8e-49e8-8549-c19ce75b165b", 0xd75b857f45102f2ull, 0xdde062fff840c653ull},
        {~0ull, ~0ull, "fdfff700-0000-4008-bfdf-f380000000c7", "ef3e78ff-ff10-4eff-bef0-e70ffff1dd30",
         0x3e01ffff83e3ffull, 0xffffcfffff83fcffull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        RandomState s = {{c.word0, c.word1}};
        char text[37];
        memset(text, '#', sizeof(text));
        client_sign::FormatUuid(s, text);
        EXPECT_STREQ(c.first, text);
        client_sign::FormatUuid(s, text);
        EXPECT_STREQ(c.second, text);
        EXPECT_EQ(c.after0, s.word[0]);
        EXPECT_EQ(c.after1, s.word[1]);
    }

    // The process-wide functions run the same generator.
    GeneratorGuard guard;
    client_sign::SetStateForTest({{1, 2}});
    EXPECT_EQ(0x800025ull, NextRandom64());
    client_sign::SetStateForTest({{1, 2}});
    char text[37];
    FormatUuidV4(text);
    EXPECT_STREQ("52000800-0000-4000-8380-040200000000", text);
    EXPECT_EQ("{52000800-0000-4000-8380-040200000000G}", client_sign::IdentityText(text));
}

TEST(ClientSignGenerator, SeedsFromSourceBytesLittleEndian) {
    GeneratorGuard guard;
    client_sign::SetRandomSourceForTest(CountingSource);
    const std::string id = NewGuidString();
    const RandomState seeded = {{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull}};
    RandomState s = seeded;
    char text[37];
    client_sign::FormatUuid(s, text);
    EXPECT_EQ(client_sign::IdentityText(text), id);
    // Every new identity reseeds: the same bytes give the same identity.
    EXPECT_EQ(id, NewGuidString());
    EXPECT_EQ(std::wstring(id.begin(), id.end()), NewGuidWString());
}

TEST(ClientSignGenerator, ManyIdentitiesHaveTheFormAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string id = NewGuidString();
        ASSERT_EQ("", IdentityFault(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(500u, seen.size());

    // Over arbitrary states every nibble position takes many values, so no
    // digit is stuck.
    RandomState s = {{0x9E3779B97F4A7C15ull, 42}};
    std::vector<std::set<char>> digits(36);
    for (int i = 0; i < 2000; ++i) {
        char text[37];
        client_sign::FormatUuid(s, text);
        const std::string id = client_sign::IdentityText(text);
        ASSERT_EQ("", IdentityFault(id)) << id;
        for (size_t k = 0; k < 36; ++k) digits[k].insert(text[k]);
    }
    for (size_t k = 0; k < 36; ++k) {
        const size_t expected = (k == 8 || k == 13 || k == 18 || k == 23 || k == 14) ? 1 : (k == 19 ? 4 : 16);
        EXPECT_EQ(expected, digits[k].size()) << "position " << k;
    }
}

// Without the cryptographic source the generator must still neither stay at
// zero nor repeat itself.
TEST(ClientSignGenerator, FallsBackToLocalEntropy) {
    const client_sign::RandomSource broken[] = {FailingSource, ZeroSource};
    for (client_sign::RandomSource source : broken) {
        GeneratorGuard guard;
        client_sign::SetStateForTest({{0, 0}});
        client_sign::SetRandomSourceForTest(source);
        std::set<std::string> seen;
        for (int i = 0; i < 1000; ++i) {
            const std::string id = NewGuidString();
            ASSERT_EQ("", IdentityFault(id)) << id;
            seen.insert(id);
            const RandomState now = client_sign::CurrentStateForTest();
            ASSERT_FALSE(now.word[0] == 0 && now.word[1] == 0);
        }
        EXPECT_EQ(1000u, seen.size());
        EXPECT_EQ(0u, seen.count("{00000000-0000-4000-8000-000000000000G}"));
    }
}

TEST(ClientSignGenerator, SeedRules) {
    // All-zero bytes are refused and leave the state as it was.
    RandomState state = {{5, 6}};
    const unsigned char zeros[16] = {};
    EXPECT_FALSE(client_sign::SeedFromBytes(state, zeros));
    EXPECT_EQ(5u, state.word[0]);
    EXPECT_EQ(6u, state.word[1]);
    unsigned char one[16] = {};
    one[15] = 0x80;
    EXPECT_TRUE(client_sign::SeedFromBytes(state, one));
    EXPECT_EQ(0u, state.word[0]);
    EXPECT_EQ(0x8000000000000000ull, state.word[1]);

    // Mixing: no input gives the zero state; a change of any input word, or
    // of the old state, gives another state.
    const uint64_t base[4] = {0, 0, 0, 0};
    std::set<std::pair<uint64_t, uint64_t>> states;
    RandomState zero = {{0, 0}};
    client_sign::SeedFromEntropy(zero, base, 0);
    states.insert({zero.word[0], zero.word[1]});
    for (size_t changed = 0; changed < 4; ++changed) {
        for (uint64_t value : {1ull, 0x100000000ull, ~0ull}) {
            uint64_t words[4] = {0, 0, 0, 0};
            words[changed] = value;
            RandomState s = {{0, 0}};
            client_sign::SeedFromEntropy(s, words, 4);
            EXPECT_FALSE(s.word[0] == 0 && s.word[1] == 0);
            states.insert({s.word[0], s.word[1]});
        }
    }
    RandomState s = {{0, 0}};
    client_sign::SeedFromEntropy(s, base, 4);
    states.insert({s.word[0], s.word[1]});
    RandomState other = {{0, 1}};
    client_sign::SeedFromEntropy(other, base, 4);
    states.insert({other.word[0], other.word[1]});
    EXPECT_EQ(1u + 12u + 2u, states.size());

    // The fallback words are there and change from call to call.
    uint64_t first[16];
    uint64_t second[16];
    const size_t count = client_sign::GatherFallbackEntropy(first, 16);
    EXPECT_GE(count, 8u);
    EXPECT_EQ(count, client_sign::GatherFallbackEntropy(second, 16));
    EXPECT_NE(0, memcmp(first, second, count * sizeof(uint64_t)));
    EXPECT_EQ(2u, client_sign::GatherFallbackEntropy(first, 2));
}

TEST(ClientSignGenerator, ConcurrentIdentitiesAreDistinct) {
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(NewGuidString());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> seen;
    for (const auto& list : made) {
        for (const std::string& id : list) {
            EXPECT_EQ("", IdentityFault(id)) << id;
            seen.insert(id);
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
}

}  // namespace
