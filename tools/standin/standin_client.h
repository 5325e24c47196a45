// What a test needs of the stand-in, in both builds: natively the stand-in
// runs in the test process; under Wine it is the pym_standin program that
// ctest started (tools/standin/standin-ctl.sh), reached over loopback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct SeenPart {
    std::string name, filename, contentType, data;
};

struct SeenRequest {
    std::string method, target, path, query, version, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<SeenPart> parts;
    std::string localAddress;
    int localPort = 0;
    bool tls = false;
    std::string HeaderValue(const std::string& name) const;
};

class StandIn {
public:
    // Listeners: "http" (127.0.0.1) and "http2" to "http4" (127.0.0.2 to
    // 127.0.0.4) on one port; "https" (127.0.0.1) and "https2" (127.0.0.2) on
    // one port with the trusted certificate (named "localhost");
    // "https_wrongname" and "https_unknown" with certificates to refuse.
    StandIn();
    ~StandIn();
    bool Ready() const { return m_ready; }
    const std::string& Problem() const { return m_problem; }

    int Port(const std::string& listener) const;
    // "http://127.0.0.1:PORT" + target; "https://localhost:PORT" + target
    // for the TLS listeners.
    std::string Url(const std::string& listener, const std::string& target) const;
    // The PEM file of the test authority (a UTF-8 path the program can open).
    std::string CaBundle() const { return m_caBundle; }

    std::vector<SeenRequest> Requests() const;
    // Body bytes the stand-in has sent since it started or was reset (its
    // own requests for the record included under Wine, which are few).
    uint64_t BodyBytesSent() const;
    // Clears the record and the byte count.
    void Reset();

private:
    struct Local;
    std::unique_ptr<Local> m_local;
    std::vector<std::pair<std::string, int>> m_ports;
    std::string m_caBundle, m_problem;
    bool m_ready = false;
};

}  // namespace standin
