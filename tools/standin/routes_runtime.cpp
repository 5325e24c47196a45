// The platform service's runtime configuration and the product-web service's
// track id, as the stand-in plays them, with the packages they name.
//
// Every route lives under a scenario, the path segment after its prefix, so
// one stand-in serves every variant a test picks:
//   /rt/SCENARIO/rest/v2/downloader/runtime/?client_sign=&product_id=&pym=
//       &scene_code=&platform=      the platform service's query
//   /pkg/SCENARIO/xml/sdx_web.xml   the static file beside the packages
//                                   (application id "sdx", channel "web")
//   /pkg/SCENARIO/NAME              a package: 302 to /files with its size
//                                   and seed, so ranges and faults are the
//                                   download routes' own
// Scenarios: "valid" (a full configuration: packages for both bitnesses,
// .NET 4.6.2, three items: 2201 forced, 2202 optional, 10819 for the forked
// copy), "nonetfx" (valid without a .NET requirement), "nojump" (valid
// without jump pages), "customroot" (valid
// with the custom install root "E:\Server\"), "x86only" (item 2202 without
// a 64-bit package), "noruntime" (items only), "bindfirst" (items before
// the runtime), "malformed" (cut XML),
// "empty" (no body), "html" (a web page), "down" (503), "flaky" (503 to
// the first request since the last reset, then "valid"), and the hostile
// ones: "badurls", "badnames", "badnumbers", "badmd5", "dupids", "badargs"
// (see Documents below). Package URLs in a reply point back at the host the
// request named, and each package's md5 is the true digest of its bytes.
//
// GET /api/v1/prodweb/trk?pid=P&os=Windows: {"code":0,"data":"trk-P-5f2c"}
// ({"code":400,...} without pid); under "/blank" the code is written with a
// blank after its colon, under "/open" the data text has no closing quote.
#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/download_pattern.h"
#include "tools/standin/runtime_packages.h"
#include "tools/standin/standin.h"
#include "tools/standin/routes_shared.h"

namespace standin {
namespace {

// Builds runtime configuration documents in memory and registers them under one route per
// scenario, together with redirects for the packages they name. A request's host becomes a Site,
// from which ValidRuntime and ValidItems make a complete configuration; Documents then alters
// copies of it with With and Without, and Document turns the fields into XML. Sizes and digests
// come from the same package table as the redirects, so they agree with the bytes a client
// downloads. A name added to this list also needs a branch in Documents, or its routes answer 404;
// "flaky" has none because its handler swaps it for "down" or "valid" first.
const char* const kScenarios[] = {"valid",     "nonetfx",   "nojump",     "customroot", "x86only", "noruntime",
                                  "bindfirst", "malformed", "empty",      "html",       "down",    "flaky",
                                  "badurls",   "badnames",  "badnumbers", "badmd5",     "dupids",  "badargs"};

// Gives 32 lowercase digits for MD5's 16 bytes, high half first: the byte 0xA7 becomes "a7".
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

// Making a package's bytes just to digest them is costly, and every document needs several
// digests, so each name is computed once per process. The lock is held during the computation, so
// a second request for the same name waits instead of repeating it. An unknown name gets the
// digest of no bytes.
std::string PackageMd5(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, std::string> digests;
    std::lock_guard<std::mutex> guard(lock);
    auto it = digests.find(name);
    if (it == digests.end()) {
        const RuntimePackage* p = FindRuntimePackage(name.c_str());
        const std::string bytes = p != nullptr ? DownloadPattern(p->seed, 0, static_cast<size_t>(p->size)) : "";
        it = digests.emplace(name, Md5Hex(bytes)).first;
    }
    return it->second;
}

// Answers "0" for a name not in the package table, so a document can still be built.
std::string PackageSize(const std::string& name) {
    const RuntimePackage* p = FindRuntimePackage(name.c_str());
    return p != nullptr ? std::to_string(p->size) : "0";
}

// Works one character at a time, so the ampersand of an inserted entity is not escaped again:
// "a=1&b=2" becomes "a=1&amp;b=2". Quotes stay as they are, which is enough because values are
// placed between tags and not in attributes.
std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Field values are escaped but names are written as given, so a name must already be a valid XML
// tag. An empty value still yields its pair of tags, which a reader can tell from a field that was
// left out.
std::string Element(const std::string& name, const Fields& fields) {
    std::string xml = "<" + name + ">";
    for (const auto& field : fields)
        xml += "<" + field.first + ">" + XmlEscaped(field.second) + "</" + field.first + ">";
    return xml + "</" + name + ">";
}

// Replaces a field's value (or adds it).
Fields With(Fields fields, const std::string& name, const std::string& value) {
    // The fields arrived as a copy, so the caller's list is untouched. A replaced field keeps its
    // place in the document; a new one goes to the end.
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    }
    fields.push_back({name, value});
    return fields;
}

// Drops all fields of that name and keeps the order of the others; an absent name gives an equal
// list.
Fields Without(Fields fields, const std::string& name) {
    Fields out;
    for (const auto& field : fields) {
        if (field.first != name) out.push_back(field);
    }
    return out;
}

struct Site {
    std::string base;  // scheme and host of the request
    std::string pkg;   // base + "/pkg/" + scenario
};

// The baseline the other scenarios change by field name. With on a misspelled name adds a field
// instead of changing one, and Without then does nothing, so a renamed field must be renamed in
// Documents too.
Fields ValidRuntime(const Site& s) {
    // The order here is the order in the XML. The language list is split into two literals because
    // the "a" after \xA7 would otherwise be read as another hex digit.
    return {
        {"name", "Salvadex"},
        {"version", "3.2.1"},
        {"process_name", "Salvadex.exe"},
        {"install_url", s.base + "/pages/thanks.html"},
        {"download_url", s.pkg + "/salvadex_setup.exe"},
        {"download_url_x64", s.pkg + "/salvadex_setup_x64.exe"},
        {"banner_url", s.base + "/pages/banner.html?lang=en"},
        {"oiap_url", s.base + "/pages/license.html"},
        {"md5", PackageMd5("salvadex_setup.exe")},
        {"history_md5_32", "0123456789abcdef0123456789abcdef"},
        {"md5_64", PackageMd5("salvadex_setup_x64.exe")},
        {"history_md5_64", ""},
        {"filesize", PackageSize("salvadex_setup.exe")},
        {"netfx_minver", "4.6.2"},
        {"netfxlite_url", s.pkg + "/ndp462-web.exe"},
        {"netfxlite_md5", PackageMd5("ndp462-web.exe")},
        {"languages",
         "English,Deutsch,Fran\xC3\xA7"
         "ais"},
        {"Url_Jump", s.base + "/pages/welcome.html"},
        {"install_error_url", s.base + "/pages/install-error.html"},
        {"is_allow_install_admin_path", "1"},
        {"user_agreement_url", s.base + "/pages/agreement.html"},
        {"privacy_agreement_url", s.base + "/pages/privacy.html"},
        {"not_support_win32", "0"},
    };
}

// Derives the file names from one stem: "snapshot" gives snapshot.exe, snapshot_setup.exe and
// snapshot_setup_x64.exe. The size is that of the 32-bit package, while each bitness has its own
// digest. The id and name go in unchecked, which lets the hostile scenarios pass bad ones.
Fields Item(const Site& s, const std::string& id, const std::string& name, const std::string& file,
            const std::string& force, const std::string& fork) {
    return {
        {"ProductID", id},
        {"ProductName", name},
        {"ProductExe", file + ".exe"},
        {"Url_Down", s.pkg + "/" + file + "_setup.exe"},
        {"Url_Downx64", s.pkg + "/" + file + "_setup_x64.exe"},
        {"md5", PackageMd5(file + "_setup.exe")},
        {"history_md5_32", ""},
        {"md5_64", PackageMd5(file + "_setup_x64.exe")},
        {"history_md5_64", ""},
        {"filesize", PackageSize(file + "_setup.exe")},
        {"ForceInstall", force},
        {"ProductArg", ""},
        {"ProductInstallArg", ""},
        {"ProductInsCmple", ""},
        {"ForkInstall", fork},
    };
}

// Documents picks from this list by position: "noruntime" takes the first item and "x86only"
// changes the second, so reordering it changes those scenarios.
std::vector<Fields> ValidItems(const Site& s) {
    return {
        With(Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0"), "ProductInstallArg", "SNAP-7f3a"),
        Item(s, "2202", "Brantivo Cleaner", "cleaner", "false", "0"),
        Item(s, "10819", "Brantivo Mosaic Hub", "mosaichub", "true", "1"),
    };
}

std::string Document(const Fields& runtime, const std::vector<Fields>& items, bool bindFirst = false,
                     bool withRuntime = true) {
    std::string bind = "<bind>";
    for (const Fields& item : items) bind += Element("item", item);
    bind += "</bind>";
    // Without a runtime the element is left out entirely, not written empty.
    const std::string run = withRuntime ? Element("runtime", runtime) : std::string();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvrp><downloader>" + (bindFirst ? bind + run : run + bind) +
           "</downloader></qvrp>\n";
}

// The reply of a scenario; false for a scenario without a document.
bool Documents(const std::string& scenario, const Site& s, Response& r) {
    const Fields runtime = ValidRuntime(s);
    const std::vector<Fields> items = ValidItems(s);
    // Added before the branches so that "html" and "down" can rewrite the value of this last
    // header rather than send a second Content-Type.
    r.headers.push_back({"Content-Type", "text/xml"});
    if (scenario == "valid") {
        r.body = Document(runtime, items);
    } else if (scenario == "nonetfx") {
        // The digest field netfxlite_md5 stays, so a reader meets a digest with no version or URL
        // to go with it.
        r.body = Document(Without(Without(runtime, "netfx_minver"), "netfxlite_url"), items);
    } else if (scenario == "nojump") {
        r.body = Document(Without(runtime, "Url_Jump"), items);
    } else if (scenario == "customroot") {
        r.body = Document(With(runtime, "custom_install_path", "E:\\Server\\"), items);
    } else if (scenario == "x86only") {
        std::vector<Fields> some = items;
        // Only the 64-bit URL goes; md5_64 remains in the item.
        some[1] = Without(some[1], "Url_Downx64");
        r.body = Document(runtime, some);
    } else if (scenario == "noruntime") {
        // Sends the first item alone; the runtime argument is ignored because the last flag is
        // false.
        r.body = Document(runtime, {items[0]}, false, false);
    } else if (scenario == "bindfirst") {
        r.body = Document(runtime, items, true);
    } else if (scenario == "malformed") {
        // The first 400 bytes end inside the runtime element, so neither it nor the root element
        // is closed.
        r.body = Document(runtime, items).substr(0, 400);
    } else if (scenario == "empty") {
        r.body.clear();
    } else if (scenario == "html") {
        r.headers.back().value = "text/html";
        r.body = "<html><head><title>Maintenance</title></head><body>Back soon.</body></html>";
    } else if (scenario == "down") {
        r.status = 503;
        r.headers.back().value = "text/html";
        r.body = "<html><body>503 Service Unavailable</body></html>";
    } else if (scenario == "badurls") {
        Fields bad =
            With(runtime, "download_url", "ftp://" + s.base.substr(s.base.find("//") + 2) + "/salvadex_setup.exe");
        bad = With(bad, "download_url_x64", s.pkg + "/salvadex \"x64\".exe");
        bad = With(bad, "banner_url", "javascript:alert(1)");
        // The line break reaches the document as it is, since XmlEscaped does not touch it.
        bad = With(bad, "install_url", s.base + "/pages/thanks\n.html");
        bad = With(bad, "oiap_url", "file:///C:/Windows/win.ini");
        bad = With(bad, "netfxlite_url", s.pkg + "/ndp462-web.exe /q");
        Fields refused = Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0");
        refused = With(refused, "Url_Down", "\\\\evil\\share\\snapshot_setup.exe");
        refused = With(refused, "Url_Downx64", "http://");
        // A counterpart with well-formed URLs. Their "&" travels as "&amp;", so a reader that does
        // not undo the escape asks for the wrong query.
        Fields kept = Item(s, "2202", "Brantivo Cleaner", "cleaner", "false", "0");
        kept = With(kept, "Url_Down", s.pkg + "/cleaner_setup.exe?a=1&b=2");
        kept = With(kept, "Url_Downx64", s.pkg + "/cleaner_setup_x64.exe?a=1&b=2");
        r.body = Document(bad, {refused, kept});
    } else if (scenario == "badnames") {
        // Each of the first five items has one bad text, in ProductName or in ProductExe: a path,
        // a separator, a drive, a stream suffix or "..". The last item is ordinary, to show
        // whether a reader carries on past the bad ones.
        r.body = Document(
            runtime, {
                         Item(s, "2201", "..\\..\\Windows", "snapshot", "true", "0"),
                         With(Item(s, "2202", "Cleaner", "cleaner", "true", "0"), "ProductExe", "C:\\evil.exe"),
                         Item(s, "2203", "Tools/Extra", "snapshot", "true", "0"),
                         With(Item(s, "2204", "Cleaner", "cleaner", "true", "0"), "ProductExe", "cleaner.exe:stream"),
                         Item(s, "2205", "..", "snapshot", "true", "0"),
                         Item(s, "2206", "Brantivo Snapshot", "snapshot", "true", "0"),
                     });
    } else if (scenario == "badnumbers") {
        // The values aim at number parsing. 99999999999 does not fit 32 bits, and
        // 18446744073709551617 is 2 to the 64th plus 1, so arithmetic that wraps would read a file
        // size of 1. "12abc" catches parsers that stop at the first letter.
        r.body = Document(
            With(runtime, "filesize", "99999999999999999999999"),
            {
                Item(s, "99999999999", "Huge", "snapshot", "true", "0"),
                Item(s, "-5", "Negative", "snapshot", "true", "0"),
                Item(s, "12abc", "Letters", "snapshot", "true", "0"),
                Item(s, "0", "Zero", "snapshot", "true", "0"),
                With(Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0"), "filesize", "18446744073709551617"),
            });
    } else if (scenario == "badmd5") {
        // A lone comma holds no digest at all: split as a list, it gives nothing but empty
        // entries, which must not be taken for a match.
        Fields bad = With(runtime, "md5", ",");
        bad = With(bad, "history_md5_32", ",,,");
        bad = With(bad, "md5_64", "zzzz");
        bad = With(bad, "history_md5_64", "");
        Fields comma = With(Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0"), "md5", ",");
        comma = With(With(comma, "md5_64", ","), "history_md5_64", "");
        // The md5 has 31 digits, one short, while the history field holds the package's true
        // digest. This separates a reader that consults the history from one that looks at md5
        // alone.
        Fields shortMd5 =
            With(Item(s, "2202", "Brantivo Cleaner", "cleaner", "true", "0"), "md5", "0123456789abcdef0123456789abcde");
        shortMd5 = With(shortMd5, "history_md5_32", PackageMd5("cleaner_setup.exe"));
        shortMd5 = With(With(shortMd5, "md5_64", "0123456789abcdef0123456789abcde"), "history_md5_64",
                        PackageMd5("cleaner_setup_x64.exe"));
        r.body = Document(bad, {comma, shortMd5});
    } else if (scenario == "dupids") {
        // "2201" and "002201" differ as text but are equal as numbers, and "01021" reads as 1021,
        // so duplicates show up only when ids are compared by value.
        r.body = Document(runtime, {
                                       Item(s, "01021", "Same As Product", "snapshot", "true", "0"),
                                       Item(s, "9876", "Same As Dotnet", "snapshot", "true", "0"),
                                       Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0"),
                                       Item(s, "002201", "Brantivo Snapshot Two", "snapshot", "true", "0"),
                                   });
    } else if (scenario == "badargs") {
        // The path climbs out through ".." in its middle, although it starts and ends like an
        // ordinary folder.
        Fields bad = With(runtime, "custom_install_path", "C:\\..\\Windows\\");
        // The first argument carries a blank and a second switch, the next a bare quote; either
        // could change a command line it is pasted into. The third item has a plain token, with
        // quotes in ProductArg instead.
        r.body = Document(
            bad, {
                     With(Item(s, "2201", "Brantivo Snapshot", "snapshot", "true", "0"), "ProductInstallArg",
                          "TOKEN /DIR=C:\\evil"),
                     With(Item(s, "2202", "Brantivo Cleaner", "cleaner", "true", "0"), "ProductInstallArg", "x\"y"),
                     With(With(Item(s, "2203", "Brantivo Tools", "guard", "true", "0"), "ProductInstallArg",
                               "PLAIN-TOKEN_42"),
                          "ProductArg", "--from \"pym\""),
                 });
    } else {
        // The response already has its Content-Type here, but no body; the caller sets the status.
        return false;
    }
    return true;
}

// Uses the Host header as the client sent it, port included, so the addresses in the reply work
// from where the client stands.
Site SiteOf(const Request& q, const std::string& scenario) {
    Site s;
    s.base = std::string(q.tls ? "https://" : "http://") + q.HeaderValue("Host");
    s.pkg = s.base + "/pkg/" + scenario;
    return s;
}

// Leaves the HTTP status alone, so a refusal shows in the body's "code".
void Json(Response& r, const std::string& body) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body;
}

}  // namespace

// Lets the package sets share this XML layout. RuntimeFields has to remain the same type as
// Fields, because a vector of one would not convert to a vector of the other.
std::string RuntimeDocument(const RuntimeFields& runtime, const std::vector<RuntimeFields>& items) {
    return Document(runtime, items);
}

void AddRuntimeRoutes(Server& server) {
    // The handlers keep this pointer to read the record of requests, so the server must outlive
    // them.
    const Server* record = &server;
    for (const char* name : kScenarios) {
        const std::string scenario = name;
        const auto answer = [scenario, record](const Request& q, Response& r) {
            std::string shown = scenario;
            if (scenario == "flaky") {
                size_t asked = 0;
                // Relies on the record already holding the request being answered: the first finds
                // 1 and gets "down", the second finds 2 and gets "valid". The count is per path,
                // so the runtime route and the static XML file each fail once.
                for (const Request& seen : record->Requests()) asked += seen.path == q.path ? 1 : 0;
                shown = asked <= 1 ? "down" : "valid";
            }
            // Passes the scenario and not what is shown, so a "flaky" reply still names packages
            // under /pkg/flaky.
            if (!Documents(shown, SiteOf(q, scenario), r)) r.status = 404;
        };
        server.Route("/rt/" + scenario + "/rest/v2/downloader/runtime/", answer);
        server.Route("/pkg/" + scenario + "/xml/sdx_web.xml", answer);
        size_t count = 0;
        const RuntimePackage* packages = RuntimePackages(&count);
        for (size_t i = 0; i < count; ++i) {
            // Copied into the handler, which then does not depend on the table or the loop
            // variable.
            const RuntimePackage package = packages[i];
            server.Route("/pkg/" + scenario + "/" + package.name, [package](const Request&, Response& r) {
                r.status = 302;
                // The address has no host, so the client stays on the server it asked. Size and
                // seed are the values PackageMd5 digests, which is why the downloaded bytes match
                // the md5 in the document.
                r.headers.push_back({"Location", "/files?size=" + std::to_string(package.size) + "&seed=" +
                                                     std::to_string(package.seed) + "&name=/" + package.name});
            });
        }
    }
    // "os" must be exactly "Windows"; a pid of 1021 gives "trk-1021-5f2c".
    server.Route("/api/v1/prodweb/trk", [](const Request& q, Response& r) {
        if (q.Param("pid").empty() || q.Param("os") != "Windows") {
            return Json(r, "{\"code\":400,\"msg\":\"bad query\"}");
        }
        Json(r, "{\"code\":0,\"data\":\"trk-" + q.Param("pid") + "-5f2c\"}");
    });
    // Valid JSON with the same meaning, but a reader searching for the literal text "code":0
    // misses it.
    server.Route("/blank/api/v1/prodweb/trk",
                 [](const Request&, Response& r) { Json(r, "{\"code\": 0,\"data\":\"trk-blank\"}"); });
    // The closing brace is missing as well as the quote, so a reader scanning for the end of the
    // text must stop at the end of the body.
    server.Route("/open/api/v1/prodweb/trk",
                 [](const Request&, Response& r) { Json(r, "{\"code\":0,\"data\":\"trk-unclosed"); });
}

}  // namespace standin
