#include "foundation/registry.h"

#include <vector>

const wchar_t kSiblingProductKey[] = L"Software\\Brantivo\\Brantivo Mosaic Hub";
const wchar_t kAppCompatLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\";

namespace {

// The record texts are read into a buffer of 255 characters, terminator
// included.
constexpr size_t kRecordTextChars = 254;
// The layer text is held in 100 characters, terminator included.
constexpr size_t kLayerChars = 99;

// An open key, closed when the object goes.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Open(HKEY root, const std::wstring& subkey, REGSAM access) {
        return RegOpenKeyExW(root, subkey.c_str(), 0, access, &m_key) == ERROR_SUCCESS;
    }
    bool Create(HKEY root, const std::wstring& subkey, REGSAM access) {
        return RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                               nullptr) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// A REG_SZ of the open key. Stored texts need not end with a zero, so the
// buffer has room for one more and the text is cut at its first zero.
bool QueryString(HKEY key, const wchar_t* name, size_t maxChars, std::wstring& value) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    const std::wstring text(buffer.data());
    if (maxChars != 0 && text.size() > maxChars) return false;
    value = text;
    return true;
}

bool QueryDword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data)) {
        return false;
    }
    value = data;
    return true;
}

bool IsRecordOf(HKEY record, int productId) {
    DWORD pid = 0;
    if (!QueryDword(record, L"PID", pid) || pid != static_cast<DWORD>(productId)) return false;
    std::wstring installInfo;
    return QueryString(record, L"InstallInfo", kRecordTextChars, installInfo) && !installInfo.empty();
}

bool IsExistingFile(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring InstalledProductValue(const std::wstring& brand, const wchar_t* name, int productId) {
    std::wstring value;
    FindInstalledProductValue(brand, name, value, productId, HKEY_LOCAL_MACHINE);
    return value;
}

}  // namespace

bool ReadStringValue(HKEY root, const std::wstring& subkey, const std::wstring& name, REGSAM view, std::wstring& value,
                     size_t maxChars) {
    Key key;
    return key.Open(root, subkey, KEY_READ | view) && QueryString(key.Get(), name.c_str(), maxChars, value);
}

bool FindInstalledProductValue(const std::wstring& brand, const std::wstring& name, std::wstring& value, int productId,
                               HKEY root) {
    Key records;
    if (!records.Open(root, L"Software\\" + brand, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) return false;
    for (DWORD index = 0;; ++index) {
        wchar_t subkey[261] = {};
        DWORD length = 261;
        if (RegEnumKeyExW(records.Get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        Key record;
        if (!record.Open(records.Get(), subkey, KEY_QUERY_VALUE) || !IsRecordOf(record.Get(), productId)) continue;
        std::wstring text;
        if (QueryString(record.Get(), name.c_str(), kRecordTextChars, text) && !text.empty()) value = text;
        return true;
    }
}

bool HasInstalledProductVersion(const std::wstring& brand, int productId) {
    std::wstring version;
    return FindInstalledProductValue(brand, L"Version", version, productId, HKEY_LOCAL_MACHINE);
}

std::wstring GetInstalledProductVersion(const std::wstring& brand, int productId) {
    return InstalledProductValue(brand, L"Version", productId);
}

std::wstring GetInstalledProductName(const std::wstring& brand, int productId) {
    return InstalledProductValue(brand, L"InstallName", productId);
}

std::wstring GetInstalledProductPath(const std::wstring& brand, int productId) {
    return InstalledProductValue(brand, L"InstallPath", productId);
}

void SetUserDwordValue(const std::wstring& subkey, const std::wstring& name, DWORD value) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, subkey, KEY_ALL_ACCESS)) return;
    RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

DWORD GetUserDwordValue(const std::wstring& subkey, const std::wstring& name) {
    DWORD value = 0;
    return ReadUserDwordValue(subkey, name, &value) ? value : 0;
}

bool ReadUserDwordValue(const std::wstring& subkey, const std::wstring& name, DWORD* value) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, subkey, KEY_QUERY_VALUE)) return false;
    DWORD read = 0;
    DWORD size = sizeof(read);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    // A shorter value is read into the low bytes of a zeroed DWORD.
    *value = read;
    return true;
}

bool DeleteUserValue(const std::wstring& subkey, const std::wstring& name) {
    Key key;
    if (!key.Open(HKEY_CURRENT_USER, subkey, KEY_SET_VALUE)) return false;
    const LONG result = RegDeleteValueW(key.Get(), name.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

std::wstring GetSiblingProductExe() { return GetSiblingProductExeAt(kSiblingProductKey); }

bool IsSiblingProductInstalled() { return IsExistingFile(GetSiblingProductExe()); }

std::wstring GetSiblingProductExeAt(const std::wstring& subkey) {
    std::wstring native;
    if (ReadStringValue(HKEY_LOCAL_MACHINE, subkey, L"InstallName", KEY_WOW64_64KEY, native) &&
        IsExistingFile(native)) {
        return native;
    }
    std::wstring wow;
    if (ReadStringValue(HKEY_LOCAL_MACHINE, subkey, L"InstallName", KEY_WOW64_32KEY, wow)) return wow;
    return std::wstring();
}

void SetAppCompatLayer(const std::wstring& path, const std::wstring& layer) {
    SetAppCompatLayerAt(kAppCompatLayersKey, path, layer);
}

void ClearAppCompatLayer(const std::wstring& path) {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        Key key;
        if (key.Open(HKEY_LOCAL_MACHINE, kAppCompatLayersKey, KEY_SET_VALUE | view))
            RegDeleteValueW(key.Get(), path.c_str());
    }
}

bool ReadMachineClassString(const std::wstring& subkey, const std::wstring& name, std::wstring& value,
                            size_t maxChars) {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        if (ReadStringValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\" + subkey, name, view, value, maxChars))
            return true;
    }
    return false;
}

void SetAppCompatLayerAt(const std::wstring& layersKey, const std::wstring& path, const std::wstring& layer) {
    const std::wstring text = layer.substr(0, kLayerChars);
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        Key key;
        if (!key.Create(HKEY_LOCAL_MACHINE, layersKey, KEY_WRITE | view)) continue;
        RegSetValueExW(key.Get(), path.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    }
}
