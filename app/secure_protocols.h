// The user's "SecureProtocols" of the Internet settings (HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings") with TLS 1.1
// and 1.2 (0x200, 0x800) added while the banner page loads, and put back
// afterwards: written back as it was read, or removed again when there was
// no value (a stored 0 is written back as 0). The Download thread raises it
// and puts it back; the closing sequence and the destructor put it back too,
// so it is restored on every way out. Any thread; once per raise.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

extern const wchar_t kInternetSettingsKey[];

// The value lacks both TLS 1.1 and TLS 1.2.
inline bool LacksModernTls(DWORD value) { return (value & 0xA00) == 0; }

class SecureProtocolsGuard {
public:
    explicit SecureProtocolsGuard(std::wstring subkey = kInternetSettingsKey) : m_subkey(std::move(subkey)) {}
    ~SecureProtocolsGuard() { Restore(); }
    SecureProtocolsGuard(const SecureProtocolsGuard&) = delete;
    SecureProtocolsGuard& operator=(const SecureProtocolsGuard&) = delete;

    // Adds 0xA00 when the value has neither bit; true when it was changed.
    bool Raise();
    // Puts back what Raise changed; true when something was put back.
    bool Restore();

private:
    std::mutex m_lock;
    std::wstring m_subkey;
    bool m_changed = false;
    bool m_hadValue = false;
    DWORD m_value = 0;
};
