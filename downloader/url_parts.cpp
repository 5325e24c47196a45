#include "downloader/url_parts.h"

#include <cstring>

#include "foundation/text.h"

namespace ns_ZEB {

namespace {

// Whether the name's part before its first dot, blanks at its end left out,
// is a device Windows opens instead of a file.
bool IsDeviceName(const std::string& name) {
    std::string base = ToUpper(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (base == device) return true;
    }
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const std::string number = base.substr(3);
    // A digit, or the superscripts 1, 2 and 3 (UTF-8) that Windows counts too.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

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

std::string FileNameFromUrl(const std::string& url) {
    // The query and the fragment begin at the first "?" or "#" after the
    // scheme's "://" (a URL without one is taken as a path).
    const size_t sep = url.find("://");
    const size_t cut = url.find_first_of("?#", sep == std::string::npos ? 0 : sep + 3);
    const std::string path = url.substr(0, cut);
    const size_t slash = path.rfind('/');
    // A "/" of the scheme's "://" does not begin a name: the host is none.
    if (slash == std::string::npos || (sep != std::string::npos && slash < sep + 3)) return "";
    std::string name = path.substr(slash + 1);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || strchr("\\:<>\"|?*", c) != nullptr) c = '_';
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) return "";
    if (IsDeviceName(name)) name.insert(0, "_");
    return name;
}

std::wstring FileNameFromUrl(const std::wstring& url) { return Utf8ToWide(FileNameFromUrl(WideToUtf8(url))); }

}  // namespace ns_ZEB
