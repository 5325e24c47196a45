// The maker's product web API, as the stand-in plays it.
//
// Every route lives under a mode, the first path segment, which the tests put
// at the end of a host setting ("https://localhost:PORT/api"), so the main
// and the alternate host can behave differently on one stand-in:
//   /api        the working service (below)
//   /refuse     {"code":401,"msg":"unauthorized"} to every request
//   /empty      an empty body
//   /html       status 502 with an HTML page
//   /textcode   {"code":"0",...}: a code that is text
//   /nodata     {"code":0,"msg":"ok"}: success without "data"
//   /nulldata   {"code":0,"data":null}
//   /code5      {"code":5,"msg":"token service busy"}
//
// The working service, for one test application:
//   app key "3f9a1c7e5b2d8046a1c3e5f7.pymt", app secret
//   "PymStandInAppSecret0123456789abcde".
// POST /v3/user/client/token: header X-App-Key with the key and the body
//   {"grant_type":"client_credentials","app_secret":SECRET} give
//   {"code":0,"msg":"ok","data":{"access_token":"pym-token-N",...}}, N the
//   number of token requests recorded since the last reset; anything else
//   {"code":401,"msg":"invalid client"}.
// The other routes want "Authorization: Bearer pym-token-N" with a token
// issued since the last reset (else {"code":401,"msg":"invalid token"}):
// GET /v1/product/downloader/recovery?version=V (also X-App-Key):
//   V "3.2.1": {"code":0,"data":{"id":4821,"type":2,"tips":{"title":..,"content":..}}}
//   V "3.2.2": {"code":0,"data":{"id":9876543210123,"type":1}} (no tips)
//   any other V, by the product version the client sends (X-Prod-Ver):
//     "9.1.1": {"code":0,"data":{"id":4821,"type":1,"tips":{..}}} (product value)
//     "9.1.2": {"code":0,"data":{"id":4821,"type":2,"tips":{..}}} (free benefits)
//     any other: {"code":0,"data":null}
// POST /v1/product/downloader/recovery/ID/apply, ID 0, 4821 or 9876543210123,
//   body {"email":E}: E "taken@example.test" gives
//   {"code":366001,"msg":"offer already claimed"}, another E with an "@"
//   {"code":0,"msg":"ok"}, anything else {"code":400,"msg":"bad email"}.
// POST /v1/product/series, body {"product_id":number,"client_sign":text}:
//   {"code":0,"msg":"ok"}, else {"code":400,"msg":"bad request"}.
#include <nlohmann/json.hpp>

#include "tools/standin/standin.h"

namespace standin {
namespace {

const char kAppKey[] = "3f9a1c7e5b2d8046a1c3e5f7.pymt";
const char kAppSecret[] = "PymStandInAppSecret0123456789abcde";
const char kTokenPath[] = "/v3/user/client/token";
const char kRecoveryPath[] = "/v1/product/downloader/recovery";
const char kSeriesPath[] = "/v1/product/series";
const char* const kOfferIds[] = {"0", "4821", "9876543210123"};

void Json(Response& r, const std::string& body) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body;
}

// A text member of a JSON object; empty when missing or of another type.
std::string Text(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::string();
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

size_t TokenRequests(const Server& server) {
    size_t count = 0;
    for (const Request& seen : server.Requests()) {
        if (seen.path == std::string("/api") + kTokenPath) ++count;
    }
    return count;
}

}  // namespace

bool HasValidWebApiBearer(const Server& server, const Request& q) {
    const std::string prefix = "Bearer pym-token-";
    const std::string value = q.HeaderValue("Authorization");
    if (value.rfind(prefix, 0) != 0) return false;
    const std::string digits = value.substr(prefix.size());
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const size_t n = std::stoul(digits);
    return n >= 1 && n <= TokenRequests(server);
}

namespace {

void Token(const Server& server, const Request& q, Response& r) {
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    const bool good = q.method == "POST" && q.HeaderValue("X-App-Key") == kAppKey && body.is_object() &&
                      body.size() == 2 && Text(body, "grant_type") == "client_credentials" &&
                      Text(body, "app_secret") == kAppSecret;
    if (!good) return Json(r, "{\"code\":401,\"msg\":\"invalid client\"}");
    Json(r, "{\"code\":0,\"msg\":\"ok\",\"data\":{\"access_token\":\"pym-token-" +
                std::to_string(TokenRequests(server)) + "\",\"token_type\":\"Bearer\",\"expires_in\":7200}}");
}

void Recovery(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q) || q.HeaderValue("X-App-Key") != kAppKey) {
        return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    }
    const std::string version = q.Param("version");
    if (version == "3.2.1") {
        nlohmann::json reply = {
            {"code", 0},
            {"data",
             {{"id", 4821},
              {"type", 2},
              {"tips",
               {{"title", "A free \"Plus\" month"}, {"content", "Leave your e-mail \xE2\x80\x94 we send the code"}}}}}};
        return Json(r, reply.dump());
    }
    if (version == "3.2.2") return Json(r, "{\"code\":0,\"data\":{\"id\":9876543210123,\"type\":1}}");
    // The offers a whole run meets: chosen by the product version of the
    // server's runtime configuration, which the tests set.
    const std::string productVersion = q.HeaderValue("X-Prod-Ver");
    if (productVersion == "9.1.1" || productVersion == "9.1.2") {
        const bool value = productVersion == "9.1.1";
        nlohmann::json reply = {
            {"code", 0},
            {"data",
             {{"id", 4821},
              {"type", value ? 1 : 2},
              {"tips",
               {{"title", value ? "Salvadex finds what you lost" : "Keep your free member benefits"},
                {"content", value ? "Deep scans, previews and recovery of every file type."
                                  : "Leave your e-mail and get one month of Plus for free."}}}}}};
        return Json(r, reply.dump());
    }
    Json(r, "{\"code\":0,\"data\":null}");
}

void Apply(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    const std::string email = Text(body, "email");
    if (email == "taken@example.test") return Json(r, "{\"code\":366001,\"msg\":\"offer already claimed\"}");
    if (q.method != "POST" || email.find('@') == std::string::npos) {
        return Json(r, "{\"code\":400,\"msg\":\"bad email\"}");
    }
    Json(r, "{\"code\":0,\"msg\":\"ok\"}");
}

void Series(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    const bool good = q.method == "POST" && body.is_object() && body.contains("product_id") &&
                      body["product_id"].is_number_integer() && body.contains("client_sign") &&
                      body["client_sign"].is_string();
    Json(r, good ? "{\"code\":0,\"msg\":\"ok\"}" : "{\"code\":400,\"msg\":\"bad request\"}");
}

}  // namespace

void AddWebApiFailureModes(Server& server, const std::vector<std::string>& paths, const std::string& textCodeBody,
                           const std::string& busyMessage) {
    struct Mode {
        std::string prefix;
        int status;
        std::string body;
    };
    const Mode modes[] = {
        {"/refuse", 200, "{\"code\":401,\"msg\":\"unauthorized\"}"},
        {"/empty", 200, ""},
        {"/html", 502, "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>"},
        {"/textcode", 200, textCodeBody},
        {"/nodata", 200, "{\"code\":0,\"msg\":\"ok\"}"},
        {"/nulldata", 200, "{\"code\":0,\"data\":null}"},
        {"/code5", 200, "{\"code\":5,\"msg\":\"" + busyMessage + "\"}"},
    };
    for (const Mode& mode : modes) {
        for (const std::string& path : paths) {
            const int status = mode.status;
            const std::string body = mode.body;
            server.Route(mode.prefix + path, [status, body](const Request&, Response& r) {
                r.status = status;
                r.headers.push_back({"Content-Type", status == 200 ? "application/json" : "text/html"});
                r.body = body;
            });
        }
    }
}

void AddWebApiRoutes(Server& server) {
    std::vector<std::string> paths = {kTokenPath, kRecoveryPath, kSeriesPath};
    for (const char* id : kOfferIds) paths.push_back(std::string(kRecoveryPath) + "/" + id + "/apply");

    const Server* s = &server;
    server.Route(std::string("/api") + kTokenPath, [s](const Request& q, Response& r) { Token(*s, q, r); });
    server.Route(std::string("/api") + kRecoveryPath, [s](const Request& q, Response& r) { Recovery(*s, q, r); });
    server.Route(std::string("/api") + kSeriesPath, [s](const Request& q, Response& r) { Series(*s, q, r); });
    for (const char* id : kOfferIds) {
        server.Route(std::string("/api") + kRecoveryPath + "/" + id + "/apply",
                     [s](const Request& q, Response& r) { Apply(*s, q, r); });
    }

    AddWebApiFailureModes(server, paths, "{\"code\":\"0\",\"data\":{\"access_token\":\"pym-token-text\"}}",
                          "token service busy");
}

}  // namespace standin
