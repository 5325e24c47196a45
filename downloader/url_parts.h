// URLs as the engine takes them apart, and the address pins of a transfer.
#pragma once

#include <string>
#include <vector>

namespace ns_ZEB {

// scheme "://" authority path: host and port kept apart ("h:8080" -> host
// "h", port 8080; no port -> 0). Brackets of an IPv6 literal are kept in host.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;  // from the first "/", "?" or "#" after the authority on; may be empty
};

// False for a text without "://", an empty host or a port that is no number
// in 1..65535.
bool SplitUrl(const std::string& url, UrlParts* parts);

// CURLOPT_RESOLVE entries that pin the URL's host to `ip`: "host:port:ip"
// for a URL with a port, else "host:443:ip" and "host:80:ip". None for an
// empty ip.
std::vector<std::string> ResolvePins(const UrlParts& parts, const std::string& ip);

}  // namespace ns_ZEB
