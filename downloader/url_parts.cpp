#include "downloader/url_parts.h"

namespace ns_ZEB {

bool SplitUrl(const std::string& url, UrlParts* parts) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    UrlParts out;
    out.scheme = url.substr(0, sep);
    const size_t start = sep + 3;
    // The authority ends at the path, the query or the fragment; user
    // information before an "@" is not part of the host.
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos) out.path = url.substr(end);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // The port follows the last ":" that is not inside an IPv6 literal.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        out.port = std::stoi(port);
        if (out.port < 1 || out.port > 65535) return false;
        out.host = authority.substr(0, colon);
    } else {
        out.host = authority;
    }
    if (out.host.empty()) return false;
    *parts = out;
    return true;
}

std::vector<std::string> ResolvePins(const UrlParts& parts, const std::string& ip) {
    if (ip.empty()) return {};
    if (parts.port != 0) return {parts.host + ":" + std::to_string(parts.port) + ":" + ip};
    return {parts.host + ":443:" + ip, parts.host + ":80:" + ip};
}

}  // namespace ns_ZEB
