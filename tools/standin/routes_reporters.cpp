// The web API's log and support routes, as the stand-in plays them. They sit
// under the same modes as the rest of the web API (routes_webapi.cpp): /api
// is the working service, the others misbehave the same way for every path.
//
// Every /api route wants "Authorization: Bearer pym-token-N" with a token
// issued since the last reset (else {"code":401,"msg":"invalid token"}).
// POST /v1/product/downloader/upload-log-file: also X-App-Key with the test
//   key; one multipart part "file" with a file name and at least one byte:
//   {"code":0,"msg":"ok","data":{"file_id":"log-K","name":NAME,"size":BYTES}},
//   K the number of log uploads recorded since the last reset; an empty file
//   {"code":400,"msg":"empty file"}; no part {"code":400,"msg":"no file"}.
// POST /v1/crm/ticket/file/upload: the same part rules:
//   {"code":0,"msg":"ok","data":{"token":"att-K","file_name":NAME}}.
// POST /v1/product/logs/whitelist, body {"client_sign":text,"pid":integer,
//   "version":text}: {"code":0,"msg":"ok"}; client_sign "{refused}" gives
//   {"code":403,"msg":"not allowed"}; anything else {"code":400,...}.
// POST /v1/product/logs/report, body as the white-list's plus "type" 2, an
//   optional text "remark" and a non-empty array "files":
//   {"code":0,"msg":"ok","data":{"report_id":7001}}; an empty "version"
//   {"code":400,"msg":"unknown version"}; else {"code":400,...}.
// POST /v1/support/tickets, body with text "title", "contents", a
//   "contact_type" of "email" or "mobile" and a text member of that name,
//   integer "product_id", text "product_version", "ticket_form_id"
//   10310875932697 and a non-empty array "attachment":
//   {"code":0,"msg":"ok","data":{"ticket_id":88001}}; a "product_id" of 0
//   {"code":400,"msg":"unknown product"}; else {"code":400,...}.
#include <nlohmann/json.hpp>

#include "tools/standin/standin.h"

namespace standin {
namespace {

const char kAppKey[] = "3f9a1c7e5b2d8046a1c3e5f7.pymt";
const char kTokenPath[] = "/v3/user/client/token";
const char kUploadLogPath[] = "/v1/product/downloader/upload-log-file";
const char kTicketFilePath[] = "/v1/crm/ticket/file/upload";
const char kWhiteListPath[] = "/v1/product/logs/whitelist";
const char kReportPath[] = "/v1/product/logs/report";
const char kTicketPath[] = "/v1/support/tickets";
const char kBadRequest[] = "{\"code\":400,\"msg\":\"bad request\"}";

void Json(Response& r, const std::string& body) {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body;
}

size_t Recorded(const Server& server, const std::string& path) {
    size_t count = 0;
    for (const Request& seen : server.Requests()) {
        if (seen.path == path) ++count;
    }
    return count;
}

bool IsText(const nlohmann::json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_string();
}

bool IsInteger(const nlohmann::json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_number_integer();
}

bool IsFullArray(const nlohmann::json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_array() && !it->empty();
}

// The one part "file" of an upload; null when it is missing.
const Part* FilePart(const Request& q) {
    if (q.parts.size() != 1 || q.parts[0].name != "file" || q.parts[0].filename.empty()) return nullptr;
    return &q.parts[0];
}

void UploadLog(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q) || q.HeaderValue("X-App-Key") != kAppKey) {
        return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    }
    const Part* part = FilePart(q);
    if (q.method != "POST" || part == nullptr) return Json(r, "{\"code\":400,\"msg\":\"no file\"}");
    if (part->data.empty()) return Json(r, "{\"code\":400,\"msg\":\"empty file\"}");
    nlohmann::ordered_json reply = {{"code", 0},
                                    {"msg", "ok"},
                                    {"data",
                                     {{"file_id", "log-" + std::to_string(Recorded(server, q.path))},
                                      {"name", part->filename},
                                      {"size", part->data.size()}}}};
    Json(r, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TicketFile(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const Part* part = FilePart(q);
    if (q.method != "POST" || part == nullptr) return Json(r, "{\"code\":400,\"msg\":\"no file\"}");
    if (part->data.empty()) return Json(r, "{\"code\":400,\"msg\":\"empty file\"}");
    nlohmann::ordered_json reply = {
        {"code", 0},
        {"msg", "ok"},
        {"data", {{"token", "att-" + std::to_string(Recorded(server, q.path))}, {"file_name", part->filename}}}};
    Json(r, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool LogIdentity(const nlohmann::json& body) {
    return body.is_object() && IsText(body, "client_sign") && IsInteger(body, "pid") && IsText(body, "version");
}

void WhiteList(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    if (q.method != "POST" || !LogIdentity(body) || body.size() != 3) return Json(r, kBadRequest);
    if (body["client_sign"] == "{refused}") return Json(r, "{\"code\":403,\"msg\":\"not allowed\"}");
    Json(r, "{\"code\":0,\"msg\":\"ok\"}");
}

void LogReport(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    const bool good = q.method == "POST" && LogIdentity(body) && IsInteger(body, "type") && body["type"] == 2 &&
                      (!body.contains("remark") || IsText(body, "remark")) && IsFullArray(body, "files");
    if (good && body["version"] == "") return Json(r, "{\"code\":400,\"msg\":\"unknown version\"}");
    Json(r, good ? "{\"code\":0,\"msg\":\"ok\",\"data\":{\"report_id\":7001}}" : kBadRequest);
}

void Ticket(const Server& server, const Request& q, Response& r) {
    if (!HasValidWebApiBearer(server, q)) return Json(r, "{\"code\":401,\"msg\":\"invalid token\"}");
    const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
    bool good = q.method == "POST" && body.is_object() && IsText(body, "title") && IsText(body, "contents") &&
                IsText(body, "contact_type") && IsInteger(body, "product_id") && IsText(body, "product_version") &&
                IsInteger(body, "ticket_form_id") && body["ticket_form_id"] == 10310875932697LL &&
                IsFullArray(body, "attachment");
    if (good) {
        const std::string type = body["contact_type"].get<std::string>();
        good = (type == "email" || type == "mobile") && IsText(body, type.c_str());
    }
    if (good && body["product_id"] == 0) return Json(r, "{\"code\":400,\"msg\":\"unknown product\"}");
    Json(r, good ? "{\"code\":0,\"msg\":\"ok\",\"data\":{\"ticket_id\":88001}}" : kBadRequest);
}

}  // namespace

void AddReporterRoutes(Server& server) {
    const Server* s = &server;
    const std::string api = "/api";
    server.Route(api + kUploadLogPath, [s](const Request& q, Response& r) { UploadLog(*s, q, r); });
    server.Route(api + kTicketFilePath, [s](const Request& q, Response& r) { TicketFile(*s, q, r); });
    server.Route(api + kWhiteListPath, [s](const Request& q, Response& r) { WhiteList(*s, q, r); });
    server.Route(api + kReportPath, [s](const Request& q, Response& r) { LogReport(*s, q, r); });
    server.Route(api + kTicketPath, [s](const Request& q, Response& r) { Ticket(*s, q, r); });

    AddWebApiFailureModes(server, {kUploadLogPath, kTicketFilePath, kWhiteListPath, kReportPath, kTicketPath},
                          "{\"code\":\"0\",\"data\":{\"file_id\":\"text\"}}", "service busy");
}

}  // namespace standin
