// The registry functions against the real registry (run under Wine, in a
// 64-bit and a 32-bit Windows prefix). Every key the tests write lies under
// "Software\PymTest\<unique>" of HKLM (both views) or HKCU, removed at the end.
#include "foundation/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/system_info.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

const REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// A value to store: REG_SZ text, REG_DWORD, or raw bytes of any type.
struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
};

Value Sz(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, type, std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t))};
}

Value Dword(const std::wstring& name, DWORD number) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(&number);
    return {name, REG_DWORD, std::vector<BYTE>(begin, begin + sizeof(number))};
}

Value Raw(const std::wstring& name, DWORD type, std::vector<BYTE> bytes) { return {name, type, std::move(bytes)}; }

bool WriteKey(HKEY root, const std::wstring& subkey, REGSAM view, const std::vector<Value>& values) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    for (const Value& value : values) {
        ok = ok && RegSetValueExW(key, value.name.c_str(), 0, value.type, value.bytes.data(),
                                  static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

bool KeyExists(HKEY root, const std::wstring& subkey, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The raw data of a value, and its type; false when it cannot be read.
bool ReadRaw(HKEY root, const std::wstring& subkey, REGSAM view, const std::wstring& name, DWORD* type,
             std::vector<BYTE>* bytes) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool ok = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        bytes->assign(size, 0);
        ok = RegQueryValueExW(key, name.c_str(), nullptr, type, bytes->data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

// "Software\PymTest\<unique>" in HKCU and in both views of HKLM, removed with
// everything under it when the fixture ends ("Software\PymTest" too, once
// empty).
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        m_unique = L"R" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
                   std::to_wstring(++s_counter);
        m_root = L"Software\\PymTest\\" + m_unique;
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, m_root, KEY_WOW64_64KEY));
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, m_root, KEY_WOW64_32KEY));
        ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, m_root, 0));
    }

    void TearDown() override {
        for (REGSAM view : kViews) Remove(HKEY_LOCAL_MACHINE, view);
        Remove(HKEY_CURRENT_USER, 0);
        for (REGSAM view : kViews) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, m_root, view));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_root, 0));
    }

    // The test's own subkey below "Software\".
    const std::wstring& Root() const { return m_root; }
    // The brand whose records lie under the test's subkey.
    std::wstring Brand(const std::wstring& name) const { return L"PymTest\\" + m_unique + L"\\" + name; }

private:
    void Remove(HKEY root, REGSAM view) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(root, L"Software\\PymTest", 0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS) {
            RegDeleteTreeW(parent, m_unique.c_str());
            RegCloseKey(parent);
        }
        RegDeleteKeyExW(root, L"Software\\PymTest", view, 0);  // only when nothing else is left in it
    }

    static int s_counter;
    std::wstring m_unique, m_root;
};

int RegistryTest::s_counter = 0;

TEST_F(RegistryTest, InstalledProductRecordTable) {
    const std::wstring longText(254, L'x');
    const std::wstring tooLong(255, L'x');
    struct Record {
        std::wstring key;
        std::vector<Value> values;
    };
    struct Case {
        const char* name;
        std::vector<Record> records;
        bool found;
        std::wstring version, installName, installPath;
    };
    const std::vector<Case> cases = {
        {"one complete record",
         {{L"Salvadex",
           {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"6.4.0.12"), Sz(L"InstallName", L"sx.exe"),
            Sz(L"InstallPath", L"C:\\Program Files\\Salvadex")}}},
         true,
         L"6.4.0.12",
         L"sx.exe",
         L"C:\\Program Files\\Salvadex"},
        {"two records of the product: the first enumerated decides",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"1.0")}},
          {L"B", {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"2.0"), Sz(L"InstallName", L"b.exe")}}},
         true,
         L"1.0",
         L"",
         L""},
        {"a first record with empty InstallInfo is passed over",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", L""), Sz(L"Version", L"1.0")}},
          {L"B", {Dword(L"PID", 7), Sz(L"InstallInfo", L"yes"), Sz(L"Version", L"2.0")}}},
         true,
         L"2.0",
         L"",
         L""},
        {"installed but without a version",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Sz(L"InstallPath", L"D:\\Sx")}}},
         true,
         L"",
         L"",
         L"D:\\Sx"},
        {"records of other products only",
         {{L"A", {Dword(L"PID", 8), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"1.0")}}},
         false},
        {"a PID stored as text never matches",
         {{L"A", {Sz(L"PID", L"7"), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"1.0")}}},
         false},
        {"a PID stored as four raw bytes never matches",
         {{L"A", {Raw(L"PID", REG_BINARY, {7, 0, 0, 0}), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"1.0")}}},
         false},
        {"no InstallInfo at all", {{L"A", {Dword(L"PID", 7), Sz(L"Version", L"1.0")}}}, false},
        {"InstallInfo of another type",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", L"1", REG_EXPAND_SZ), Sz(L"Version", L"1.0")}}},
         false},
        {"InstallInfo of 254 characters is read",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", longText), Sz(L"Version", L"1.0")}}},
         true,
         L"1.0"},
        {"InstallInfo of 255 characters is not",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", tooLong), Sz(L"Version", L"1.0")}}},
         false},
        {"values of 254 characters are read, longer ones are missing",
         {{L"A",
           {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Sz(L"Version", tooLong), Sz(L"InstallName", longText),
            Raw(L"InstallPath", REG_SZ, {'C', 0, ':', 0})}}},  // no terminator stored
         true,
         L"",
         longText,
         L"C:"},
        {"a Version of another type is missing",
         {{L"A", {Dword(L"PID", 7), Sz(L"InstallInfo", L"1"), Dword(L"Version", 5)}}},
         true},
        {"no records", {}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::wstring brand = Brand(std::to_wstring(i));
        for (const Record& record : c.records) {
            // The records lie where a 32-bit installer put them.
            ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, L"Software\\" + brand + L"\\" + record.key, 0, record.values));
        }
        EXPECT_EQ(HasInstalledProductVersion(brand, 7), c.found);
        EXPECT_EQ(GetInstalledProductVersion(brand, 7), c.version);
        EXPECT_EQ(GetInstalledProductName(brand, 7), c.installName);
        EXPECT_EQ(GetInstalledProductPath(brand, 7), c.installPath);
        std::wstring value = L"unchanged";
        EXPECT_EQ(FindInstalledProductValue(brand, L"NoSuchValue", value, 7), c.found);
        EXPECT_EQ(value, L"unchanged");
    }
    EXPECT_FALSE(HasInstalledProductVersion(Brand(L"missing"), 7));
}

TEST_F(RegistryTest, InstalledProductRecordsAreReadInThe32BitView) {
    const std::wstring brand64 = Brand(L"only64");
    ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, L"Software\\" + brand64 + L"\\rec", KEY_WOW64_64KEY,
                         {Dword(L"PID", 3), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"64.0")}));
    const std::wstring brand32 = Brand(L"only32");
    ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, L"Software\\" + brand32 + L"\\rec", KEY_WOW64_32KEY,
                         {Dword(L"PID", 3), Sz(L"InstallInfo", L"1"), Sz(L"Version", L"32.0")}));
    EXPECT_EQ(GetInstalledProductVersion(brand32, 3), L"32.0");
    if (IsWow64()) {
        // The native branch is not this program's.
        EXPECT_FALSE(HasInstalledProductVersion(brand64, 3));
        EXPECT_EQ(GetInstalledProductVersion(brand64, 3), L"");
    } else {
        // One registry: the flag changes nothing.
        EXPECT_EQ(GetInstalledProductVersion(brand64, 3), L"64.0");
    }
}

TEST_F(RegistryTest, ReadStringValueHonoursTheViewsAndTheType) {
    const std::wstring key = Root() + L"\\Strings";
    ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY,
                         {Sz(L"Where", L"native"), Raw(L"Bare", REG_SZ, {'a', 0, 'b', 0}),
                          Raw(L"Inner", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}), Dword(L"Number", 1),
                          Sz(L"Expand", L"%TEMP%", REG_EXPAND_SZ), Sz(L"Empty", L"")}));
    ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, {Sz(L"Where", L"wow")}));

    std::wstring native, wow, plain;
    ASSERT_TRUE(ReadStringValue(HKEY_LOCAL_MACHINE, key, L"Where", KEY_WOW64_64KEY, native));
    ASSERT_TRUE(ReadStringValue(HKEY_LOCAL_MACHINE, key, L"Where", KEY_WOW64_32KEY, wow));
    ASSERT_TRUE(ReadStringValue(HKEY_LOCAL_MACHINE, key, L"Where", 0, plain));
    EXPECT_EQ(wow, L"wow");
    EXPECT_EQ(plain, L"wow");
    EXPECT_EQ(native, IsWow64() ? L"native" : L"wow");  // one key on 32-bit Windows: the second write won

    struct Case {
        const wchar_t* name;
        size_t maxChars;
        bool read;
        std::wstring text;
    };
    const Case cases[] = {
        {L"Bare", 0, true, L"ab"},  // stored without a terminator
        {L"Inner", 0, true, L"a"},  // cut at the first zero
        {L"Bare", 2, true, L"ab"},  {L"Bare", 1, false, L""},   {L"Empty", 0, true, L""},
        {L"Number", 0, false, L""}, {L"Expand", 0, false, L""}, {L"Missing", 0, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name) + " max " + std::to_string(c.maxChars));
        std::wstring value = L"unchanged";
        EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, key, c.name, KEY_WOW64_64KEY, value, c.maxChars), c.read);
        EXPECT_EQ(value, c.read ? c.text : L"unchanged");
    }
    std::wstring value;
    EXPECT_FALSE(ReadStringValue(HKEY_LOCAL_MACHINE, key + L"\\Missing", L"Where", 0, value));
}

TEST_F(RegistryTest, UserDwordValue) {
    const std::wstring key = Root() + L"\\Internet Settings";
    ASSERT_TRUE(WriteKey(HKEY_CURRENT_USER, key, 0,
                         {Raw(L"Binary", REG_BINARY, {0x78, 0x56, 0x34, 0x12}),
                          Raw(L"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}), Sz(L"Text", L"2688")}));

    SetUserDwordValue(key, L"SecureProtocols", 0xA80);
    EXPECT_EQ(GetUserDwordValue(key, L"SecureProtocols"), 0xA80u);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, key, 0, L"SecureProtocols", &type, &bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(bytes, (std::vector<BYTE>{0x80, 0x0A, 0, 0}));
    SetUserDwordValue(key, L"SecureProtocols", 0);
    EXPECT_EQ(GetUserDwordValue(key, L"SecureProtocols"), 0u);

    // The type is not looked at; what does not fit four bytes reads as 0.
    EXPECT_EQ(GetUserDwordValue(key, L"Binary"), 0x12345678u);
    EXPECT_EQ(GetUserDwordValue(key, L"Qword"), 0u);
    EXPECT_EQ(GetUserDwordValue(key, L"Text"), 0u);
    EXPECT_EQ(GetUserDwordValue(key, L"Missing"), 0u);

    // A stored 0 and a missing value read apart; a deleted value is missing.
    DWORD read = 77;
    EXPECT_TRUE(ReadUserDwordValue(key, L"SecureProtocols", &read));
    EXPECT_EQ(read, 0u);
    read = 77;
    EXPECT_FALSE(ReadUserDwordValue(key, L"Missing", &read));
    EXPECT_EQ(read, 77u);
    EXPECT_FALSE(ReadUserDwordValue(key, L"Qword", &read));
    EXPECT_TRUE(DeleteUserValue(key, L"SecureProtocols"));
    EXPECT_FALSE(ReadUserDwordValue(key, L"SecureProtocols", &read));
    EXPECT_TRUE(DeleteUserValue(key, L"SecureProtocols"));   // gone already
    EXPECT_TRUE(ReadUserDwordValue(key, L"Binary", &read));  // the others stay
    EXPECT_EQ(read, 0x12345678u);

    // A missing subkey is not created.
    const std::wstring missing = Root() + L"\\Missing";
    EXPECT_FALSE(DeleteUserValue(missing, L"SecureProtocols"));
    EXPECT_FALSE(ReadUserDwordValue(missing, L"SecureProtocols", &read));
    SetUserDwordValue(missing, L"SecureProtocols", 5);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, missing, 0));
    EXPECT_EQ(GetUserDwordValue(missing, L"SecureProtocols"), 0u);
}

TEST_F(RegistryTest, SiblingProductExeTable) {
    ScratchDir dir;
    const std::wstring exe64 = dir.Path() + L"hub64.exe";
    const std::wstring exe32 = dir.Path() + L"hub32.exe";
    const std::wstring gone = dir.Path() + L"gone.exe";
    ASSERT_TRUE(WriteFileBytes(exe64, "MZ"));
    ASSERT_TRUE(WriteFileBytes(exe32, "MZ"));
    const std::wstring unset = L"<unset>";
    struct Case {
        const char* name;
        std::wstring native, wow;  // "InstallName" in each view; unset: no value
        std::wstring onWow64, on32Bit;
    };
    const Case cases[] = {
        {"both name existing files", exe64, exe32, exe64, exe32},
        {"the native one is gone", gone, exe32, exe32, exe32},
        {"neither exists: the 32-bit view's value", gone, dir.Path() + L"other.exe", dir.Path() + L"other.exe",
         dir.Path() + L"other.exe"},
        {"only the native view, file gone", gone, unset, L"", gone},
        {"only the native view, file there", exe64, unset, exe64, exe64},
        {"only the 32-bit view, file gone", unset, gone, gone, gone},
        {"a folder is no executable", dir.Path(), unset, L"", dir.Path()},
        {"no record", unset, unset, L"", L""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::wstring key = Root() + L"\\Sibling" + std::to_wstring(i);
        // Written in this order, so on 32-bit Windows the second write is the value.
        if (c.native != unset) {
            ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, {Sz(L"InstallName", c.native)}));
        }
        if (c.wow != unset) {
            ASSERT_TRUE(WriteKey(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, {Sz(L"InstallName", c.wow)}));
        }
        EXPECT_EQ(GetSiblingProductExeAt(key), IsWow64() ? c.onWow64 : c.on32Bit);
    }

    // The real record does not exist in a fresh test prefix.
    if (!KeyExists(HKEY_LOCAL_MACHINE, kSiblingProductKey, KEY_WOW64_64KEY) &&
        !KeyExists(HKEY_LOCAL_MACHINE, kSiblingProductKey, KEY_WOW64_32KEY)) {
        EXPECT_EQ(GetSiblingProductExe(), L"");
        EXPECT_FALSE(IsSiblingProductInstalled());
    }
}

TEST_F(RegistryTest, AppCompatLayerIsSetInBothViews) {
    const std::wstring layers = Root() + L"\\AppCompatFlags\\Layers\\";
    const std::wstring program = L"C:\\Temp\\Salvadex_setup.exe";
    SetAppCompatLayerAt(layers, program, L"~ WIN7RTM");
    SetAppCompatLayerAt(layers, L"C:\\Temp\\long.exe", std::wstring(150, L'L'));
    for (REGSAM view : kViews) {
        SCOPED_TRACE(view == KEY_WOW64_64KEY ? "64-bit view" : "32-bit view");
        DWORD type = 0;
        std::vector<BYTE> bytes;
        ASSERT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, layers, view, program, &type, &bytes));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        const std::wstring layer = L"~ WIN7RTM";
        const BYTE* begin = reinterpret_cast<const BYTE*>(layer.c_str());
        EXPECT_EQ(bytes, std::vector<BYTE>(begin, begin + (layer.size() + 1) * sizeof(wchar_t)));  // with its zero
        std::wstring text;
        ASSERT_TRUE(ReadStringValue(HKEY_LOCAL_MACHINE, layers, L"C:\\Temp\\long.exe", view, text));
        EXPECT_EQ(text, std::wstring(99, L'L'));
    }
    if (IsWow64()) {
        // Two keys, one per view: removing one leaves the other.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, layers.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
                  ERROR_SUCCESS);
        RegDeleteValueW(key, program.c_str());
        RegCloseKey(key);
        std::wstring text;
        EXPECT_FALSE(ReadStringValue(HKEY_LOCAL_MACHINE, layers, program, KEY_WOW64_64KEY, text));
        EXPECT_TRUE(ReadStringValue(HKEY_LOCAL_MACHINE, layers, program, KEY_WOW64_32KEY, text));
    }
}

}  // namespace
