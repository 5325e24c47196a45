// The stand-in's package sets: the runtime configuration a set's file
// describes, its packages with byte ranges, the fault that changes one byte
// of the first bodies, and names that would leave the set's folder.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/standin.h"

namespace {

// Drives the package routes over real HTTP: each test writes a small set of files into a scratch
// folder, starts a server on it and compares what curl brings back with the bytes it wrote. The
// fixture adds the routes and listens on a free port before a test body runs, then stops the
// server afterwards. Tests build addresses with Url, which needs the port from SetUp, and create a
// set's folder before Write puts files in it. Fault counts live in the server's routes, so the
// order of the requests within a test matters.
struct Reply {
    long status = 0;
    std::string body;
};

// curl may deliver one body in several pieces, so this appends. Returning anything but the full
// byte count would make curl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

Reply Get(const std::string& url, const std::string& range = "") {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    // The status stays 0 when the transfer itself fails, so a connection error cannot pass for an
    // HTTP answer.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

class PackageSets : public testing::Test {
protected:
    void SetUp() override {
        folder = WideToUtf8(dir.Path());
        folder.pop_back();  // the scratch folder ends with its separator
        standin::AddStandardRoutes(server);
        standin::AddPackageRoutes(server, folder);
        // Port 0 lets the system choose a free port, so runs side by side do not collide.
        port = server.Listen("127.0.0.1", 0);
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server.Stop(); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void Write(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the next request reads them.
        std::ofstream(folder + "/" + path, std::ios::binary) << bytes;
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves.
    testing_support::ScratchDir dir;
    std::string folder;
    standin::Server server;
    int port = 0;
};

TEST_F(PackageSets, RuntimeConfigurationAndPackagesOfASet) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "/one'").c_str()), 0);
    std::string package;
    // 31 is odd, so the bytes run through all 256 values (0, 31, 62, ...) before repeating. A
    // range answered from a slightly wrong offset therefore differs from the expected slice.
    for (int i = 0; i < 100000; ++i) package += static_cast<char>(i * 31 % 256);
    Write("one/setup.exe", package);
    Write("one/runtime.json", R"({"runtime": {"name": "Salvadex", "version": "3.2.1", "md5": "x<y"},
                                  "items": [{"ProductID": "2201", "Url_Down": "http://h/a?b=1&c=2"}]})");
    const Reply runtime = Get(Url("/pk/one/rest/v2/downloader/runtime/?client_sign=%7Bx%7D&product_id=1021"));
    EXPECT_EQ(runtime.status, 200);
    EXPECT_EQ(runtime.body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvrp><downloader><runtime><name>Salvadex</name>"
              "<version>3.2.1</version><md5>x&lt;y</md5></runtime><bind><item><ProductID>2201</ProductID>"
              "<Url_Down>http://h/a?b=1&amp;c=2</Url_Down></item></bind></downloader></qvrp>\n");

    const Reply whole = Get(Url("/pk/one/files/setup.exe"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, package);
    const Reply range = Get(Url("/pk/one/files/setup.exe"), "1000-1999");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, package.substr(1000, 1000));
    // The last byte is at offset 99999, so a range from 100000 starts just past the end.
    EXPECT_EQ(Get(Url("/pk/one/files/setup.exe"), "100000-").status, 416);
    // The faults of the download routes, counted per URL.
    EXPECT_EQ(Get(Url("/pk/one/files/setup.exe?fail_get=1")).status, 503);
    // The same URL again: its one failure is used up, so the file comes through.
    EXPECT_EQ(Get(Url("/pk/one/files/setup.exe?fail_get=1")).body, package);

    // The track record as the platform service takes it.
    EXPECT_EQ(Get(Url("/pk/one/rest/v2/downloader/track")).status, 400);
    // No such page was written to the set; the route makes it from the path alone.
    EXPECT_EQ(Get(Url("/pk/one/pages/thanks.html?x=1")).status, 200);
}

TEST_F(PackageSets, TheFirstBodiesWithAByteCanCarryItChanged) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "/two'").c_str()), 0);
    const std::string package(65536, 'p');
    Write("two/setup.exe", package);
    const std::string url = Url("/pk/two/files/setup.exe?corrupt_at=40000&corrupt_times=2");
    // A body without the byte is untouched and does not count.
    EXPECT_EQ(Get(url, "0-999").body, package.substr(0, 1000));
    // The range starts at 39000, so byte 40000 of the file is index 1000 of the 2000-byte body.
    // The thousand bytes before it must be intact.
    for (int i = 0; i < 2; ++i) {
        const Reply changed = Get(url, "39000-40999");
        ASSERT_EQ(changed.body.size(), 2000u);
        EXPECT_NE(changed.body, package.substr(39000, 2000));
        EXPECT_EQ(changed.body.substr(0, 1000), package.substr(39000, 1000));
        EXPECT_EQ(changed.body[1000], static_cast<char>('p' ^ 0x5A));
    }
    EXPECT_EQ(Get(url).body, package);  // the third is right
}

TEST_F(PackageSets, NamesStayInsideTheirSet) {
    ASSERT_EQ(system(("mkdir -p '" + folder + "/three'").c_str()), 0);
    Write("secret.txt", "outside");
    Write("three/ok.exe", "inside");
    EXPECT_EQ(Get(Url("/pk/three/files/ok.exe")).body, "inside");
    // The last path names a folder that exists but holds no runtime.json, while "none" has no
    // folder at all; both must give 404.
    for (const char* path :
         {"/pk/three/files/..%2Fsecret.txt", "/pk/../secret.txt", "/pk/three/files/", "/pk/three/files/missing.exe",
          "/pk/none/rest/v2/downloader/runtime/", "/pk/three/rest/v2/downloader/runtime/"}) {
        EXPECT_EQ(Get(Url(path)).status, 404) << path;
    }
}

}  // namespace
