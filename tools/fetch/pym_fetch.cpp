// pym_fetch: the download engine's file job on the command line, for fault
// runs, the kill-and-resume tests and the benchmark. Not a product feature.
//
//   pym_fetch [--md5 LIST] [--quiet] [--timings] [--ca-bundle FILE] [--log FILE]
//             [--retry-pause-ms N] URL FOLDER
//
// Downloads URL into FOLDER (the file is named after the URL's last path
// segment), prints "progress DOWNLOADED TOTAL SPEED" as the job reports it
// (unless --quiet) and "result N" at the end; the exit status is the result
// (0: verified and in place; 1: the job could not be started). --timings
// also prints, before the result, "timing EVENT MS" for the first time each
// step of the job was reported (milliseconds since the program began): the
// job's start, its file size known (after the host's address and size
// probes), the connections chosen, the first range transfer started, the
// attempt started, every byte in, the digest computed, the attempt's end,
// the finish, and the job's thread joined.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/multi_downloader.h"
#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// When each step of the job was first reported.
class StepTimes {
public:
    explicit StepTimes(Clock::time_point begin) : m_begin(begin) {}
    void Mark(const std::string& step) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_begin).count();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ms.count(step) == 0) {
            m_ms[step] = ms;
            m_order.push_back(step);
        }
    }
    void Print() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& step : m_order) printf("timing %s %.1f\n", step.c_str(), m_ms[step]);
    }

private:
    Clock::time_point m_begin;
    std::mutex m_lock;
    std::map<std::string, double> m_ms;
    std::vector<std::string> m_order;
};

class PrintingObserver : public ns_ZEB::IObserver {
public:
    PrintingObserver(bool quiet, StepTimes* times) : m_quiet(quiet), m_times(times) {}
    void OnNotify(ns_ZEB::Notification* n, int) override {
        if (m_times != nullptr) MarkStep(*n);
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
    void MarkStep(const ns_ZEB::Notification& n) {
        switch (n.type) {
            case ns_ZEB::kNotifyFileSize:
                m_times->Mark("size_known");
                break;
            case ns_ZEB::kNotifyDownloadSettings:
                m_times->Mark("connections_chosen");
                break;
            case ns_ZEB::kNotifyTransferStarted:
                m_times->Mark("first_range_started");
                break;
            case ns_ZEB::kNotifyAttemptStarted:
                m_times->Mark("attempt_started");
                break;
            case ns_ZEB::kNotifyProgress: {
                const auto* p = static_cast<const ns_ZEB::ProgressInfo*>(n.payload);
                if (p->totalSize > 0 && p->downloaded >= p->totalSize) m_times->Mark("all_bytes_in");
                break;
            }
            case ns_ZEB::kNotifyFileMd5:
                m_times->Mark("digest_computed");
                break;
            case ns_ZEB::kNotifyAttemptEnded:
                m_times->Mark("attempt_ended");
                break;
            case ns_ZEB::kNotifyFinished:
                m_times->Mark("finished");
                break;
            default:
                break;
        }
    }

    bool m_quiet;
    StepTimes* m_times;
};

int Usage() {
    fprintf(stderr,
            "usage: pym_fetch [--md5 LIST] [--quiet] [--timings] [--ca-bundle FILE] [--log FILE] [--retry-pause-ms N] "
            "URL FOLDER\n");
    return 64;
}

int Main(const std::vector<std::string>& args, Clock::time_point begin) {
    std::string md5, ca, log, url, folder;
    bool quiet = false, timings = false;
    long retryPauseMs = -1;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--timings") {
            timings = true;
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

    StepTimes times(begin);
    PrintingObserver observer(quiet, timings ? &times : nullptr);
    ns_ZEB::CMultiDownloader job;
    job.SetObserver(&observer);
    if (!md5.empty()) job.SetServerMd5(md5);
    if (retryPauseMs >= 0) job.SetRetryPause(std::chrono::milliseconds(retryPauseMs));
    // A job that never ran has no result of its own to print: it says why
    // it did not start.
    int result = ns_ZEB::kResultNotStarted;
    times.Mark("job_started");
    if (job.Start(1, url, folder)) {
        job.Wait();
        times.Mark("thread_joined");
        result = job.GetResult();
    } else if (job.GetResult() != ns_ZEB::kResultSuccess) {
        result = job.GetResult();
    }
    if (timings) times.Print();
    printf("result %d\n", result);
    fflush(stdout);
    return result;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    const Clock::time_point begin = Clock::now();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
    return Main(args, begin);
}
#else
int main(int argc, char** argv) {
    const Clock::time_point begin = Clock::now();
    return Main(std::vector<std::string>(argv, argv + argc), begin);
}
#endif
