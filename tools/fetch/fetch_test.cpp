// The download driver pym_fetch as a process of its own: killed part way and
// started again (the cache table a real crash leaves behind), run into a full
// disk, and its plain outcomes (bad digest, closed port, bad command line).
#ifdef _WIN32
#include <winsock2.h>  // before windows.h
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "downloader/multi_downloader.h"
#include "downloader/range_plan.h"
#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/download_pattern.h"
#include "tools/standin/standin_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::QuoteArgument;
using testing_support::ScratchDir;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kCompareBlock = 4 * kMiB;
// What the server may have counted as sent that never reached a transfer's
// buffer: the paced sockets hold a piece or two per connection.
constexpr int64_t kSocketSlack = 4 * kMiB;
// A range split while it runs: the running half was asked up to the old end,
// and the server sends on until the client drops the connection.
constexpr int64_t kSplitSlack = 4 * kMiB;

// ---------------------------------------------------------------------------
// The driver as a child process: its output (stdout and stderr) read line by
// line, killed on demand.

// Limits the driver runs under (natively); -1: the test's own.
struct ChildLimits {
    int64_t fileSize = -1;
    int64_t stack = -1;
};

#ifdef _WIN32

std::wstring DriverPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return GetParentFolder(path) + L"pym_fetch.exe";
}

class Driver {
public:
    // The limits are a native matter (see the full-disk tests).
    explicit Driver(const std::vector<std::string>& args, const ChildLimits& = ChildLimits()) {
        const std::wstring path = DriverPath();
        std::wstring commandLine = QuoteArgument(path);
        for (const std::string& arg : args) commandLine += L" " + QuoteArgument(Utf8ToWide(arg));
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&m_read, &writeEnd, &inherit, 0)) {
            m_read = nullptr;
            return;
        }
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
        CloseHandle(writeEnd);
    }
    ~Driver() {
        if (m_process != nullptr) {
            Kill();
            CloseHandle(m_process);
        }
        if (m_read != nullptr) CloseHandle(m_read);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool Started() const { return m_process != nullptr; }

    // Ends the driver where it stands; true when it was still running.
    bool Kill() {
        if (m_ended) return false;
        const bool killed = TerminateProcess(m_process, 137) != 0;
        WaitForSingleObject(m_process, 30000);
        Reap();
        return killed;
    }

    // False at the deadline; *code is the exit status.
    bool WaitExit(Clock::time_point deadline, int* code) {
        if (!m_ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (WaitForSingleObject(m_process, static_cast<DWORD>(std::max<int64_t>(0, left.count()))) !=
                WAIT_OBJECT_0) {
                return false;
            }
            Reap();
        }
        *code = m_code;
        return true;
    }

protected:
    // Appends what the driver wrote, waiting at most `limit`; false at the
    // end of its output.
    bool ReadSome(std::chrono::milliseconds limit, std::string* out) {
        const auto end = Clock::now() + limit;
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(m_read, nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available > 0) {
                char buffer[4096];
                DWORD got = 0;
                if (!ReadFile(m_read, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr)) return false;
                out->append(buffer, got);
                return true;
            }
            if (Clock::now() >= end) return true;
            Sleep(10);
        }
    }

private:
    void Reap() {
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        m_code = static_cast<int>(code);
        m_ended = true;
    }

    HANDLE m_process = nullptr;
    HANDLE m_read = nullptr;
    bool m_ended = false;
    int m_code = -1;
};

#else

std::wstring DriverPath() {
    char buffer[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const std::string self(buffer, static_cast<size_t>(std::max<ssize_t>(0, n)));
    return Utf8ToWide(self.substr(0, self.rfind('/') + 1) + "pym_fetch");
}

class Driver {
public:
    // With a file-size limit of 0 or more the driver may make no file longer
    // than that (RLIMIT_FSIZE), and a write past it fails with EFBIG instead
    // of raising SIGXFSZ. A stack limit (RLIMIT_STACK) is the size of every
    // thread's stack the driver starts: one larger than the machine's memory
    // means it can start none.
    explicit Driver(const std::vector<std::string>& args, const ChildLimits& limits = ChildLimits()) {
        const int64_t fileSizeLimit = limits.fileSize;
        // Everything the child needs is made before fork: between fork and
        // exec it calls only what is safe in a copy of a threaded process.
        const std::string path = WideToUtf8(DriverPath());
        std::vector<std::string> all = {path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        struct rlimit limit = {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::max<int64_t>(0, fileSizeLimit));
        struct rlimit stack = {};
        getrlimit(RLIMIT_STACK, &stack);
        if (limits.stack > 0) stack.rlim_cur = static_cast<rlim_t>(limits.stack);
        if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < stack.rlim_cur) stack.rlim_max = stack.rlim_cur;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            if (fileSizeLimit >= 0) {
                sigaction(SIGXFSZ, &ignore, nullptr);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (limits.stack > 0) setrlimit(RLIMIT_STACK, &stack);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_read = fds[0];
        if (m_pid < 0) m_pid = 0;
    }
    ~Driver() {
        if (m_pid > 0) Kill();
        if (m_read >= 0) close(m_read);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool Started() const { return m_pid > 0; }

    // Ends the driver where it stands; true when it was still running.
    bool Kill() {
        if (m_ended) return false;
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        Reap(status);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // False at the deadline; *code is the exit status (128 + the signal
    // when a signal ended it).
    bool WaitExit(Clock::time_point deadline, int* code) {
        while (!m_ended) {
            int status = 0;
            const pid_t got = waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                Reap(status);
            } else if (Clock::now() >= deadline) {
                return false;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        *code = m_code;
        return true;
    }

protected:
    // Appends what the driver wrote, waiting at most `limit`; false at the
    // end of its output.
    bool ReadSome(std::chrono::milliseconds limit, std::string* out) {
        pollfd ready = {m_read, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(limit.count()));
        if (n < 0) return errno == EINTR;
        if (n == 0) return true;
        char buffer[4096];
        const ssize_t got = read(m_read, buffer, sizeof(buffer));
        if (got < 0) return errno == EINTR;
        if (got == 0) return false;
        out->append(buffer, static_cast<size_t>(got));
        return true;
    }

private:
    void Reap(int status) {
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_ended = true;
    }

    pid_t m_pid = 0;
    int m_read = -1;
    bool m_ended = false;
    int m_code = -1;
};

#endif

// The driver's output as lines.
class DriverRun : public Driver {
public:
    using Driver::Driver;

    // The next line without its end; false at the end of the output or at
    // the deadline.
    bool NextLine(std::string* line, Clock::time_point deadline) {
        for (;;) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                *line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (!line->empty() && line->back() == '\r') line->pop_back();
                return true;
            }
            if (m_outputEnded) {
                if (m_pending.empty()) return false;
                line->swap(m_pending);
                m_pending.clear();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            std::string more;
            m_outputEnded = !ReadSome(std::min<std::chrono::milliseconds>(left, 100ms), &more);
            m_pending += more;
            m_transcript += more;
        }
    }
    const std::string& Transcript() const { return m_transcript; }

private:
    std::string m_pending, m_transcript;
    bool m_outputEnded = false;
};

// What one start of the driver did.
struct Outcome {
    bool started = false;
    bool killed = false;    // ended by our kill, not by itself
    bool timedOut = false;  // still running at the deadline (then killed)
    int exitCode = -1;
    int result = -1;  // the "result N" line; -1 without one
    int attemptsEnded = 0;
    int64_t largestStep = 0;  // the largest progress between two reports
    std::string transcript;
};

// Whether to kill the driver at a progress report: the count it reports
// and the largest step between two reports so far.
using KillRule = std::function<bool(int64_t downloaded, int64_t largestStep)>;

// Runs the driver to its end, or until `killWhen` calls for the kill.
Outcome RunDriver(const std::vector<std::string>& args, const KillRule& killWhen = nullptr,
                  const ChildLimits& limits = ChildLimits(), std::chrono::seconds limit = 90s) {
    Outcome out;
    DriverRun driver(args, limits);
    out.started = driver.Started();
    if (!out.started) return out;
    const Clock::time_point deadline = Clock::now() + limit;
    int64_t previous = -1;
    std::string line;
    while (driver.NextLine(&line, deadline)) {
        long long downloaded = 0, total = 0;
        int speed = 0, number = 0, code = 0;
        if (sscanf(line.c_str(), "progress %lld %lld %d", &downloaded, &total, &speed) == 3) {
            if (previous >= 0) out.largestStep = std::max<int64_t>(out.largestStep, downloaded - previous);
            previous = downloaded;
            if (killWhen && killWhen(downloaded, out.largestStep)) {
                out.killed = driver.Kill();
                break;
            }
        } else if (sscanf(line.c_str(), "attempt %d ended, result %d", &number, &code) == 2) {
            ++out.attemptsEnded;
        } else if (sscanf(line.c_str(), "result %d", &number) == 1) {
            out.result = number;
        }
    }
    if (!out.killed && !driver.WaitExit(deadline, &out.exitCode)) {
        out.timedOut = true;
        driver.Kill();
    }
    if (out.killed) driver.WaitExit(deadline, &out.exitCode);
    out.transcript = driver.Transcript();
    return out;
}

// ---------------------------------------------------------------------------
// The source and the files the driver leaves

// The MD5 of the stand-in's file, made piece by piece.
std::string SourceMd5(uint64_t seed, int64_t size) {
    Md5Hasher hasher;
    for (int64_t at = 0; at < size; at += kCompareBlock) {
        const std::string piece = standin::DownloadPattern(seed, static_cast<uint64_t>(at),
                                                           static_cast<size_t>(std::min(kCompareBlock, size - at)));
        hasher.Update(piece.data(), piece.size());
    }
    return hasher.HexDigest();
}

// Empty when the given byte ranges of the file are the source's, else the
// first difference. A few threads read the blocks, each through a handle of
// its own: checks of hundreds of MiB take their time under the sanitizers.
std::string CompareWithSource(const std::wstring& path, uint64_t seed, const std::vector<ns_ZEB::ByteRange>& ranges) {
    std::vector<ns_ZEB::ByteRange> blocks;
    for (const ns_ZEB::ByteRange& range : ranges) {
        for (int64_t at = range.start; at <= range.end; at += kCompareBlock) {
            blocks.push_back({at, std::min(range.end, at + kCompareBlock - 1)});
        }
    }
    std::vector<std::string> problems(blocks.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        sys::FileHandle file = sys::OpenFileHandle(path, sys::FileOpen::kReadShared);
        std::string data;
        for (size_t i = next++; i < blocks.size(); i = next++) {
            const int64_t at = blocks[i].start;
            const int64_t length = blocks[i].end + 1 - at;
            data.resize(static_cast<size_t>(length));
            if (file == sys::kNoFile || !sys::ReadAt(file, at, &data[0], length)) {
                problems[i] = "cannot read " + std::to_string(length) + " bytes at " + std::to_string(at);
                continue;
            }
            const std::string expected = standin::DownloadPattern(seed, static_cast<uint64_t>(at), data.size());
            if (data != expected) {
                const auto differ = std::mismatch(data.begin(), data.end(), expected.begin());
                problems[i] = "byte " + std::to_string(at + (differ.first - data.begin())) + " is not the source's";
            }
        }
        if (file != sys::kNoFile) sys::CloseFileHandle(file);
    };
    std::vector<std::thread> workers;
    const unsigned count = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    for (const std::string& problem : problems) {
        if (!problem.empty()) return problem;
    }
    return std::string();
}

using Pending = std::map<int64_t, int64_t>;  // first byte -> last byte

int64_t PendingBytes(const Pending& pending) {
    int64_t sum = 0;
    for (const auto& range : pending) sum += range.second - range.first + 1;
    return sum;
}

// The bytes of a file of `size` that `pending` does not list.
std::vector<ns_ZEB::ByteRange> OnDisk(const Pending& pending, int64_t size) {
    std::vector<ns_ZEB::ByteRange> ranges;
    int64_t next = 0;
    for (const auto& range : pending) {
        if (range.first > next) ranges.push_back({next, range.first - 1});
        next = std::max(next, range.second + 1);
    }
    if (next < size) ranges.push_back({next, size - 1});
    return ranges;
}

// The partial file after a kill: its cache table reads back, and every byte
// it does not list as pending is the source's (what a resume relies on).
testing::AssertionResult PartialFileHoldsSource(const std::wstring& partialPath, uint64_t seed, int64_t size,
                                                Pending* pending) {
    if (!sys::PathExists(partialPath)) return testing::AssertionFailure() << "no partial file";
    if (!ns_ZEB::CMultiDownloader::ReadCacheInfo(partialPath, size, pending)) {
        return testing::AssertionFailure() << "the cache table does not read back; the partial file has "
                                           << sys::FileSizeOf(partialPath) << " bytes for a file of " << size;
    }
    if (pending->empty()) return testing::AssertionFailure() << "the cache table lists nothing pending";
    const std::string problem = CompareWithSource(partialPath, seed, OnDisk(*pending, size));
    if (!problem.empty()) return testing::AssertionFailure() << "outside the pending ranges, " << problem;
    return testing::AssertionSuccess();
}

testing::AssertionResult FileIsSource(const std::wstring& path, uint64_t seed, int64_t size) {
    const int64_t actual = sys::FileSizeOf(path);
    if (actual != size) return testing::AssertionFailure() << "the file has " << actual << " bytes, not " << size;
    const std::string problem = CompareWithSource(path, seed, {{0, size - 1}});
    if (!problem.empty()) return testing::AssertionFailure() << problem;
    return testing::AssertionSuccess();
}

// Whether every range of `inner` lies inside a range of `outer`.
bool Within(const Pending& inner, const Pending& outer) {
    for (const auto& range : inner) {
        auto holder = outer.upper_bound(range.first);
        if (holder == outer.begin()) return false;
        --holder;
        if (range.second > holder->second) return false;
    }
    return true;
}

std::string Show(const Pending& pending) {
    std::string text;
    for (const auto& range : pending) {
        text += "[" + std::to_string(range.first) + "," + std::to_string(range.second) + "] ";
    }
    return text;
}

std::vector<std::wstring> FolderContent(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    EnumFolder(folder, entries, false, true);
    return entries;
}

// A TCP port on 127.0.0.1 that nothing listens on: one the system gave and
// that was closed again.
int ClosedPort() {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(s);
    WSACleanup();
    return port;
#else
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
#endif
}

class FetchDriverTest : public standin::StandInTest {
protected:
    void SetUp() override {
        standin::StandInTest::SetUp();
        ASSERT_TRUE(sys::PathExists(DriverPath())) << WideToUtf8(DriverPath()) << " is not beside the test";
    }

    // The body bytes the stand-in sent, read once the connections of a killed
    // driver have all noticed that it is gone: a live one sends a piece every
    // few ms. (Under Wine each reading adds its own few bytes of reply.)
    int64_t SettledBytesSent() {
        uint64_t last = server.BodyBytesSent();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(150ms);
            const uint64_t now = server.BodyBytesSent();
            const bool settled = now - last < 1024;
            last = now;
            if (settled) break;
        }
        return static_cast<int64_t>(last);
    }
};

// ---------------------------------------------------------------------------
// Kill and resume

constexpr uint64_t kBigSeed = 7;
// Large enough for the driver to take more than a kill may cost (LossBound)
// before each of the two kills, with some of the file still left after the
// second.
constexpr int64_t kBigFileBytes = 448 * kMiB;
// 16 KiB every 5 ms: some 3 MiB/s a connection, so a run takes seconds and
// progress reports come in steps of a few MiB.
const char kPacing[] = "chunk=16384&chunk_ms=5";
constexpr int64_t kKillMargin = 16 * kMiB;

// What a kill may cost beyond the last cache table: the progress since the
// table was due (one checkpoint interval, plus one poll's progress, since the
// job looks at the interval each time it polls), the bytes taken but still
// in the transfers' buffers, and what the server had sent into the sockets.
int64_t LossBound(int64_t pollStep, size_t resumedRanges) {
    const int64_t connections = std::max<int64_t>(ns_ZEB::kDefaultConnections, static_cast<int64_t>(resumedRanges));
    return ns_ZEB::kCheckpointBytes + pollStep + connections * ns_ZEB::kDefaultTransferBuffer + kSocketSlack;
}

TEST_F(FetchDriverTest, KilledTwiceResumesFromItsCacheTableAndEndsExact) {
    const int64_t size = kBigFileBytes;
    // Only the last run needs the source's MD5: it is worked out meanwhile.
    auto md5 = std::async(std::launch::async, [size] { return SourceMd5(kBigSeed, size); });
    ScratchDir dir(L"fetchkill");
    const std::string folder = WideToUtf8(dir.Path());
    const std::string url = server.Url(
        "http", "/files/big.bin?size=" + std::to_string(size) + "&seed=" + std::to_string(kBigSeed) + "&" + kPacing);
    const std::wstring target = dir.Path() + L"big.bin";
    const std::wstring partial = target + L".~P2S";

    // First run: killed past half the file and past what a kill may cost
    // (before that, a table that kept nothing would pass the bound).
    server.Reset();
    const Outcome first = RunDriver({url, folder}, [size](int64_t downloaded, int64_t step) {
        return downloaded >= size / 2 && downloaded > LossBound(step, 0) + kKillMargin;
    });
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(first.killed) << "the driver ended before the kill:\n" << first.transcript;
    const int64_t servedFirst = SettledBytesSent();
    EXPECT_FALSE(sys::PathExists(target));
    Pending afterFirst;
    ASSERT_TRUE(PartialFileHoldsSource(partial, kBigSeed, size, &afterFirst));
    const int64_t pendingFirst = PendingBytes(afterFirst);
    const int64_t lostFirst = servedFirst - (size - pendingFirst);
    const int64_t boundFirst = LossBound(first.largestStep, 0);
    EXPECT_LE(lostFirst, boundFirst) << "served " << servedFirst << ", pending " << Show(afterFirst);

    // Second run: resumes from that table; killed once it has taken more
    // than a kill may cost.
    server.Reset();
    const int64_t cachedFirst = size - pendingFirst;
    const size_t resumedRanges = afterFirst.size();
    const Outcome second = RunDriver({url, folder}, [=](int64_t downloaded, int64_t step) {
        return downloaded - cachedFirst > LossBound(step, resumedRanges) + kKillMargin;
    });
    ASSERT_TRUE(second.killed) << "the driver ended before the kill:\n" << second.transcript;
    const int64_t servedSecond = SettledBytesSent();
    EXPECT_LE(servedSecond, pendingFirst + kSplitSlack) << "the resumed run fetched bytes its table had on disk";
    EXPECT_FALSE(sys::PathExists(target));
    Pending afterSecond;
    ASSERT_TRUE(PartialFileHoldsSource(partial, kBigSeed, size, &afterSecond));
    EXPECT_TRUE(Within(afterSecond, afterFirst))
        << "pending now " << Show(afterSecond) << "\nbefore " << Show(afterFirst);
    const int64_t pendingSecond = PendingBytes(afterSecond);
    const int64_t lostSecond = servedSecond - (pendingFirst - pendingSecond);
    const int64_t boundSecond = LossBound(second.largestStep, resumedRanges);
    EXPECT_LE(lostSecond, boundSecond) << "served " << servedSecond << ", pending " << Show(afterSecond);

    // Last run: fetches what the second table lists, verifies and places it.
    const std::string sourceMd5 = md5.get();
    ASSERT_EQ(sourceMd5.size(), 32u);
    server.Reset();
    const Outcome last = RunDriver({"--md5", sourceMd5, url, folder});
    const int64_t servedLast = SettledBytesSent();
    EXPECT_FALSE(last.timedOut);
    EXPECT_EQ(last.result, 0) << last.transcript;
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_LE(servedLast, pendingSecond + kSplitSlack);
    EXPECT_FALSE(sys::PathExists(partial));
    EXPECT_TRUE(FileIsSource(target, kBigSeed, size));
    printf(
        "file %lld: served %lld, %lld, %lld; pending after the kills %lld in %zu ranges, %lld in %zu; "
        "lost %lld (bound %lld), %lld (bound %lld)\n",
        static_cast<long long>(size), static_cast<long long>(servedFirst), static_cast<long long>(servedSecond),
        static_cast<long long>(servedLast), static_cast<long long>(pendingFirst), afterFirst.size(),
        static_cast<long long>(pendingSecond), afterSecond.size(), static_cast<long long>(lostFirst),
        static_cast<long long>(boundFirst), static_cast<long long>(lostSecond), static_cast<long long>(boundSecond));
}

// ---------------------------------------------------------------------------
// Full disk. Native only: under Wine the files are the host's, and Wine has
// no disk quota or file-size limit of its own for a Windows program to hit.

#ifndef _WIN32

constexpr uint64_t kDiskSeed = 11;
constexpr int64_t kDiskFileBytes = 48 * kMiB;

struct LimitCase {
    const char* what;
    int64_t limit;  // the largest file the driver may make
    int result;
    bool placed;
    const char* logLine;  // what the job's log says about it
};

TEST_F(FetchDriverTest, FileSizeLimitOnlyFailsWhenTheFileDoesNotFit) {
    const LimitCase cases[] = {
        {"limit below the file: the partial file cannot be claimed", 16 * kMiB, ns_ZEB::kResultDiskSpace, false,
         "disk space not enough"},
        {"limit at the file's size: only the cache tables do not fit", kDiskFileBytes, ns_ZEB::kResultSuccess, true,
         "write cache info failed"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir(L"fetchdisk");
        ScratchDir logDir(L"fetchlog");
        const std::wstring log = logDir.Path() + L"fetch.log";
        // 64 KiB every 40 ms: slow enough for a cache table to be due (30 MiB
        // taken) before the end.
        const std::string url = server.Url("http", "/files/disk.bin?size=" + std::to_string(kDiskFileBytes) + "&seed=" +
                                                       std::to_string(kDiskSeed) + "&chunk=65536&chunk_ms=40");
        const Outcome run = RunDriver({"--log", WideToUtf8(log), "--retry-pause-ms", "0", url, WideToUtf8(dir.Path())},
                                      nullptr, ChildLimits{c.limit, -1});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.result, c.result) << run.transcript;
        EXPECT_EQ(run.exitCode, c.result);
        EXPECT_NE(testing_support::ReadFileBytes(log).find(c.logLine), std::string::npos);
        EXPECT_FALSE(sys::PathExists(dir.Path() + L"disk.bin.~P2S"));
        if (c.placed) {
            EXPECT_TRUE(FileIsSource(dir.Path() + L"disk.bin", kDiskSeed, kDiskFileBytes));
        } else {
            EXPECT_TRUE(FolderContent(dir.Path()).empty());
        }
    }
}

// A tmpfs of 8 MiB mounted over a scratch folder, unmounted when it goes.
class SmallDisk {
public:
    explicit SmallDisk(const std::wstring& folder) : m_path(WideToUtf8(folder)) {
        std::replace(m_path.begin(), m_path.end(), '\\', '/');
        if (mount("pym-fetch-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") == 0) {
            m_mounted = true;
        } else {
            m_problem = strerror(errno);
        }
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Problem() const { return m_problem; }

private:
    std::string m_path, m_problem;
    bool m_mounted = false;
};

TEST_F(FetchDriverTest, SmallDiskEndsWithDiskSpaceResultAndNoFile) {
    ScratchDir dir(L"fetchtmpfs");
    SmallDisk disk(dir.Path());
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and a mount namespace that allows it): "
                     << disk.Problem();
    const std::string url =
        server.Url("http", "/files/disk.bin?size=" + std::to_string(16 * kMiB) + "&seed=" + std::to_string(kDiskSeed));
    const Outcome run = RunDriver({"--retry-pause-ms", "0", url, WideToUtf8(dir.Path())});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.result, ns_ZEB::kResultDiskSpace) << run.transcript;
    EXPECT_EQ(run.exitCode, ns_ZEB::kResultDiskSpace);
    EXPECT_TRUE(FolderContent(dir.Path()).empty());
}

// A job whose download thread the system cannot start (each thread's stack
// larger than the machine can give) never reads as a success: the driver
// prints result 1 and ends with it, having asked the server nothing.
TEST_F(FetchDriverTest, JobThatCannotStartIsNoSuccess) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under so large a stack limit";
#endif
    const std::string overcommit = testing_support::ReadFileBytes(L"/proc/sys/vm/overcommit_memory");
    if (overcommit.compare(0, 1, "1") == 0) GTEST_SKIP() << "this machine grants any stack (overcommit_memory=1)";
    ScratchDir dir(L"fetchnothread");
    const std::string url = server.Url("http", "/files/none.bin?size=1000&seed=1");
    const Outcome run = RunDriver({url, WideToUtf8(dir.Path())}, nullptr, ChildLimits{-1, int64_t{1} << 40});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.result, ns_ZEB::kResultNotStarted) << run.transcript;
    EXPECT_EQ(run.exitCode, ns_ZEB::kResultNotStarted);
    EXPECT_TRUE(FolderContent(dir.Path()).empty());
    for (const standin::SeenRequest& r : server.Requests()) EXPECT_NE(r.path, "/files/none.bin");
}

#endif

// ---------------------------------------------------------------------------
// Plain outcomes of the command line

struct Inputs {
    std::string url, closedUrl, folder, md5;
};

struct BasicCase {
    const char* what;
    std::vector<std::string> (*args)(const Inputs&);
    int exitCode;  // -1: any but 0
    bool resultLine;
    int attemptsEnded;  // -1: not counted
    bool placed;
};

TEST_F(FetchDriverTest, CommandLineOutcomes) {
    const uint64_t seed = 3;
    const int64_t size = 256 * 1024;
    const int port = ClosedPort();
    ASSERT_GT(port, 0);
    const BasicCase cases[] = {
        {"the right MD5, in lower case: placed",
         [](const Inputs& in) {
             return std::vector<std::string>{"--md5", in.md5, in.url, in.folder};
         },
         0, true, 1, true},
        {"a wrong MD5: ten attempts, then 11",
         [](const Inputs& in) {
             return std::vector<std::string>{"--md5", std::string(32, '0'), "--retry-pause-ms", "0", in.url, in.folder};
         },
         ns_ZEB::kResultMd5Mismatch, true, ns_ZEB::CMultiDownloader::kMaxAttempts, false},
        {"a port nothing listens on",
         [](const Inputs& in) {
             return std::vector<std::string>{"--retry-pause-ms", "0", in.closedUrl, in.folder};
         },
         -1, true, -1, false},
        {"no folder", [](const Inputs& in) { return std::vector<std::string>{in.url}; }, 64, false, 0, false},
        {"an option without its value",
         [](const Inputs& in) {
             return std::vector<std::string>{in.url, in.folder, "--md5"};
         },
         64, false, 0, false},
        {"an unknown option",
         [](const Inputs& in) {
             return std::vector<std::string>{"--fast", in.url, in.folder};
         },
         64, false, 0, false},
    };
    for (const BasicCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir(L"fetchbasic");
        Inputs in;
        in.url = server.Url("http", "/files/small.bin?size=" + std::to_string(size) + "&seed=" + std::to_string(seed));
        in.closedUrl = "http://127.0.0.1:" + std::to_string(port) + "/files/small.bin";
        in.folder = WideToUtf8(dir.Path());
        in.md5 = SourceMd5(seed, size);
        const Outcome run = RunDriver(c.args(in), nullptr, ChildLimits(), 60s);
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut) << run.transcript;
        if (c.exitCode >= 0) {
            EXPECT_EQ(run.exitCode, c.exitCode) << run.transcript;
        } else {
            EXPECT_NE(run.exitCode, 0) << run.transcript;
        }
        if (c.resultLine) {
            EXPECT_EQ(run.result, run.exitCode) << run.transcript;
        } else {
            EXPECT_EQ(run.result, -1) << run.transcript;
        }
        if (c.attemptsEnded >= 0) {
            EXPECT_EQ(run.attemptsEnded, c.attemptsEnded) << run.transcript;
        }
        if (c.placed) {
            EXPECT_TRUE(FileIsSource(dir.Path() + L"small.bin", seed, size));
            EXPECT_EQ(FolderContent(dir.Path()).size(), 1u);
        } else {
            EXPECT_TRUE(FolderContent(dir.Path()).empty());
        }
    }
}

// --timings prints when each step of the job was first reported, in the
// order of the job's steps and of the clock.
TEST_F(FetchDriverTest, TimingsOfTheJobsSteps) {
    const uint64_t seed = 4;
    const int64_t size = 256 * 1024;
    ScratchDir dir(L"fetchtimings");
    const std::string url =
        server.Url("http", "/files/timed.bin?size=" + std::to_string(size) + "&seed=" + std::to_string(seed));
    const Outcome run = RunDriver({"--quiet", "--timings", "--md5", SourceMd5(seed, size), url, WideToUtf8(dir.Path())},
                                  nullptr, ChildLimits(), 60s);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    EXPECT_TRUE(FileIsSource(dir.Path() + L"timed.bin", seed, size));
    const std::vector<std::string> steps = {"job_started",         "size_known",      "connections_chosen",
                                            "first_range_started", "attempt_started", "all_bytes_in",
                                            "digest_computed",     "attempt_ended",   "finished",
                                            "thread_joined"};
    size_t from = 0;
    double last = 0;
    for (const std::string& step : steps) {
        const size_t at = run.transcript.find("timing " + step + " ", from);
        ASSERT_NE(at, std::string::npos) << step << " missing or out of order:\n" << run.transcript;
        const double ms = std::stod(run.transcript.substr(at + 8 + step.size()));
        EXPECT_GE(ms, last) << step;
        last = ms;
        from = at + 1;
    }
    EXPECT_EQ(run.transcript.find("progress "), std::string::npos);
}

}  // namespace
