// The Internet settings' "SecureProtocols" raised for the banner and put
// back, on a key of the test's own under HKEY_CURRENT_USER: a missing value
// is removed again, a stored 0 written back as 0, a value with a modern TLS
// bit left alone.
#include "app/secure_protocols.h"

#include <gtest/gtest.h>

#include "foundation/registry.h"

namespace {

const wchar_t kKey[] = L"Software\\PymTests\\SecureProtocols";

class SecureProtocolsTest : public testing::Test {
protected:
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        DeleteUserValue(kKey, L"SecureProtocols");
    }
    void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
    static bool Read(DWORD* value) { return ReadUserDwordValue(kKey, L"SecureProtocols", value); }
};

TEST_F(SecureProtocolsTest, RaisedAndPutBack) {
    struct Case {
        bool stored;
        DWORD before;
        bool raised;
    };
    const Case cases[] = {
        {false, 0, true},      // no value: added, then removed again
        {true, 0, true},       // a stored 0: written back as 0
        {true, 0x80, true},    // TLS 1.0 only: 0xA80 meanwhile
        {true, 0x800, false},  // TLS 1.2 already: nothing written
        {true, 0x200, false},  // TLS 1.1 already
        {true, 0xA80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " value " << c.before);
        DeleteUserValue(kKey, L"SecureProtocols");
        if (c.stored) SetUserDwordValue(kKey, L"SecureProtocols", c.before);
        DWORD value = 0;
        {
            SecureProtocolsGuard guard(kKey);
            EXPECT_EQ(guard.Raise(), c.raised);
            EXPECT_FALSE(guard.Raise());  // once per raise
            ASSERT_TRUE(Read(&value));
            EXPECT_EQ(value, c.raised ? c.before | 0xA00 : c.before);
            EXPECT_EQ(guard.Restore(), c.raised);
            EXPECT_FALSE(guard.Restore());
        }
        value = 12345;
        EXPECT_EQ(Read(&value), c.stored);
        EXPECT_EQ(value, c.stored ? c.before : 12345u);
    }
}

TEST_F(SecureProtocolsTest, TheGuardPutsBackWhenItGoes) {
    {
        SecureProtocolsGuard guard(kKey);
        ASSERT_TRUE(guard.Raise());
    }
    DWORD value = 0;
    EXPECT_FALSE(Read(&value));  // there was none
}

}  // namespace
