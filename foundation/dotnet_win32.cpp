// .NET Framework detection on the Win32 registry and process interfaces.
#include <windows.h>

#include <vector>

#include "foundation/dotnet.h"

namespace {

using dotnet_detail::DotNetKeys;

HKEY RootOf(const DotNetKeys& keys) { return keys.currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Closes the key when it goes.
class Key {
public:
    Key(HKEY root, const std::wstring& path, REGSAM access) {
        if (RegOpenKeyExW(root, path.c_str(), 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// "Install" read as a 4-byte value of type REG_DWORD or REG_DWORD_BIG_ENDIAN
// that equals 1.
bool IsInstallOne(HKEY key) {
    BYTE data[4] = {};
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Install", nullptr, &type, data, &size) != ERROR_SUCCESS || size != sizeof(data)) {
        return false;
    }
    if (type == REG_DWORD) return (data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24) == 1;
    if (type == REG_DWORD_BIG_ENDIAN) {
        return (data[3] | data[2] << 8 | data[1] << 16 | static_cast<DWORD>(data[0]) << 24) == 1;
    }
    return false;
}

// "Version" read with its size first; false when either read fails.
bool ReadVersionText(HKEY key, std::wstring* text) {
    DWORD size = 0;
    if (RegQueryValueExW(key, L"Version", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    buffer[size / sizeof(wchar_t)] = L'\0';  // registry texts need not end with a zero
    *text = buffer.data();
    return true;
}

// "Release" as a REG_DWORD; 0 when absent or of another type.
uint32_t ReadRelease(HKEY key) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Release", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return 0;
    }
    return value;
}

// Calls fn(line, facts) for each installed line 2, 3 or 4 under the NDP key
// (the facts of line 4 are its "Full" subkey) until fn gives true. The walk
// is bounded by the count of subkeys read first, so a key that fails every
// enumeration cannot keep it going.
template <typename Fn>
void ForEachInstalledLine(const DotNetKeys& keys, Fn fn) {
    Key ndp(RootOf(keys), keys.ndp, KEY_READ);
    if (!ndp.IsOpen()) return;
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(ndp.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0; index < subkeys; ++index) {
        wchar_t name[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(ndp.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring line = DotNetLineOfSubkey(name);
        if (line != L"2" && line != L"3" && line != L"4") continue;
        const std::wstring subkey = std::wstring(name) + (line == L"4" ? L"\\Full" : L"");
        Key facts(ndp.Get(), subkey, KEY_READ);
        if (!facts.IsOpen() || !IsInstallOne(facts.Get())) continue;
        if (fn(line[0] - L'0', facts.Get())) return;
    }
}

}  // namespace

namespace dotnet_detail {

DotNetKeys MachineDotNetKeys() {
    return {false, L"Software\\Microsoft\\NET Framework Setup\\NDP",
            L"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0",
            L"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v2.0.50727", L"SOFTWARE\\Microsoft\\.NETFramework\\"};
}

bool IsDotNetVersionInstalledIn(const DotNetKeys& keys, const std::wstring& required) {
    const DotNetRequirement requirement = ParseDotNetRequirement(required);
    if (!IsKnownDotNetMajor(requirement.major)) return false;
    bool met = false;
    ForEachInstalledLine(keys, [&](int line, HKEY facts) {
        std::wstring version;
        met = ReadVersionText(facts, &version) && DotNetLineMeets(line, DotNetMinorOfVersion(version), requirement);
        return met;
    });
    return met;
}

std::vector<InstalledDotNet> ReadInstalledDotNetIn(const DotNetKeys& keys) {
    std::vector<InstalledDotNet> installed;
    ForEachInstalledLine(keys, [&](int line, HKEY facts) {
        InstalledDotNet entry;
        entry.line = line;
        ReadVersionText(facts, &entry.version);
        if (entry.line == 4) entry.release = ReadRelease(facts);
        installed.push_back(entry);
        return false;
    });
    return installed;
}

bool HasDotNet2PolicyIn(const DotNetKeys& keys) {
    const bool policy = Key(RootOf(keys), keys.policyV20, KEY_QUERY_VALUE).IsOpen() ||
                        Key(RootOf(keys), keys.policyV2050727, KEY_QUERY_VALUE).IsOpen();
    if (!policy) return false;
    Key framework(RootOf(keys), keys.framework, KEY_QUERY_VALUE);
    if (!framework.IsOpen()) return false;
    BYTE buffer[260] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    if (RegQueryValueExW(framework.Get(), L"InstallRoot", nullptr, &type, buffer, &size) != ERROR_SUCCESS) {
        return false;
    }
    return type == REG_SZ && size >= sizeof(wchar_t) && (buffer[0] != 0 || buffer[1] != 0);
}

bool RunDotNetCheckerQuietIn(const DotNetKeys& keys, const std::wstring& program, const std::wstring& parameters,
                             unsigned long limitMs) {
    if (program.empty() || !HasDotNet2PolicyIn(keys)) return false;

    // Keep the runtime's shim from showing its own boxes while the checker runs.
    Key framework(RootOf(keys), keys.framework, KEY_QUERY_VALUE | KEY_SET_VALUE);
    bool setByUs = false;
    if (framework.IsOpen()) {
        DWORD value = 0;
        DWORD size = sizeof(value);
        const LONG rc = RegQueryValueExW(framework.Get(), L"NoGuiFromShim", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(&value), &size);
        // Only an absent value or a DWORD 0 is ours to set and to remove again.
        if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && value == 0)) {
            const DWORD one = 1;
            setByUs = RegSetValueExW(framework.Get(), L"NoGuiFromShim", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&one), sizeof(one)) == ERROR_SUCCESS;
        }
    }

    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const bool works = RunHiddenAndCheckExitWithin(program, parameters, limitMs);
    SetErrorMode(previousMode);

    if (setByUs) RegDeleteValueW(framework.Get(), L"NoGuiFromShim");
    return works;
}

bool RunHiddenAndCheckExitWithin(const std::wstring& program, const std::wstring& parameters, unsigned long limitMs) {
    // The program path goes in as the application name: a path with blanks is
    // never cut at a blank into the path of another program.
    std::wstring commandLine = QuotedCommandLine(program, parameters);
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 0xFFFFFFFF);
        WaitForSingleObject(process.hProcess, 5000);
    }
    DWORD code = 1;
    const bool read = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return read && code == 0;
}

}  // namespace dotnet_detail

bool IsDotNetVersionInstalled(const std::wstring& required) {
    return dotnet_detail::IsDotNetVersionInstalledIn(dotnet_detail::MachineDotNetKeys(), required);
}

std::vector<InstalledDotNet> ReadInstalledDotNet() {
    return dotnet_detail::ReadInstalledDotNetIn(dotnet_detail::MachineDotNetKeys());
}

bool IsDotNetWholeVersionInstalled(const std::wstring& required) {
    return DotNetInstalledMeets(ReadInstalledDotNet(), required);
}

bool HasDotNet2Policy() { return dotnet_detail::HasDotNet2PolicyIn(dotnet_detail::MachineDotNetKeys()); }

bool RunDotNetCheckerQuiet(const std::wstring& program, const std::wstring& parameters) {
    return dotnet_detail::RunDotNetCheckerQuietIn(dotnet_detail::MachineDotNetKeys(), program, parameters,
                                                  dotnet_detail::kCheckerLimitMs);
}

bool RunHiddenAndCheckExit(const std::wstring& program, const std::wstring& parameters) {
    return dotnet_detail::RunHiddenAndCheckExitWithin(program, parameters, dotnet_detail::kCheckerLimitMs);
}

std::wstring GetModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}
