#include "app/secure_protocols.h"

#include "foundation/registry.h"
#include "foundation/simple_log.h"

const wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

namespace {
const wchar_t kValueName[] = L"SecureProtocols";
}  // namespace

bool SecureProtocolsGuard::Raise() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_changed) return false;
    DWORD value = 0;
    const bool had = ReadUserDwordValue(m_subkey, kValueName, &value);
    if (!LacksModernTls(value)) return false;
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] add support tls1.1 & tls1.2.");
    SetUserDwordValue(m_subkey, kValueName, value | 0xA00);
    DWORD written = 0;
    if (!ReadUserDwordValue(m_subkey, kValueName, &written) || written != (value | 0xA00)) return false;
    m_changed = true;
    m_hadValue = had;
    m_value = value;
    return true;
}

bool SecureProtocolsGuard::Restore() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_changed) return false;
    m_changed = false;
    if (m_hadValue) {
        SetUserDwordValue(m_subkey, kValueName, m_value);
    } else {
        DeleteUserValue(m_subkey, kValueName);
    }
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] recover tls.");
    return true;
}
