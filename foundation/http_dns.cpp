#include "foundation/http_dns.h"

#include <cstdint>
#include <ctime>

#include "foundation/digest.h"
#include "foundation/http.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace {

// The query time stamp: whole seconds since 1970 from the runtime's 64-bit
// time (time_t is 32 bits wide with the 32-bit msvcrt).
uint64_t SecondsSince1970() {
#ifdef _WIN32
    return static_cast<uint64_t>(_time64(nullptr));
#else
    static_assert(sizeof(time_t) == 8, "the query time stamp needs a 64-bit time_t");
    return static_cast<uint64_t>(time(nullptr));
#endif
}

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An account value that is sent goes into the query unescaped: it may hold
// only characters that need no escaping and mean nothing to a query.
bool IsQuerySafe(const std::string& value) {
    if (value.empty()) return false;
    for (char c : value) {
        if (!IsAsciiLetterOrDigit(c) && c != '-' && c != '_' && c != '.' && c != '~') return false;
    }
    return true;
}

// "https://" (any case) and something after it.
bool IsHttpsAddress(const std::string& address) {
    static const char scheme[] = "https://";
    const size_t length = sizeof(scheme) - 1;
    if (address.size() <= length) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = address[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
    }
    return true;
}

// The account value of a setting: stored as Base64 of the plain value.
std::string AccountValue(const char* key) { return Base64Decode(settings::Get(key)); }

// One attempt; an address that cannot be asked counts as an empty reply.
std::string Ask(const std::string& address, const std::string& pathAndQuery, int& resultCode) {
    resultCode = -1;
    if (!IsHttpsAddress(address)) return std::string();
    const std::wstring url = Utf8ToWide(address + pathAndQuery);
    if (url.empty()) return std::string();
    return CurlRequest(kHttpGet, url, {}, true, false, "", resultCode);
}

// The reply: brackets dropped, pieces split at ",", blanks and quotes
// dropped; only entries that are IPv4 addresses are kept.
void AppendAddresses(const std::string& reply, std::vector<std::string>& addresses) {
    const std::wstring text = Utf8ToWide(reply);
    if (text.size() < 2) return;
    std::vector<std::wstring> pieces;
    SplitString(text.substr(1, text.size() - 2), L",", pieces);
    for (std::wstring& piece : pieces) {
        if (piece.size() <= 1) continue;
        TrimChars(piece, L" ");
        if (piece.size() < 2) continue;  // nothing left once the quotes go
        const std::string entry = WideToUtf8(piece.substr(1, piece.size() - 2));
        if (IsDottedQuadIpv4(entry)) addresses.push_back(entry);
    }
}

}  // namespace

bool IsValidDnsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    size_t labelStart = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            const size_t length = i - labelStart;
            if (length < 1 || length > 63) return false;
            if (name[labelStart] == '-' || name[i - 1] == '-') return false;
            labelStart = i + 1;
        } else if (!IsAsciiLetterOrDigit(name[i]) && name[i] != '-') {
            return false;
        }
    }
    return true;
}

bool IsDottedQuadIpv4(const std::string& text) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        const size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    }
    return i == text.size();
}

bool HttpDnsResolve(const std::string& hostName, std::vector<std::string>& addresses) {
    // The name goes into the query unescaped: anything but a host name could
    // change the query, so it is not asked for.
    if (!IsValidDnsHostName(hostName)) return !addresses.empty();

    const std::string uid = AccountValue("httpdns.uid");
    const std::string key = AccountValue("httpdns.key");
    const std::string ak = AccountValue("httpdns.ak");
    if (!IsQuerySafe(uid) || !IsQuerySafe(ak) || key.empty()) return !addresses.empty();

    const std::string ts = std::to_string(SecondsSince1970());
    const std::string signature = Sha256Hex(uid + key + ts + hostName + ak);
    const std::string pathAndQuery =
        "/resolve?type=1&short=1&uid=" + uid + "&ak=" + ak + "&name=" + hostName + "&ts=" + ts + "&key=" + signature;

    int code = -1;
    std::string reply = Ask(settings::Get("httpdns.primary"), pathAndQuery, code);
    if (reply.empty() || code != 0) reply = Ask(settings::Get("httpdns.fallback"), pathAndQuery, code);
    AppendAddresses(reply, addresses);
    return !addresses.empty();
}
