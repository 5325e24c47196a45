#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/client_sign.h"
#include "foundation/system_info.h"

namespace {

// The machine-wide keys of this process: the 32-bit view under WOW64.
REGSAM OwnView() { return IsWow64() ? KEY_WOW64_32KEY : 0; }
// The view the program must not use on 64-bit Windows.
REGSAM OtherView() { return KEY_WOW64_64KEY; }

void DeleteTree(HKEY root, REGSAM view, const std::wstring& name) {
    HKEY software = nullptr;
    if (RegOpenKeyExW(root, L"Software", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS) return;
    RegDeleteTreeW(software, name.c_str());
    RegDeleteKeyExW(software, name.c_str(), view, 0);
    RegCloseKey(software);
}

bool KeyExists(HKEY root, const std::wstring& subkey, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool SetValue(HKEY root, const std::wstring& subkey, REGSAM view, const wchar_t* name, DWORD type,
              const std::wstring& text, bool withZero = true) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The system counts a zero that follows the data as part of a string, so
    // a text stored without one is followed by something else.
    std::vector<wchar_t> data(text.begin(), text.end());
    data.push_back(withZero ? L'\0' : L'#');
    const DWORD bytes = static_cast<DWORD>((text.size() + (withZero ? 1 : 0)) * sizeof(wchar_t));
    const bool ok =
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// The value as stored: false when absent. `type` gets its type.
bool GetValue(HKEY root, const std::wstring& subkey, REGSAM view, const wchar_t* name, std::wstring& text,
              DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    DWORD got = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &got, nullptr, &size) == ERROR_SUCCESS;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    ok = ok &&
         RegQueryValueExW(key, name, nullptr, &got, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    // What was stored, the terminating zero left out.
    text.assign(buffer.data(), size / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    if (type != nullptr) *type = got;
    return true;
}

// Keys of a brand and a channel key of this test's own, removed before and
// after each case.
class ClientSignRegistry : public testing::Test {
protected:
    ClientSignRegistry()
        : brand(L"PymTestBrand" + std::to_wstring(GetCurrentProcessId())),
          keyA(L"Software\\" + brand + L"\\" + brand + L" Relay Kit\\"),
          keyB(L"Software\\" + brand + L"\\NOL\\"),
          channelTop(L"PymTestChannel" + std::to_wstring(GetCurrentProcessId())),
          channelKey(L"Software\\" + channelTop + L"\\NolCX\\") {}
    void SetUp() override { Clean(); }
    void TearDown() override {
        Clean();
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\" + brand, 0));
        for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\" + brand, view));
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\" + channelTop, view));
        }
    }
    void Clean() {
        DeleteTree(HKEY_CURRENT_USER, 0, brand);
        for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
            DeleteTree(HKEY_LOCAL_MACHINE, view, brand);
            DeleteTree(HKEY_LOCAL_MACHINE, view, channelTop);
        }
    }

    const std::wstring brand;
    const std::wstring keyA;
    const std::wstring keyB;
    const std::wstring channelTop;
    const std::wstring channelKey;
};

TEST_F(ClientSignRegistry, ReadsTheFirstPlaceThatHoldsAnIdentity) {
    const std::wstring cu = L"{cu-identity}";
    const std::wstring lmA = L"{machine-a}";
    const std::wstring lmB = L"{machine-b}";
    const std::wstring odd = L" not \"a\" <uuid> & \u00E9 ";
    const std::wstring fifty(50, L'x');  // 100 bytes without a zero: still readable
    const std::wstring long51(51, L'y');
    const std::wstring empty;
    struct Stored {
        const std::wstring* text;  // null: no value
        DWORD type;
        bool withZero;
    };
    const Stored none = {nullptr, REG_SZ, true};
    struct Case {
        const char* what;
        Stored atCu, atA, atB;
        std::wstring expected;
    };
    const Case cases[] = {
        {"nothing anywhere", none, none, none, L""},
        {"user key wins", {&cu, REG_SZ, true}, {&lmA, REG_SZ, true}, {&lmB, REG_SZ, true}, cu},
        {"machine key A before B", none, {&lmA, REG_SZ, true}, {&lmB, REG_SZ, true}, lmA},
        {"machine key B alone", none, none, {&lmB, REG_SZ, true}, lmB},
        {"user key alone", {&cu, REG_SZ, true}, none, none, cu},
        {"any text unchanged", {&odd, REG_SZ, true}, none, {&lmB, REG_SZ, true}, odd},
        {"type ignored", {&cu, REG_EXPAND_SZ, true}, {&lmA, REG_SZ, true}, none, cu},
        {"no terminating zero", none, {&lmA, REG_SZ, false}, none, lmA},
        {"100 bytes read", {&fifty, REG_SZ, false}, {&lmA, REG_SZ, true}, none, fifty},
        {"longer values skipped", {&long51, REG_SZ, true}, {&long51, REG_SZ, false}, {&lmB, REG_SZ, true}, lmB},
        {"empty values skipped", {&empty, REG_SZ, true}, {&empty, REG_SZ, false}, {&lmB, REG_SZ, true}, lmB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clean();
        const struct {
            HKEY root;
            const std::wstring& subkey;
            REGSAM view;
            const Stored& stored;
        } places[] = {{HKEY_CURRENT_USER, keyA, 0, c.atCu},
                      {HKEY_LOCAL_MACHINE, keyA, OwnView(), c.atA},
                      {HKEY_LOCAL_MACHINE, keyB, OwnView(), c.atB}};
        for (const auto& place : places) {
            if (place.stored.text == nullptr) continue;
            ASSERT_TRUE(SetValue(place.root, place.subkey, place.view, L"ClientSign", place.stored.type,
                                 *place.stored.text, place.stored.withZero));
        }
        EXPECT_EQ(c.expected, ReadClientSign(brand));
        // A read stores nothing, and finds what it found before.
        std::wstring text;
        EXPECT_EQ(c.atB.text != nullptr, GetValue(HKEY_LOCAL_MACHINE, keyB, OwnView(), L"ClientSign", text));
        EXPECT_EQ(c.expected, ReadClientSign(brand));
        if (!c.expected.empty()) {
            EXPECT_EQ(c.expected, GetOrCreateClientSign(brand));
        }
    }
}

TEST_F(ClientSignRegistry, FirstRunStoresOneNewIdentityUnderBothMachineKeys) {
    EXPECT_EQ(L"", ReadClientSign(brand));
    const std::wstring made = GetOrCreateClientSign(brand);
    ASSERT_EQ(39u, made.size());
    EXPECT_EQ(L'{', made.front());
    EXPECT_EQ(L"G}", made.substr(37));
    EXPECT_EQ(L'4', made[15]);
    EXPECT_NE(std::wstring::npos, std::wstring(L"89ab").find(made[20]));

    for (const std::wstring* subkey : {&keyA, &keyB}) {
        std::wstring text;
        DWORD type = 0;
        ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, *subkey, OwnView(), L"ClientSign", text, &type));
        EXPECT_EQ(made, text);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    }
    std::wstring text;
    EXPECT_FALSE(GetValue(HKEY_CURRENT_USER, keyA, 0, L"ClientSign", text));

    // Later calls, and reads, give the same identity.
    EXPECT_EQ(made, GetOrCreateClientSign(brand));
    EXPECT_EQ(made, ReadClientSign(brand));

    // Another brand gets its own.
    const std::wstring otherBrand = brand + L"x";
    const std::wstring other = GetOrCreateClientSign(otherBrand);
    EXPECT_NE(made, other);
    DeleteTree(HKEY_CURRENT_USER, 0, otherBrand);
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)})
        DeleteTree(HKEY_LOCAL_MACHINE, view, otherBrand);
}

// On 64-bit Windows the machine-wide records live in the 32-bit view only; on
// 32-bit Windows both view flags name the same keys.
TEST_F(ClientSignRegistry, MachineKeysLiveInThe32BitView) {
    const std::wstring made = GetOrCreateClientSign(brand);
    WriteChannelRecordAt(channelKey, L"7", L"", L"web");
    std::wstring text;
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, keyA, KEY_WOW64_32KEY, L"ClientSign", text));
    EXPECT_EQ(made, text);
    ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, channelKey, KEY_WOW64_32KEY, nullptr, text));
    EXPECT_EQ(L"web", text);
    const bool sameKeys = !IsWow64();
    EXPECT_EQ(sameKeys, GetValue(HKEY_LOCAL_MACHINE, keyA, OtherView(), L"ClientSign", text));
    EXPECT_EQ(sameKeys, GetValue(HKEY_LOCAL_MACHINE, keyB, OtherView(), L"ClientSign", text));
    EXPECT_EQ(sameKeys, GetValue(HKEY_LOCAL_MACHINE, channelKey, OtherView(), nullptr, text));

    if (IsWow64()) {
        // A value only in the 64-bit view is not this program's.
        Clean();
        ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, keyB, OtherView(), L"ClientSign", REG_SZ, L"{64-bit}"));
        EXPECT_EQ(L"", ReadClientSign(brand));
        ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, channelKey, OtherView(), nullptr, REG_SZ, L"64"));
        EXPECT_EQ(L"", ReadDefaultChannelAt(channelKey));
    }
}

TEST_F(ClientSignRegistry, ChannelRecordKeepsTheFirstChannel) {
    // A read of a missing key leaves the key behind, empty.
    EXPECT_EQ(L"", ReadDefaultChannelAt(channelKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, channelKey, OwnView()));

    struct Step {
        const wchar_t* productId;
        const wchar_t* appId;
        const wchar_t* channel;
        const wchar_t* name;  // the value that must hold `channel` afterwards
        const wchar_t* first;
    };
    const Step steps[] = {
        {L"101", L"appA", L"store", L"appA", L"store"},  // the first run sets the default value
        {L"102", L"", L"web", L"102", L"store"},         // no application id: the product id names it
        {L"101", L"appA", L"mail", L"appA", L"store"},   // the product's value follows the latest channel
        {L"103", L"appC", L"", L"appC", L"store"},
        {L"", L"", L"none", nullptr, L"store"},  // no id at all: the first channel stays
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(step.channel)));
        WriteChannelRecordAt(channelKey, step.productId, step.appId, step.channel);
        std::wstring text;
        if (step.name != nullptr) {
            DWORD type = 0;
            ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, channelKey, OwnView(), step.name, text, &type));
            EXPECT_EQ(step.channel, text);
            EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
        }
        ASSERT_TRUE(GetValue(HKEY_LOCAL_MACHINE, channelKey, OwnView(), nullptr, text));
        EXPECT_EQ(step.first, text);
        EXPECT_EQ(step.first, ReadDefaultChannelAt(channelKey));
    }
    std::wstring text;
    EXPECT_FALSE(GetValue(HKEY_LOCAL_MACHINE, channelKey, OwnView(), L"101", text));  // appA took it
    EXPECT_FALSE(GetValue(HKEY_LOCAL_MACHINE, channelKey, OwnView(), L"103", text));

    // A default value longer than 100 bytes cannot be read and is replaced.
    ASSERT_TRUE(SetValue(HKEY_LOCAL_MACHINE, channelKey, OwnView(), nullptr, REG_SZ, std::wstring(60, L'z')));
    EXPECT_EQ(L"", ReadDefaultChannelAt(channelKey));
    WriteChannelRecordAt(channelKey, L"104", L"", L"retail");
    EXPECT_EQ(L"retail", ReadDefaultChannelAt(channelKey));
}

TEST(ClientSignCrypto, SystemSourceGivesFreshBytes) {
    unsigned char first[16] = {};
    unsigned char second[16] = {};
    ASSERT_TRUE(client_sign::SystemRandomBytes(first, sizeof(first)));
    ASSERT_TRUE(client_sign::SystemRandomBytes(second, sizeof(second)));
    EXPECT_NE(0, memcmp(first, second, sizeof(first)));
    const unsigned char zeros[16] = {};
    EXPECT_NE(0, memcmp(first, zeros, sizeof(first)));
}

}  // namespace
