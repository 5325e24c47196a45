#include "tools/standin/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

namespace standin {

struct Server::Listener {
    int fd = -1;
    std::string address;
    int port = 0;
    SSL_CTX* ssl = nullptr;
};

struct Server::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pending;  // bytes read but not used yet
    std::string localAddress;
    int localPort = 0;
    std::thread worker;
    std::atomic<bool> done{false};

    bool Read() {
        char buffer[16384];
        const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof(buffer))
                                     : static_cast<int>(recv(fd, buffer, sizeof(buffer), 0));
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
            const int n = ssl != nullptr ? SSL_write(ssl, data, chunk)
                                         : static_cast<int>(send(fd, data, static_cast<size_t>(chunk), MSG_NOSIGNAL));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
};

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool IsLoopback(const std::string& address) {
    in_addr parsed;
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// The value of `key` in a header parameter list such as
// form-data; name="file"; filename="a.txt".
std::string HeaderParameter(const std::string& value, const std::string& key) {
    size_t pos = 0;
    while ((pos = value.find(key + "=", pos)) != std::string::npos) {
        if (pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ';') {
            size_t start = pos + key.size() + 1;
            if (start < value.size() && value[start] == '"') {
                const size_t end = value.find('"', start + 1);
                return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
            }
            const size_t end = value.find(';', start);
            return Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
        pos += key.size();
    }
    return "";
}

std::vector<Part> ParseMultipart(const std::string& contentType, const std::string& body) {
    std::vector<Part> parts;
    if (Lower(contentType).rfind("multipart/form-data", 0) != 0) return parts;
    const std::string boundary = "--" + HeaderParameter(contentType, "boundary");
    if (boundary.size() <= 2) return parts;
    size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0) break;  // closing boundary
        if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
        const size_t headerEnd = body.find("\r\n\r\n", pos);
        if (headerEnd == std::string::npos) break;
        const size_t next = body.find("\r\n" + boundary, headerEnd + 4);
        if (next == std::string::npos) break;
        Part part;
        size_t line = pos;
        while (line < headerEnd) {
            size_t lineEnd = body.find("\r\n", line);
            if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
            const std::string header = body.substr(line, lineEnd - line);
            const size_t colon = header.find(':');
            if (colon != std::string::npos) {
                const std::string name = Lower(Trim(header.substr(0, colon)));
                const std::string value = Trim(header.substr(colon + 1));
                if (name == "content-disposition") {
                    part.name = HeaderParameter(value, "name");
                    part.filename = HeaderParameter(value, "filename");
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            line = lineEnd + 2;
        }
        part.data = body.substr(headerEnd + 4, next - headerEnd - 4);
        parts.push_back(part);
        pos = body.find(boundary, next + 2);
    }
    return parts;
}

}  // namespace

std::string Request::HeaderValue(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const Header& h : headers) {
        if (Lower(h.name) == wanted) return h.value;
    }
    return "";
}

bool Request::HasHeader(const std::string& name) const {
    const std::string wanted = Lower(name);
    for (const Header& h : headers) {
        if (Lower(h.name) == wanted) return true;
    }
    return false;
}

std::string Request::Param(const std::string& name, const std::string& fallback) const {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (PercentDecode(pair.substr(0, eq)) == name) {
            return eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return fallback;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string PercentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string Base64Encode(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string RequestsToJson(const std::vector<Request>& requests) {
    nlohmann::json list = nlohmann::json::array();
    for (const Request& r : requests) {
        nlohmann::json headers = nlohmann::json::array();
        for (const Header& h : r.headers) headers.push_back({h.name, h.value});
        nlohmann::json parts = nlohmann::json::array();
        for (const Part& p : r.parts) {
            parts.push_back({{"name", p.name},
                             {"filename", p.filename},
                             {"content_type", p.contentType},
                             {"data_base64", Base64Encode(p.data)}});
        }
        list.push_back({{"method", r.method},
                        {"target", r.target},
                        {"path", r.path},
                        {"query", r.query},
                        {"version", r.version},
                        {"headers", headers},
                        {"body_base64", Base64Encode(r.body)},
                        {"parts", parts},
                        {"local_address", r.localAddress},
                        {"local_port", r.localPort},
                        {"tls", r.tls}});
    }
    return list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Server::Server() { signal(SIGPIPE, SIG_IGN); }

Server::~Server() { Stop(); }

void Server::Route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_routes[path] = std::move(handler);
}

void Server::RoutePrefix(const std::string& prefix, Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_prefixRoutes[prefix] = std::move(handler);
}

int Server::Listen(const std::string& address, int port, const TlsFiles* tls, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return -1;
    };
    if (!IsLoopback(address)) return fail("only loopback addresses (127.x.y.z) are served");
    auto listener = std::make_unique<Listener>();
    listener->address = address;
    if (tls != nullptr) {
        listener->ssl = SSL_CTX_new(TLS_server_method());
        if (listener->ssl == nullptr ||
            SSL_CTX_use_certificate_chain_file(listener->ssl, tls->certificateChain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(listener->ssl, tls->privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (listener->ssl != nullptr) SSL_CTX_free(listener->ssl);
            return fail("cannot load the TLS certificate or key");
        }
    }
    listener->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(listener->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listener->fd, 128) != 0) {
        const std::string why = strerror(errno);
        close(listener->fd);
        if (listener->ssl != nullptr) SSL_CTX_free(listener->ssl);
        return fail("cannot listen on " + address + ": " + why);
    }
    socklen_t length = sizeof(sa);
    getsockname(listener->fd, reinterpret_cast<sockaddr*>(&sa), &length);
    listener->port = ntohs(sa.sin_port);
    const int chosen = listener->port;
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = false;
    Listener* raw = listener.get();
    m_listeners.push_back(std::move(listener));
    m_threads.emplace_back([this, raw] { AcceptLoop(raw); });
    return chosen;
}

void Server::AcceptLoop(Listener* listener) {
    while (!m_stopping) {
        const int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping || errno == EBADF || errno == EINVAL) return;
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->localAddress = listener->address;
        connection->localPort = listener->port;
        if (listener->ssl != nullptr) {
            connection->ssl = SSL_new(listener->ssl);
            SSL_set_fd(connection->ssl, fd);
        }
        std::vector<std::shared_ptr<Connection>> finished;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) {
                if (connection->ssl != nullptr) SSL_free(connection->ssl);
                close(fd);
                return;
            }
            // Reap the connections that have ended meanwhile.
            auto end = std::partition(m_connections.begin(), m_connections.end(),
                                      [](const std::shared_ptr<Connection>& x) { return !x->done; });
            finished.assign(end, m_connections.end());
            m_connections.erase(end, m_connections.end());
            m_connections.push_back(connection);
            connection->worker = std::thread([this, connection] { Serve(connection); });
        }
        for (auto& old : finished) old->worker.join();
    }
}

void Server::Serve(std::shared_ptr<Connection> connection) {
    bool ok = connection->ssl == nullptr || SSL_accept(connection->ssl) == 1;
    while (ok && !m_stopping) ok = HandleOne(*connection);
    if (connection->ssl != nullptr) {
        SSL_shutdown(connection->ssl);
        SSL_free(connection->ssl);
        connection->ssl = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        shutdown(connection->fd, SHUT_RDWR);
        close(connection->fd);
        connection->fd = -1;
    }
    connection->done = true;  // the last touch: the accept thread may join now
}

bool Server::HandleOne(Connection& c) {
    size_t headerEnd;
    while ((headerEnd = c.pending.find("\r\n\r\n")) == std::string::npos) {
        if (c.pending.size() > (1 << 16) || !c.Read()) return false;
    }
    Request request;
    request.localAddress = c.localAddress;
    request.localPort = c.localPort;
    request.tls = c.ssl != nullptr;
    const std::string head = c.pending.substr(0, headerEnd);
    c.pending.erase(0, headerEnd + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t s1 = requestLine.find(' ');
    const size_t s2 = requestLine.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    request.version = requestLine.substr(s2 + 1);
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            request.headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
    }

    if (Lower(request.HeaderValue("Expect")) == "100-continue" && !c.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    if (Lower(request.HeaderValue("Transfer-Encoding")).find("chunked") != std::string::npos) {
        for (;;) {
            size_t sizeEnd;
            while ((sizeEnd = c.pending.find("\r\n")) == std::string::npos) {
                if (!c.Read()) return false;
            }
            const size_t size = std::stoul(c.pending.substr(0, sizeEnd), nullptr, 16);
            while (c.pending.size() < sizeEnd + 2 + size + 2) {
                if (!c.Read()) return false;
            }
            request.body.append(c.pending, sizeEnd + 2, size);
            c.pending.erase(0, sizeEnd + 2 + size + 2);
            if (size == 0) break;
        }
    } else if (request.HasHeader("Content-Length")) {
        const size_t length = std::stoull(request.HeaderValue("Content-Length"));
        while (c.pending.size() < length) {
            if (!c.Read()) return false;
        }
        request.body = c.pending.substr(0, length);
        c.pending.erase(0, length);
    }
    request.parts = ParseMultipart(request.HeaderValue("Content-Type"), request.body);

    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (request.path.rfind("/__", 0) != 0) m_requests.push_back(request);
        const auto it = m_routes.find(request.path);
        if (it != m_routes.end()) {
            handler = it->second;
        } else {
            size_t longest = 0;
            for (const auto& prefix : m_prefixRoutes) {
                if (prefix.first.size() > longest && request.path.compare(0, prefix.first.size(), prefix.first) == 0) {
                    handler = prefix.second;
                    longest = prefix.first.size();
                }
            }
        }
    }
    m_changed.notify_all();

    Response response;
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.body = "no such path\n";
    }
    return WriteResponse(c, request, response);
}

bool Server::WriteResponse(Connection& c, const Request& request, Response& response) {
    if (response.delayMs > 0 && !Pause(response.delayMs)) return false;
    if (response.dropConnection) return false;
    const bool http10 = request.version == "HTTP/1.0";
    const bool close = response.closeConnection || response.omitContentLength ||
                       (http10 && Lower(request.HeaderValue("Connection")) != "keep-alive") ||
                       Lower(request.HeaderValue("Connection")) == "close";
    const uint64_t total = response.source ? response.sourceSize : response.body.size();

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    bool hasLength = false;
    for (const Header& h : response.headers) {
        head += h.name + ": " + h.value + "\r\n";
        if (Lower(h.name) == "content-length") hasLength = true;
    }
    if (!hasLength && !response.omitContentLength) {
        head += "Content-Length: " +
                std::to_string(response.declaredLength >= 0 ? static_cast<uint64_t>(response.declaredLength) : total) +
                "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!c.Write(head)) return false;
    if (request.method == "HEAD") return !close;

    uint64_t limit = total;
    if (response.dropAfter >= 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(response.dropAfter));
    const size_t piece = response.chunkBytes > 0 ? response.chunkBytes : (1 << 16);
    bool stalled = false;
    uint64_t offset = 0;
    std::string data;
    for (;;) {
        if (!stalled && response.stallAfter >= 0 && offset == static_cast<uint64_t>(response.stallAfter)) {
            stalled = true;
            if (!Pause(response.stallMs)) return false;
        }
        if (offset >= limit) break;
        uint64_t n = std::min<uint64_t>(piece, limit - offset);
        if (!stalled && response.stallAfter >= 0 && offset < static_cast<uint64_t>(response.stallAfter)) {
            n = std::min<uint64_t>(n, static_cast<uint64_t>(response.stallAfter) - offset);
        }
        if (response.source) {
            data.clear();
            if (!response.source(offset, static_cast<size_t>(n), &data) || data.empty()) return false;
            if (!c.Write(data)) return false;
            n = data.size();
        } else if (!c.Write(response.body.data() + offset, static_cast<size_t>(n))) {
            return false;
        }
        m_bodyBytesSent += n;
        offset += n;
        if (response.chunkDelayMs > 0 && offset < limit && !Pause(response.chunkDelayMs)) return false;
    }
    if (response.dropAfter >= 0 && static_cast<uint64_t>(response.dropAfter) < total) return false;
    return !close;
}

bool Server::Pause(int ms) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return !m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void Server::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        for (auto& listener : m_listeners) shutdown(listener->fd, SHUT_RDWR);
        for (auto& connection : m_connections) {
            if (connection->fd >= 0) shutdown(connection->fd, SHUT_RDWR);
        }
    }
    m_changed.notify_all();
    // The accept threads first: after them no connection is added.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) connection->worker.join();
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& listener : m_listeners) {
        close(listener->fd);
        if (listener->ssl != nullptr) SSL_CTX_free(listener->ssl);
    }
    m_listeners.clear();
}

std::vector<Request> Server::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void Server::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
    m_bodyBytesSent = 0;
}

bool Server::WaitForRequests(size_t count, int ms) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_requests.size() >= count; });
}

void AddStandardRoutes(Server& server) {
    // /reply: a reply made to order.
    //   status, body (percent-encoded), header=Name:Value, delay_ms,
    //   drop_after, stall_after + stall_ms, chunk + chunk_ms, length (the
    //   Content-Length to announce), close=1, size=N (N generated bytes),
    //   no_head_length=1 (a HEAD answer without Content-Length).
    server.Route("/reply", [](const Request& q, Response& r) {
        const auto number = [&](const char* name, int64_t fallback) {
            const std::string v = q.Param(name);
            return v.empty() ? fallback : std::stoll(v);
        };
        r.status = static_cast<int>(number("status", 200));
        r.body = q.Param("body");
        const std::string header = q.Param("header");
        const size_t colon = header.find(':');
        if (colon != std::string::npos) r.headers.push_back({header.substr(0, colon), Trim(header.substr(colon + 1))});
        r.delayMs = static_cast<int>(number("delay_ms", 0));
        r.dropAfter = number("drop_after", -1);
        r.stallAfter = number("stall_after", -1);
        r.stallMs = static_cast<int>(number("stall_ms", 0));
        r.chunkBytes = static_cast<size_t>(number("chunk", 0));
        r.chunkDelayMs = static_cast<int>(number("chunk_ms", 0));
        r.declaredLength = number("length", -1);
        r.closeConnection = q.Param("close") == "1";
        if (q.method == "HEAD" && q.Param("no_head_length") == "1") r.omitContentLength = true;
        const int64_t size = number("size", -1);
        if (size >= 0) {
            r.sourceSize = static_cast<uint64_t>(size);
            r.source = [](uint64_t offset, size_t length, std::string* out) {
                for (size_t i = 0; i < length; ++i) out->push_back(static_cast<char>((offset + i) * 7 % 251));
                return true;
            };
        }
    });
    // /redirect: n hops (default 1) of status `code` (default 302), then to `to`.
    server.Route("/redirect", [](const Request& q, Response& r) {
        const int hops = std::stoi(q.Param("n", "1"));
        const std::string code = q.Param("code", "302");
        const std::string to = q.Param("to", "/reply?body=done");
        r.status = std::stoi(code);
        const std::string location =
            hops > 1 ? "/redirect?n=" + std::to_string(hops - 1) + "&code=" + code + "&to=" + PercentEncode(to) : to;
        r.headers.push_back({"Location", location});
        r.body = "moved";
    });
    server.Route("/upload", [](const Request&, Response& r) { r.body = "uploaded"; });
    server.Route("/__requests", [&server](const Request&, Response& r) {
        r.headers.push_back({"Content-Type", "application/json"});
        r.body = RequestsToJson(server.Requests());
    });
    server.Route("/__served", [&server](const Request&, Response& r) {
        r.headers.push_back({"Content-Type", "text/plain"});
        r.body = std::to_string(server.BodyBytesSent());
    });
    server.Route("/__reset", [&server](const Request&, Response& r) {
        server.ClearRequests();
        r.body = "reset";
    });
    AddDownloadRoutes(server);
    AddHttpDnsRoutes(server);
    AddWebApiRoutes(server);
    AddPlatformRoutes(server);
    AddAnalyticsRoutes(server);
    AddReporterRoutes(server);
}

}  // namespace standin
