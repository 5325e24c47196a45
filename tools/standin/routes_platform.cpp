// Platform service routes of the stand-in.
//
// POST /rest/v2/downloader/track?client_sign=S: a track record (a JSON
// object) for the client S. The service does not report on what it received
// beyond the status: 200 with {"code":0} for a POST with a client identity
// and a body that is a JSON object; 400 with {"code":-1} otherwise. What was
// sent is in the record of requests.
//
// The runtime configuration and the track id: routes_runtime.cpp.
#include <nlohmann/json.hpp>

#include "tools/standin/routes_shared.h"
#include "tools/standin/standin.h"

namespace standin {

void AnswerTrackRecord(const Request& q, Response& r) {
    r.headers.push_back({"Content-Type", "application/json"});
    const nlohmann::json record = nlohmann::json::parse(q.body, nullptr, false);
    const bool good = q.method == "POST" && !q.Param("client_sign").empty() && record.is_object();
    r.status = good ? 200 : 400;
    r.body = good ? "{\"code\":0}" : "{\"code\":-1}";
}

void AddPlatformRoutes(Server& server) {
    AddRuntimeRoutes(server);
    server.Route("/rest/v2/downloader/track", AnswerTrackRecord);
}

}  // namespace standin
