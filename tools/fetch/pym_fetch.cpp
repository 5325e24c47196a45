// pym_fetch: the download engine's file job on the command line, for fault
// runs, the kill-and-resume tests and the benchmark. Not a product feature.
//
//   pym_fetch [--md5 LIST] [--quiet] [--ca-bundle FILE] [--log FILE]
//             [--retry-pause-ms N] URL FOLDER
//
// Downloads URL into FOLDER (the file is named after the URL's last path
// segment), prints "progress DOWNLOADED TOTAL SPEED" as the job reports it
// (unless --quiet) and "result N" at the end; the exit status is the result
// (0: verified and in place; 1: the job could not be started).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "downloader/multi_downloader.h"
#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace {

class PrintingObserver : public ns_ZEB::IObserver {
public:
    explicit PrintingObserver(bool quiet) : m_quiet(quiet) {}
    void OnNotify(ns_ZEB::Notification* n, int) override {
        if (n->type == ns_ZEB::kNotifyProgress) {
            const auto* p = static_cast<const ns_ZEB::ProgressInfo*>(n->payload);
            if (!m_quiet) {
                printf("progress %lld %lld %d\n", static_cast<long long>(p->downloaded),
                       static_cast<long long>(p->totalSize), p->speed);
                fflush(stdout);
            }
            delete p;
        } else if (n->type == ns_ZEB::kNotifyAttemptEnded && !m_quiet) {
            printf("attempt %d ended, result %d\n", n->value1, n->value2);
            fflush(stdout);
        }
        delete n;
    }

private:
    bool m_quiet;
};

int Usage() {
    fprintf(stderr,
            "usage: pym_fetch [--md5 LIST] [--quiet] [--ca-bundle FILE] [--log FILE] [--retry-pause-ms N] URL "
            "FOLDER\n");
    return 64;
}

int Main(const std::vector<std::string>& args) {
    std::string md5, ca, log, url, folder;
    bool quiet = false;
    long retryPauseMs = -1;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--md5" && hasValue) {
            md5 = args[++i];
        } else if (a == "--ca-bundle" && hasValue) {
            ca = args[++i];
        } else if (a == "--log" && hasValue) {
            log = args[++i];
        } else if (a == "--retry-pause-ms" && hasValue) {
            retryPauseMs = strtol(args[++i].c_str(), nullptr, 10);
        } else if (a.compare(0, 2, "--") == 0) {
            return Usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return Usage();
    url = positional[0];
    folder = positional[1];
    if (!log.empty()) {
        g_pSimpleLog = new simpleLog(Utf8ToWide(log));
        g_pSimpleLog->DoBackup();
    }
    if (!ca.empty()) SetHttpCaBundle(ca);

    PrintingObserver observer(quiet);
    ns_ZEB::CMultiDownloader job;
    job.SetObserver(&observer);
    if (!md5.empty()) job.SetServerMd5(md5);
    if (retryPauseMs >= 0) job.SetRetryPause(std::chrono::milliseconds(retryPauseMs));
    // A job that never ran has no result of its own to print: it says why
    // it did not start.
    int result = ns_ZEB::kResultNotStarted;
    if (job.Start(1, url, folder)) {
        job.Wait();
        result = job.GetResult();
    } else if (job.GetResult() != ns_ZEB::kResultSuccess) {
        result = job.GetResult();
    }
    printf("result %d\n", result);
    fflush(stdout);
    return result;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }
#endif
