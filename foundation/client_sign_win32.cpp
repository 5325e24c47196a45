// The registry side of the client identity and the channel record, and the
// CryptoAPI random source.
#include <windows.h>
#include <wincrypt.h>

#include "foundation/client_sign.h"
#include "foundation/system_info.h"

const wchar_t kChannelKey[] = L"Software\\NolCX\\";

namespace {

const wchar_t kClientSignValue[] = L"ClientSign";
// Values longer than this count as unreadable.
constexpr DWORD kMaxValueBytes = 100;

// An open key, closed when the object goes.
class OpenedKey {
public:
    OpenedKey(HKEY root, const std::wstring& subkey, REGSAM access) {
        if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                            nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~OpenedKey() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;

    explicit operator bool() const { return m_key != nullptr; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Under WOW64 the machine-wide keys live in the 32-bit view.
REGSAM MachineView() { return IsWow64() ? KEY_WOW64_32KEY : 0; }

std::wstring KeyA(const std::wstring& brand) { return L"Software\\" + brand + L"\\" + brand + L" Relay Kit\\"; }
std::wstring KeyB(const std::wstring& brand) { return L"Software\\" + brand + L"\\NOL\\"; }

// A value of at most kMaxValueBytes bytes, whatever its type, as text up to
// its first zero (null name: the default value).
bool ReadValue(HKEY key, const wchar_t* name, std::wstring& text) {
    wchar_t buffer[kMaxValueBytes / sizeof(wchar_t) + 1] = {};
    DWORD size = kMaxValueBytes;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
        return false;
    }
    text = buffer;
    return true;
}

bool ReadValueAt(HKEY root, const std::wstring& subkey, REGSAM access, const wchar_t* name, std::wstring& text) {
    OpenedKey key(root, subkey, access);
    return key && ReadValue(key.Get(), name, text);
}

void WriteText(HKEY key, const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

namespace client_sign {

bool SystemRandomBytes(unsigned char* out, size_t size) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    const bool ok = CryptGenRandom(provider, static_cast<DWORD>(size), out) != FALSE;
    CryptReleaseContext(provider, 0);
    return ok;
}

}  // namespace client_sign

std::wstring ReadClientSign(const std::wstring& brand) {
    const REGSAM view = MachineView();
    const struct {
        HKEY root;
        std::wstring subkey;
        REGSAM access;
    } places[] = {
        {HKEY_CURRENT_USER, KeyA(brand), KEY_READ},
        {HKEY_LOCAL_MACHINE, KeyA(brand), KEY_READ | view},
        {HKEY_LOCAL_MACHINE, KeyB(brand), KEY_READ | view},
    };
    for (const auto& place : places) {
        std::wstring text;
        // An empty value names nobody; the next place may hold the identity.
        if (ReadValueAt(place.root, place.subkey, place.access, kClientSignValue, text) && !text.empty()) {
            return text;
        }
    }
    return std::wstring();
}

std::wstring GetOrCreateClientSign(const std::wstring& brand) {
    std::wstring sign = ReadClientSign(brand);
    if (!sign.empty()) return sign;
    sign = NewGuidWString();
    const REGSAM view = MachineView();
    for (const std::wstring& subkey : {KeyA(brand), KeyB(brand)}) {
        OpenedKey key(HKEY_LOCAL_MACHINE, subkey, KEY_WRITE | view);
        if (key) WriteText(key.Get(), kClientSignValue, sign);
    }
    return sign;
}

void WriteChannelRecordAt(const std::wstring& subkey, const std::wstring& productId, const std::wstring& appId,
                          const std::wstring& channel) {
    const std::wstring& name = appId.empty() ? productId : appId;
    OpenedKey key(HKEY_LOCAL_MACHINE, subkey, KEY_ALL_ACCESS | MachineView());
    if (!key) return;
    std::wstring first;
    if (!ReadValue(key.Get(), nullptr, first)) WriteText(key.Get(), nullptr, channel);
    // Without any id the product's value would be the default value itself,
    // and the machine's first channel would be lost.
    if (!name.empty()) WriteText(key.Get(), name.c_str(), channel);
}

std::wstring ReadDefaultChannelAt(const std::wstring& subkey) {
    std::wstring text;
    if (!ReadValueAt(HKEY_LOCAL_MACHINE, subkey, KEY_ALL_ACCESS | MachineView(), nullptr, text)) return std::wstring();
    return text;
}

void WriteChannelRecord(const std::wstring& productId, const std::wstring& appId, const std::wstring& channel) {
    WriteChannelRecordAt(kChannelKey, productId, appId, channel);
}

std::wstring ReadDefaultChannel() { return ReadDefaultChannelAt(kChannelKey); }
