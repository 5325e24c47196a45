#include "downloader/url_parts.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
