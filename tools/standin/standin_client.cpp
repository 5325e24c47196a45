#include "tools/standin/standin_client.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "foundation/digest.h"
#include "foundation/http.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include "tools/standin/standin.h"
#endif

namespace standin {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 0x7F can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// The first match in arrival order wins. A missing header and one with an empty value both give
// "".
std::string SeenRequest::HeaderValue(const std::string& name) const {
    for (const auto& h : headers) {
        if (Lower(h.first) == Lower(name)) return h.second;
    }
    return "";
}

#ifdef _WIN32

// Empty, and m_local stays null, but the type must be complete before the destructor below, where
// unique_ptr needs to delete it.
struct StandIn::Local {};

StandIn::StandIn() {
    // The program's folder is P:\bin\; ctest's fixture keeps the stand-in's
    // files in P:\standin\. A test that runs a stand-in of its own names
    // its folder in PYM_STANDIN_DIR.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    // The first cut drops the program name, the second the last folder but keeps its backslash:
    // P:\bin\test.exe becomes P:\bin, then P:\, then P:\standin\.
    folder = folder.substr(0, folder.rfind('\\'));
    folder = folder.substr(0, folder.rfind('\\') + 1) + "standin\\";
    // The result is 0 for an unset variable and the needed size, at least MAX_PATH, for a value
    // that does not fit; both keep the folder derived above. Being above 0 also makes back() valid
    // below.
    const DWORD own = GetEnvironmentVariableA("PYM_STANDIN_DIR", path, MAX_PATH);
    if (own > 0 && own < MAX_PATH) {
        folder = path;
        if (folder.back() != '\\') folder += '\\';
    }
    // Holds pairs of name and port separated by white space. Reading ends at the first pair that
    // does not parse, and a file that cannot be opened yields none.
    std::ifstream ports(folder + "ports.txt");
    std::string name;
    int port = 0;
    while (ports >> name >> port) m_ports.push_back({name, port});
    m_caBundle = folder + "certs\\ca.pem";
    m_ready = !m_ports.empty();
    if (!m_ready) m_problem = "no " + folder + "ports.txt: is the stand-in fixture running?";
}

StandIn::~StandIn() = default;

std::vector<SeenRequest> StandIn::Requests() const {
    int code = -1;
    const std::string url = Url("http", "/__requests");
    const std::string text = CurlRequest(kHttpGet, std::wstring(url.begin(), url.end()), {}, false, false, "", code);
    std::vector<SeenRequest> out;
    // With exceptions off, unparsable text gives a discarded value, which is no array, so a failed
    // fetch returns an empty list.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        SeenRequest r;
        r.method = item.value("method", "");
        r.target = item.value("target", "");
        r.path = item.value("path", "");
        r.query = item.value("query", "");
        r.version = item.value("version", "");
        // Bodies travel as base64 because they may hold any bytes, while JSON strings must be
        // valid Unicode.
        r.body = Base64Decode(item.value("body_base64", ""));
        // Headers come as an array of [name, value] pairs, which keeps their order and repeated
        // names.
        for (const auto& h : item["headers"]) r.headers.push_back({h[0].get<std::string>(), h[1].get<std::string>()});
        for (const auto& p : item["parts"]) {
            r.parts.push_back({p.value("name", ""), p.value("filename", ""), p.value("content_type", ""),
                               Base64Decode(p.value("data_base64", ""))});
        }
        r.localAddress = item.value("local_address", "");
        r.localPort = item.value("local_port", 0);
        r.tls = item.value("tls", false);
        out.push_back(r);
    }
    return out;
}

uint64_t StandIn::BodyBytesSent() const {
    int code = -1;
    const std::string url = Url("http", "/__served");
    const std::string text = CurlRequest(kHttpGet, std::wstring(url.begin(), url.end()), {}, false, false, "", code);
    return strtoull(text.c_str(), nullptr, 10);
}

void StandIn::Reset() {
    int code = -1;
    const std::string url = Url("http", "/__reset");
    CurlRequest(kHttpGet, std::wstring(url.begin(), url.end()), {}, false, false, "", code);
}

#else

struct StandIn::Local {
    Server server;
    std::string certs;
};

StandIn::StandIn() : m_local(new Local) {
    // Certificates made once per test process, in a folder of its own that
    // goes with the process.
    struct CertFolder {
        std::string path;
        CertFolder() {
            const char* tmp = getenv("TMPDIR");
            // The process id keeps test processes that run at once out of each other's folder, as
            // in /tmp/pym-certs-4321.
            const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pym-certs-" + std::to_string(getpid());
            const std::string command =
                std::string("bash '") + PYM_SOURCE_DIR + "/tools/standin/make-test-ca.sh' '" + dir + "'";
            // The path is set only when the script exits with 0. An empty path tells the
            // constructor of the failure and keeps the destructor from removing anything.
            if (std::system(command.c_str()) == 0) path = dir;
        }
        ~CertFolder() {
            if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
        }
    };
    static const CertFolder folder;
    const std::string& certs = folder.path;
    if (certs.empty()) {
        m_problem = "make-test-ca.sh failed";
        return;
    }
    AddStandardRoutes(m_local->server);
    struct Spec {
        const char* name;
        const char* address;
        const char* cert;
        const char* samePortAs;
    };
    // Order matters: an entry must follow the one it names in samePortAs, since Port finds only
    // listeners already opened.
    const Spec specs[] = {{"http", "127.0.0.1", nullptr, nullptr},
                          {"http2", "127.0.0.2", nullptr, "http"},
                          {"http3", "127.0.0.3", nullptr, "http"},
                          {"http4", "127.0.0.4", nullptr, "http"},
                          {"https", "127.0.0.1", "server", nullptr},
                          {"https2", "127.0.0.2", "server", "https"},
                          {"https_wrongname", "127.0.0.1", "wrongname", nullptr},
                          {"https_unknown", "127.0.0.1", "unknown", nullptr}};
    for (const Spec& spec : specs) {
        TlsFiles tls;
        if (spec.cert != nullptr) tls = {certs + "/" + spec.cert + ".pem", certs + "/" + spec.cert + ".key"};
        std::string error;
        const int wanted = spec.samePortAs != nullptr ? Port(spec.samePortAs) : 0;
        const int port = m_local->server.Listen(spec.address, wanted, spec.cert ? &tls : nullptr, &error);
        if (port < 0) {
            m_problem = error;
            return;
        }
        m_ports.push_back({spec.name, port});
    }
    m_caBundle = certs + "/ca.pem";
    m_ready = true;
}

// m_local is set in the initializer list, so this also holds after a constructor that returned
// early, and stops any listeners it had opened.
StandIn::~StandIn() { m_local->server.Stop(); }

std::vector<SeenRequest> StandIn::Requests() const {
    std::vector<SeenRequest> out;
    for (const Request& q : m_local->server.Requests()) {
        SeenRequest r;
        r.method = q.method;
        r.target = q.target;
        r.path = q.path;
        r.query = q.query;
        r.version = q.version;
        r.body = q.body;
        for (const Header& h : q.headers) r.headers.push_back({h.name, h.value});
        for (const Part& p : q.parts) r.parts.push_back({p.name, p.filename, p.contentType, p.data});
        r.localAddress = q.localAddress;
        r.localPort = q.localPort;
        r.tls = q.tls;
        out.push_back(r);
    }
    return out;
}

uint64_t StandIn::BodyBytesSent() const { return m_local->server.BodyBytesSent(); }

void StandIn::Reset() { m_local->server.ClearRequests(); }

#endif

// An unknown name gives 0, as does a listener that was never opened.
int StandIn::Port(const std::string& listener) const {
    for (const auto& p : m_ports) {
        if (p.first == listener) return p.second;
    }
    return 0;
}

std::string StandIn::Url(const std::string& listener, const std::string& target) const {
    // TLS listeners are named by host name: certificates name hosts, and
    // Schannel matches DNS names only.
    const bool tls = listener.rfind("https", 0) == 0;
    std::string address = "127.0.0.1";
    // TLS must be tested first: "https" also has five characters and begins with "http", so the
    // next branch would make 127.0.0.s of it. Plain "http" has four and keeps 127.0.0.1.
    if (tls) {
        address = "localhost";
    } else if (listener.size() == 5 && listener.rfind("http", 0) == 0) {
        address = std::string("127.0.0.") + listener[4];  // http2 .. http4
    }
    // The target is appended as it stands, so it must bring its own leading slash.
    return std::string(tls ? "https://" : "http://") + address + ":" + std::to_string(Port(listener)) + target;
}

}  // namespace standin
