// The local stand-in of the maker's services: one small HTTP/1.1 server with
// optional TLS, listening on loopback addresses only, that records every
// request it receives (headers in the order they arrived) and can misbehave
// on request (status codes, delays, stalls, redirects, dropped connections,
// slow bodies, wrong lengths).
//
// Tests run it in-process; the standalone program (standin_main.cpp) serves
// the tests under Wine and the demo.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

struct Header {
    std::string name, value;
};

struct Part {
    std::string name, filename, contentType, data;
};

struct Request {
    std::string method, target, path, query, version;
    std::vector<Header> headers;  // as received, in order
    std::string body;
    std::vector<Part> parts;  // multipart/form-data bodies, parsed
    std::string localAddress;
    int localPort = 0;
    bool tls = false;

    // First header of that name (case-insensitive); empty when missing.
    std::string HeaderValue(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // A query parameter, percent-decoded; `fallback` when missing.
    std::string Param(const std::string& name, const std::string& fallback = "") const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;

    // Faults and pacing.
    int delayMs = 0;                 // wait before the status line
    int64_t dropAfter = -1;          // close the connection after this many body bytes
    int64_t stallAfter = -1;         // after this many body bytes ...
    int stallMs = 0;                 // ... wait this long
    size_t chunkBytes = 0;           // send the body in pieces of this size ...
    int chunkDelayMs = 0;            // ... with this pause between them
    int64_t declaredLength = -1;     // Content-Length to announce instead of the real size
    bool omitContentLength = false;  // end of body = end of connection
    bool closeConnection = false;
    bool dropConnection = false;  // close the connection without any reply

    // A body produced on demand instead of `body` (large files): fills `out`
    // with up to `length` bytes from `offset`; false ends the body early.
    std::function<bool(uint64_t offset, size_t length, std::string* out)> source;
    uint64_t sourceSize = 0;
};

using Handler = std::function<void(const Request&, Response&)>;

struct TlsFiles {
    std::string certificateChain;  // PEM: the server certificate, then any intermediates
    std::string privateKey;        // PEM
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Handlers by exact path, any method. Unknown paths get 404.
    void Route(const std::string& path, Handler handler);
    // A handler for every path that begins with `prefix` (and has no route
    // of its own); the longest prefix wins.
    void RoutePrefix(const std::string& prefix, Handler handler);

    // Starts a listener on a loopback address (127.x.y.z) and port (0: the
    // system chooses). Returns the port, or -1 (with the reason in *error).
    int Listen(const std::string& address, int port, const TlsFiles* tls = nullptr, std::string* error = nullptr);

    // Ends every listener and connection and joins their threads.
    void Stop();

    std::vector<Request> Requests() const;
    void ClearRequests();
    // Waits (up to `ms`) for at least `count` recorded requests.
    bool WaitForRequests(size_t count, int ms) const;

    // Sleeps up to `ms`; returns early (false) when the server stops.
    bool Pause(int ms) const;

    // Body bytes written to clients since the start (or the last clear).
    uint64_t BodyBytesSent() const { return m_bodyBytesSent.load(); }

private:
    struct Listener;
    struct Connection;
    void AcceptLoop(Listener* listener);
    void Serve(std::shared_ptr<Connection> connection);
    bool HandleOne(Connection& connection);
    bool WriteResponse(Connection& connection, const Request& request, Response& response);

    std::map<std::string, Handler> m_routes;
    std::map<std::string, Handler> m_prefixRoutes;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Request> m_requests;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_bodyBytesSent{0};
    void* m_sslContextList = nullptr;
};

// The routes every stand-in has (see standin.cpp for their parameters):
// /reply, /redirect, /upload and, for tests that run in another process,
// /__requests (the record as JSON), /__served (body bytes sent, as decimal
// text) and /__reset (both cleared); and those of the services below.
void AddStandardRoutes(Server& server);

// Download server: files served with byte ranges and made-to-order faults
// (routes_download.cpp).
void AddDownloadRoutes(Server& server);

// HTTP-DNS service: signed name queries answered from a table
// (routes_httpdns.cpp).
void AddHttpDnsRoutes(Server& server);

// The maker's product web API: access token, offers, log upload, white-list,
// report, ticket, product series (routes_webapi.cpp).
void AddWebApiRoutes(Server& server);

// The platform service: server runtime configuration and track records
// (routes_platform.cpp).
void AddPlatformRoutes(Server& server);

// The runtime configuration and the track id in their scenarios, with the
// packages they name (routes_runtime.cpp); added by AddPlatformRoutes.
void AddRuntimeRoutes(Server& server);

// Package sets from a folder: each set's runtime configuration and its
// package files, with ranges and the download routes' faults
// (routes_packages.cpp). Not among the standard routes: the program adds
// them when it is given a folder.
void AddPackageRoutes(Server& server, const std::string& folder);

// The analytics servers: event batches at "/sa?project=" (routes_analytics.cpp).
void AddAnalyticsRoutes(Server& server);

// The web API's log upload, white-list, report and ticket (routes_reporters.cpp).
void AddReporterRoutes(Server& server);

// A request of the web API carries a token the stand-in handed out.
bool HasValidWebApiBearer(const Server& server, const Request& request);

// The web API's failing hosts: each path again under "/refuse", "/empty",
// "/html", "/textcode" (a code written as text, with the given body),
// "/nodata", "/nulldata" and "/code5" (a busy service, with the message).
void AddWebApiFailureModes(Server& server, const std::vector<std::string>& paths, const std::string& textCodeBody,
                           const std::string& busyMessage);

// Helpers shared with the tests.
std::string PercentDecode(const std::string& text);
std::string PercentEncode(const std::string& text);
std::string Base64Encode(const std::string& bytes);
std::string RequestsToJson(const std::vector<Request>& requests);

}  // namespace standin
