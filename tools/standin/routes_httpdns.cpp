// HTTP-DNS service routes of the stand-in.
//
// GET /resolve?type=1&short=1&uid=U&ak=A&name=N&ts=T&key=K, the resolver's
// signed query, for one fixed test account:
//   uid "1234567", ak "pym-test-ak", signing key "pym-test-signing-key"
//   (tests configure the resolver with the Base64 of these values).
// K must be the lower-case SHA-256 hex of U + signing key + T + N + A, and T
// the current time in decimal seconds (within 600 seconds of the stand-in's
// clock). A missing or wrong value gets 400 or 403 with a JSON error object
// {"code":"...","message":"..."}.
//
// Names and their answers (status 200 unless said):
//   one.example.test       ["198.51.100.7"]
//   two.example.test       ["198.51.100.7", "198.51.100.8"]
//   blanks.example.test    [  "198.51.100.7"  ,   "198.51.100.8" ,"198.51.100.9"  ]
//   none.example.test      [] (an unknown name gets the same)
//   empty.example.test     an empty body
//   error.example.test     500 {"code":"InternalError","message":"try 10.0.0.1, later"}
//   html.example.test      an HTML page
//   garbled.example.test   text that is no JSON array:
//                          <"192.0.2.1", "not an address", "10.0.0.300", 7.7.7.7>
//   mixed.example.test     an array mixing addresses and other entries
//   latin1.example.test    an array with a byte that is not UTF-8
//   retry.example.test     an empty body to the first request of an exact
//                          query (since the last reset of the record), then
//                          ["198.51.100.9"] to every repeat of it
//   slow.example.test      like retry, but the first one answers only after
//                          7 seconds (longer than the client's time-out)
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "tools/standin/standin.h"

namespace standin {
namespace {

const char kUid[] = "1234567";
const char kAk[] = "pym-test-ak";
const char kSigningKey[] = "pym-test-signing-key";

std::string Sha256HexOf(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char b : digest) {
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

bool IsDecimal(const std::string& text) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void Fail(Response& r, int status, const std::string& code, const std::string& message) {
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = "{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}";
}

// Whether an earlier recorded request carried exactly this query.
bool SeenBefore(const Server& server, const Request& q) {
    size_t same = 0;
    for (const Request& seen : server.Requests()) {
        if (seen.path == q.path && seen.query == q.query) ++same;
    }
    return same > 1;  // the record already holds this request itself
}

}  // namespace

void AddHttpDnsRoutes(Server& server) {
    server.Route("/resolve", [&server](const Request& q, Response& r) {
        const char* required[] = {"type", "short", "uid", "ak", "name", "ts", "key"};
        for (const char* name : required) {
            if (q.Param(name).empty()) {
                Fail(r, 400, "MissingArgument", std::string("missing ") + name);
                return;
            }
        }
        if (q.Param("type") != "1" || q.Param("short") != "1") {
            Fail(r, 400, "InvalidArgument", "type and short must be 1");
            return;
        }
        const std::string uid = q.Param("uid"), ak = q.Param("ak"), name = q.Param("name"), ts = q.Param("ts");
        if (uid != kUid || ak != kAk) {
            Fail(r, 403, "InvalidAccount", "unknown account or access key");
            return;
        }
        if (!IsDecimal(ts)) {
            Fail(r, 400, "InvalidTimestamp", "ts is not a decimal number");
            return;
        }
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const long long stamp = std::stoll(ts);
        if (stamp < now - 600 || stamp > now + 600) {
            Fail(r, 403, "RequestExpired", "ts is too far from now");
            return;
        }
        if (q.Param("key") != Sha256HexOf(uid + kSigningKey + ts + name + ak)) {
            Fail(r, 403, "SignatureMismatch", "the signature does not match");
            return;
        }

        r.headers.push_back({"Content-Type", "application/json"});
        static const std::map<std::string, std::string> table = {
            {"one.example.test", "[\"198.51.100.7\"]"},
            {"two.example.test", "[\"198.51.100.7\", \"198.51.100.8\"]"},
            {"blanks.example.test", "[  \"198.51.100.7\"  ,   \"198.51.100.8\" ,\"198.51.100.9\"  ]"},
            {"none.example.test", "[]"},
            {"empty.example.test", ""},
            {"html.example.test", "<html><body><h1>Service busy</h1><p>Try again, please.</p></body></html>"},
            {"garbled.example.test", "<\"192.0.2.1\", \"not an address\", \"10.0.0.300\", 7.7.7.7>"},
            {"mixed.example.test",
             "[\"198.51.100.7\", \"::1\", \"1.2.3.4.5\", \"256.1.1.1\", \"x1.2.3.4\", \"1.2.3\", \"01.2.3.4\", "
             "\"1.2.3.4 \", \"\", \"10.0.0.1\", \"0.0.0.0\", \"255.255.255.255\"]"},
            {"latin1.example.test", "[\"198.51.100.7\", \"caf\xe9\"]"},
        };
        if (name == "error.example.test") {
            Fail(r, 500, "InternalError", "try 10.0.0.1, later");
            return;
        }
        if (name == "retry.example.test" || name == "slow.example.test") {
            if (SeenBefore(server, q)) {
                r.body = "[\"198.51.100.9\"]";
            } else {
                r.body = "";
                if (name == "slow.example.test") r.delayMs = 7000;
            }
            return;
        }
        const auto it = table.find(name);
        r.body = it == table.end() ? "[]" : it->second;
    });
}

}  // namespace standin
