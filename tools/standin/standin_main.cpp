// pym_standin: the stand-in of the maker's services as a program, for the
// tests under Wine and for the demo.
//
//   pym_standin --listen NAME=ADDRESS:PORT[:CERT:KEY] ... --ports-file FILE [--packages DIR]
//
// Each listener serves the standard routes; CERT and KEY (PEM files) make it
// HTTPS. PORT 0 lets the system choose; PORT @OTHER takes the port of the
// listener named OTHER (given earlier), so one URL can reach several
// addresses. Once every listener is up, FILE gets
// one line "NAME PORT" per listener. With --packages the package sets of DIR
// are served too (routes_packages.cpp). Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/standin/standin.h"

int main(int argc, char** argv) {
    struct Listen {
        std::string name, address, cert, key, samePortAs;
        int port = 0;
    };
    std::vector<Listen> listens;
    std::string portsFile, packages;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listen" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            Listen l;
            l.name = spec.substr(0, eq);
            std::vector<std::string> fields;
            size_t start = eq + 1;
            for (;;) {
                const size_t colon = spec.find(':', start);
                fields.push_back(spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (eq == std::string::npos || (fields.size() != 2 && fields.size() != 4)) {
                fprintf(stderr, "bad --listen %s\n", spec.c_str());
                return 2;
            }
            l.address = fields[0];
            if (!fields[1].empty() && fields[1][0] == '@') {
                l.samePortAs = fields[1].substr(1);
            } else {
                l.port = std::stoi(fields[1]);
            }
            if (fields.size() == 4) {
                l.cert = fields[2];
                l.key = fields[3];
            }
            listens.push_back(l);
        } else if (arg == "--ports-file" && i + 1 < argc) {
            portsFile = argv[++i];
        } else if (arg == "--packages" && i + 1 < argc) {
            packages = argv[++i];
        } else {
            fprintf(
                stderr,
                "usage: pym_standin --listen NAME=ADDRESS:PORT[:CERT:KEY] ... --ports-file FILE [--packages DIR]\n");
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the server's threads inherit the mask

    standin::Server server;
    standin::AddStandardRoutes(server);
    if (!packages.empty()) standin::AddPackageRoutes(server, packages);
    std::string lines;
    std::vector<std::pair<std::string, int>> bound;
    for (Listen& l : listens) {
        for (const auto& b : bound) {
            if (b.first == l.samePortAs) l.port = b.second;
        }
        standin::TlsFiles tls{l.cert, l.key};
        std::string error;
        const int port = server.Listen(l.address, l.port, l.cert.empty() ? nullptr : &tls, &error);
        if (port < 0) {
            fprintf(stderr, "%s: %s\n", l.name.c_str(), error.c_str());
            return 1;
        }
        bound.push_back({l.name, port});
        lines += l.name + " " + std::to_string(port) + "\n";
    }
    if (!portsFile.empty()) {
        const std::string temporary = portsFile + ".tmp";
        std::ofstream(temporary) << lines;
        rename(temporary.c_str(), portsFile.c_str());
    }
    fputs(lines.c_str(), stdout);
    fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
