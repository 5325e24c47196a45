// What the stand-in's route files share: files served as a download server
// would (the generated ones of the download routes and the package sets'
// files on disk, both with byte ranges and the faults of
// routes_download.cpp, counted per URL), the runtime configuration's
// document, and the platform service's answer to a track record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/standin.h"

namespace standin {

// A file to serve: its size, how its bytes are read, and (optionally) what
// it becomes when republished with another size (the resize fault).
struct ServedFile {
    int64_t size = 0;
    std::function<bool(uint64_t offset, size_t length, std::string* out)> read;
    std::function<ServedFile(int64_t newSize)> republish;
};

// The fault counters of the URLs of one set of routes.
class FaultCounts;
std::shared_ptr<FaultCounts> MakeFaultCounts();

// Answers the GET or HEAD of `file` with its range and the faults the query
// asks for.
void ServeFileWithFaults(FaultCounts& faults, const Request& q, Response& r, ServedFile file);

// The platform service's runtime configuration (root "qvrp"): one
// "runtime" element of the fields, then the items in "bind", texts escaped.
using RuntimeFields = std::vector<std::pair<std::string, std::string>>;
std::string RuntimeDocument(const RuntimeFields& runtime, const std::vector<RuntimeFields>& items);

// The platform service's answer to a track record: 200 {"code":0} for a
// POST with a client identity and a JSON object, 400 {"code":-1} otherwise.
void AnswerTrackRecord(const Request& q, Response& r);

}  // namespace standin
