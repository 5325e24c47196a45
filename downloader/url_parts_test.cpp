#include "downloader/url_parts.h"

#include <gtest/gtest.h>

namespace {

using ns_ZEB::FileNameFromUrl;
using ns_ZEB::ResolvePins;
using ns_ZEB::SplitUrl;
using ns_ZEB::UrlParts;

TEST(UrlParts, SplitTable) {
    struct Case {
        std::string url;
        bool ok;
        std::string scheme, host;
        int port;
        std::string path;
    };
    const Case cases[] = {
        {"https://dl.example.com/pkg/setup.exe", true, "https", "dl.example.com", 0, "/pkg/setup.exe"},
        {"http://h:8080/a?b=c", true, "http", "h", 8080, "/a?b=c"},
        {"http://h", true, "http", "h", 0, ""},
        {"http://127.0.0.1:65535/", true, "http", "127.0.0.1", 65535, "/"},
        {"http://[::1]:81/x", true, "http", "[::1]", 81, "/x"},
        {"http://[::1]/x", true, "http", "[::1]", 0, "/x"},
        {"http://h?x=1", true, "http", "h", 0, "?x=1"},
        {"http://h:81#top", true, "http", "h", 81, "#top"},
        {"http://user:pw@h:82/f", true, "http", "h", 82, "/f"},
        {"http://u@h/f", true, "http", "h", 0, "/f"},
        {"no-scheme/path", false, "", "", 0, ""},
        {"http:///path", false, "", "", 0, ""},
        {"http://h:/x", false, "", "", 0, ""},
        {"http://h:0/x", false, "", "", 0, ""},
        {"http://h:65536/x", false, "", "", 0, ""},
        {"http://h:8o/x", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        parts.host = "untouched";
        EXPECT_EQ(SplitUrl(c.url, &parts), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(parts.host, "untouched") << c.url;
            continue;
        }
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(UrlParts, ResolvePinsKeepHostAndPortApart) {
    UrlParts plain, withPort;
    ASSERT_TRUE(SplitUrl("https://h/f", &plain));
    ASSERT_TRUE(SplitUrl("https://h:8443/f", &withPort));
    EXPECT_EQ(ResolvePins(plain, "1.2.3.4"), (std::vector<std::string>{"h:443:1.2.3.4", "h:80:1.2.3.4"}));
    EXPECT_EQ(ResolvePins(withPort, "1.2.3.4"), (std::vector<std::string>{"h:8443:1.2.3.4"}));
    EXPECT_TRUE(ResolvePins(plain, "").empty());
}

// The name a download is saved under: the last segment of the URL's path,
// without query or fragment, made safe as one name in the folder.
TEST(FileNames, TheUrlsLastSegmentMadeSafe) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/dir/setup.exe", "setup.exe"},
        // Signed and tracked download addresses.
        {"https://cdn.h/pkg/pkg.exe?sig=ab/cd&exp=1", "pkg.exe"},
        {"https://cdn.h/pkg/pkg.exe#part/2", "pkg.exe"},
        {"https://cdn.h/pkg/pkg.exe?a=1#b", "pkg.exe"},
        {"http://h/files?size=1&name=/pkg.bin", "files"},
        {"http://h?x=/a.bin", ""},
        {"http://h/a/..", ""},
        {"http://h/a/.", ""},
        {"http://h/a/", ""},
        {"http://h/a/?q=1", ""},
        {"no-slash-at-all", ""},
        {"http://h/x\\..\\..\\evil.exe", "x_.._.._evil.exe"},
        {"http://h/C:evil.exe", "C_evil.exe"},
        {"http://h/a:stream", "a_stream"},
        {"http://h/line\r\nfeed\tx", "line__feed_x"},
        {"http://h/q<y>|\"*", "q_y____"},
        {"http://h/%2e%2e", "%2e%2e"},  // not decoded: a plain name
        {"http://h/..setup", "..setup"},
        // What Windows would drop or open as a device.
        {"http://h/pkg.exe.", "pkg.exe"},
        {"http://h/pkg.exe . .", "pkg.exe"},
        {"http://h/. .", ""},
        {"http://h/CON", "_CON"},
        {"http://h/con.exe", "_con.exe"},
        {"http://h/Nul.tar.gz", "_Nul.tar.gz"},
        {"http://h/aux .txt", "_aux .txt"},
        {"http://h/PRN?x=1", "_PRN"},
        {"http://h/COM1", "_COM1"},
        {"http://h/lpt9.log", "_lpt9.log"},
        {"http://h/COM\xC2\xB9.bin", "_COM\xC2\xB9.bin"},
        {"http://h/CONOUT$", "_CONOUT$"},
        {"http://h/COM10", "COM10"},
        {"http://h/LPT", "LPT"},
        {"http://h/console.exe", "console.exe"},
        {"http://h/nul_", "nul_"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileNameFromUrl(std::string(c.url)), c.name) << c.url;
    EXPECT_EQ(FileNameFromUrl(std::wstring(L"https://h/d/J\u00fcrgen.exe?t=1")), L"J\u00fcrgen.exe");
    EXPECT_EQ(FileNameFromUrl(std::wstring(L"https://h/d/lpt1.exe")), L"_lpt1.exe");
}

}  // namespace
