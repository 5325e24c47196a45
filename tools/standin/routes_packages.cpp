// The package sets: folders of real package files (the tests make them with
// the fake programs' package tool at test time) served beside the runtime
// configuration that names them, so an installation under test downloads
// packages with bytes and digests of their own.
//
// Each set is a folder under the folder the stand-in was given:
//   /pk/SET/rest/v2/downloader/runtime/?...  the runtime configuration made
//                                            of SET/runtime.json
//   /pk/SET/rest/v2/downloader/track         the track record, answered as
//                                            the platform service does
//   /pk/SET/files/NAME?FAULTS                SET/NAME with byte ranges and
//                                            the download routes' faults
//   /pk/SET/pages/...                        a small page
// runtime.json is {"runtime": {FIELD: text, ...}, "items": [{FIELD: text,
// ...}, ...]}, written by the test with the packages' URLs and digests;
// fields keep their order. A set or file name with a path separator or
// ".." is refused (404); a set without runtime.json answers 404.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/standin/routes_shared.h"
#include "tools/standin/standin.h"

namespace standin {
namespace {

bool SafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

RuntimeFields FieldsOf(const nlohmann::ordered_json& object) {
    RuntimeFields fields;
    if (!object.is_object()) return fields;
    for (auto it = object.begin(); it != object.end(); ++it) {
        fields.push_back({it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump()});
    }
    return fields;
}

void Runtime(const std::string& folder, Response& r) {
    std::ifstream in(folder + "/runtime.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::ordered_json config = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (!in || !config.is_object()) {
        r.status = 404;
        r.body = "no runtime configuration\n";
        return;
    }
    std::vector<RuntimeFields> items;
    for (const auto& item : config.value("items", nlohmann::ordered_json::array())) items.push_back(FieldsOf(item));
    r.headers.push_back({"Content-Type", "text/xml"});
    r.body = RuntimeDocument(FieldsOf(config.value("runtime", nlohmann::ordered_json::object())), items);
}

bool PackageFile(const std::string& path, ServedFile* file) {
    std::shared_ptr<FILE> handle(fopen(path.c_str(), "rb"), [](FILE* f) {
        if (f != nullptr) fclose(f);
    });
    if (!handle || fseeko(handle.get(), 0, SEEK_END) != 0) return false;
    file->size = ftello(handle.get());
    file->read = [handle](uint64_t offset, size_t length, std::string* out) {
        std::string buffer(length, '\0');
        if (fseeko(handle.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const size_t got = fread(&buffer[0], 1, length, handle.get());
        out->append(buffer, 0, got);
        return got == length;
    };
    return true;
}

}  // namespace

void AddPackageRoutes(Server& server, const std::string& folder) {
    auto faults = MakeFaultCounts();
    server.RoutePrefix("/pk/", [folder, faults](const Request& q, Response& r) {
        const std::string rest = q.path.substr(4);
        const size_t slash = rest.find('/');
        const std::string set = rest.substr(0, slash);
        const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
        r.status = 404;
        if (!SafeName(set)) return;
        const std::string setFolder = folder + "/" + set;
        r.status = 200;
        if (tail == "/rest/v2/downloader/runtime/") return Runtime(setFolder, r);
        if (tail == "/rest/v2/downloader/track") return AnswerTrackRecord(q, r);
        if (tail.compare(0, 7, "/pages/") == 0) {
            r.headers.push_back({"Content-Type", "text/html"});
            r.body = "<html><body>" + tail.substr(7) + "</body></html>\n";
            return;
        }
        ServedFile file;
        const std::string name = tail.compare(0, 7, "/files/") == 0 ? tail.substr(7) : "";
        if (!SafeName(name) || !PackageFile(setFolder + "/" + name, &file)) {
            r.status = 404;
            r.body = "no such package\n";
            return;
        }
        ServeFileWithFaults(*faults, q, r, file);
    });
}

}  // namespace standin
