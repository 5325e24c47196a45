// URLs as the engine takes them apart: the host and port a transfer pins to
// an address, and the name of the file a URL downloads to.
//
// FileNameFromUrl is the one rule for that name: the file job saves the
// download under it, and the installer manager finds the package by it.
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

// The name a download of `url` (UTF-8) is saved under, in the folder it is
// downloaded to: the URL's path after its last "/", the query ("?...") and
// fragment ("#...") left out, so ".../pkg.exe?sig=..." gives "pkg.exe".
// Made safe as one name in that folder:
//   - path separators, drive colons, control characters and the other
//     characters Windows refuses in a name become "_";
//   - trailing dots and blanks go (Windows drops them itself);
//   - a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//     CONOUT$, with or without an extension, in any case) gets "_" before it.
// Percent escapes stay as they are. Empty when nothing usable is left (no
// "/", a name of dots only): there is no file name.
std::string FileNameFromUrl(const std::string& url);
// The same for a wide URL, as wide text.
std::wstring FileNameFromUrl(const std::wstring& url);

}  // namespace ns_ZEB
