// Stand-in of the analytics servers: "/sa?project=NAME" takes the event
// batches ("data_list=...&gzip=1" form posts). The request record keeps each
// body as it came; the tests decode it (percent, Base64, gzip, JSON).
//
// Fault knobs in the query: status=N answers with that status instead of 200,
// delay_ms=N waits that long before the status line.
#include <cstdlib>
#include <string>

#include "tools/standin/standin.h"

namespace standin {

namespace {

int NumberParam(const Request& request, const char* name, int fallback) {
    const std::string text = request.Param(name);
    if (text.empty()) return fallback;
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

void AddAnalyticsRoutes(Server& server) {
    server.Route("/sa", [](const Request& request, Response& response) {
        response.headers.push_back({"Content-Type", "text/plain"});
        response.delayMs = NumberParam(request, "delay_ms", 0);
        if (request.Param("project").empty() || request.method != "POST") {
            response.status = 400;
            response.body = "bad request";
            return;
        }
        response.status = NumberParam(request, "status", 200);
        response.body = response.status == 200 ? "ok" : "refused";
    });
}

}  // namespace standin
