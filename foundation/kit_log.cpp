#include "foundation/kit_log.h"

#include "foundation/text.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace kitlog {
namespace {

constexpr auto kLookInterval = std::chrono::minutes(5);
constexpr auto kAfterRotationPause = std::chrono::hours(2);

std::string Format(const char* format, va_list args) PYM_PRINTF_FORMAT(1, 0);
std::string Format(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof(small)) return std::string(small, static_cast<size_t>(length));
    std::vector<char> big(static_cast<size_t>(length) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(length));
}

// "[%4d-%02d-%02d %d:%02d:%02d]": the hour without a leading zero.
std::string TimeStamp() {
    const sys::LocalTime t = sys::Now();
    char text[64];
    snprintf(text, sizeof(text), "[%4d-%02d-%02d %d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// The names are the program's ("\\" separators); outside Windows the runtime
// library wants "/".
std::string NativeName(const std::string& name) {
#ifdef _WIN32
    return name;
#else
    std::string out = name;
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
#endif
}

FILE* OpenNamed(const std::string& name, const char* mode) { return std::fopen(NativeName(name).c_str(), mode); }

// The system's calls take wide names; the log keeps its names narrow.
std::wstring Wide(const std::string& name) { return AcpToWide(name); }

// How long a write or a rotation waits for the other process's; after that
// it goes on without (a process that hangs holding it stops no one).
constexpr unsigned long kProcessLockWaitMs = 2000;

// The key of the lock every process writing `name` shares: the name
// upper-cased (Windows names ignore case), hashed (FNV-1a), so that it
// carries no separator a mutex name may not hold.
std::wstring ProcessLockKey(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (const char c : ToUpper(name)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char key[32];
    snprintf(key, sizeof(key), "pym_kitlog_%08x", hash);
    return Utf8ToWide(key);
}

std::unique_ptr<KitLog>& Instance() {
    static std::unique_ptr<KitLog> instance;
    return instance;
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::mutex& KitLogLock() {
    static std::mutex lock;
    return lock;
}

// The process's lock, then the one shared with the other processes.
class KitLog::FileGuard {
public:
    explicit FileGuard(const KitLog& log) : m_guard(KitLogLock()), m_lock(log.m_processLock) {
        m_held = sys::AcquireProcessLock(m_lock, kProcessLockWaitMs);
    }
    ~FileGuard() {
        if (m_held) sys::ReleaseProcessLock(m_lock);
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    std::lock_guard<std::mutex> m_guard;
    sys::ProcessLock m_lock;
    bool m_held = false;
};

KitLog::KitLog(const std::string& configuredName, int disabled)
    : m_strFileName(configuredName), m_nDisabled(disabled) {}

KitLog::~KitLog() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_threadLock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    if (m_nBackup != 0 && !m_strCurFile.empty()) Rotate(sys::Now(), false);
    sys::CloseProcessLock(m_processLock);
}

void KitLog::Start() {
    if (m_strFileName.empty()) printf("[simpleLog::Log] log filename is empty\n");
    if (m_nDisabled == 0) m_strCurFile = m_strFileName;
    if (!m_strCurFile.empty() && m_processLock == sys::kNoProcessLock) {
        m_processLock = sys::OpenProcessLock(ProcessLockKey(m_strCurFile));
    }
    m_thread = std::thread(&KitLog::BackupThread, this);
}

void KitLog::Log(int level, const char* format, ...) {
    (void)level;
    if (m_strCurFile.empty()) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);

    // The whole line in one append: the program and its fork copy write the
    // same file, and a line is either all there or not at all.
    const std::string line = TimeStamp() + " " + ToCrLf(text) + "\r\n";
    FileGuard guard(*this);
    sys::AppendToFile(Wide(m_strCurFile), line);
}

bool KitLog::BackupPass(const sys::LocalTime& now) {
    if (m_nBackup == 0 || now.hour != 23) return false;
    try {
        Rotate(now, true);
    } catch (const std::exception& error) {
        printf("[simpleLog::Log] [dobackup] %s\n", error.what());
    }
    return true;
}

// Only a rename that succeeded makes room for a new file. One that failed
// (another process holds the file without sharing its deletion, or renamed it
// first) leaves the file as it is: truncating it would lose every line since
// the last rotation, the other process's too.
void KitLog::Rotate(const sys::LocalTime& now, bool onlyWithLines) {
    FileGuard guard(*this);
    // Looked at under the lock: the other process may have just rotated it.
    if (onlyWithLines && (!FileExists(m_strCurFile) || FileIsEmpty(m_strCurFile))) return;
    if (!sys::RenameFile(Wide(m_strCurFile), Wide(MakeBackupName(m_strCurFile, now)))) return;
    OpenOutputFile(m_strCurFile);
}

void KitLog::BackupThread() {
    std::unique_lock<std::mutex> lock(m_threadLock);
    while (!m_stop) {
        lock.unlock();
        const bool rotationHour = BackupPass(sys::Now());
        lock.lock();
        if (rotationHour && m_wake.wait_for(lock, kAfterRotationPause, [this] { return m_stop; })) break;
        m_wake.wait_for(lock, kLookInterval, [this] { return m_stop; });
    }
}

std::string KitLog::MakeBackupName(const std::string& file, const sys::LocalTime& now) {
    char date[32];
    snprintf(date, sizeof(date), "%4d-%02d-%02d", now.year, now.month, now.day);
    const std::string base = file + "." + date;
    if (!FileExists(base)) return base;
    for (int n = 1;; ++n) {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), ".%d", n);
        if (!FileExists(base + suffix)) return base + suffix;
    }
}

bool KitLog::FileExists(const std::string& name) {
    FILE* file = OpenNamed(name, "rb");
    if (file == nullptr) return false;
    fclose(file);
    return true;
}

bool KitLog::FileIsEmpty(const std::string& name) {
    FILE* file = OpenNamed(name, "rb");
    if (file == nullptr) return true;
    const bool empty = fgetc(file) == EOF;
    fclose(file);
    return empty;
}

void KitLog::OpenOutputFile(const std::string& name) {
    if (!sys::AppendToFile(Wide(name), std::string())) {
        printf("[simpleLog::Log] Cannot open the output file: %s", name.c_str());
    }
}

int InitKitLog(const std::wstring& tempFolder) {
    // The lock exists before the logger, so it is destroyed after it.
    KitLogLock();
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (Instance()) return 0;
    std::wstring path = tempFolder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += L"qvduilib.log";
    Instance().reset(new KitLog(tempFolder.empty() ? std::string() : WideToAcp(path), 0));
    Instance()->Start();
    return 0;
}

KitLog* KitLogger() {
    std::lock_guard<std::mutex> guard(InstanceLock());
    return Instance().get();
}

void KitTrace(const char* format, ...) {
    KitLog* log = KitLogger();
    if (log == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    log->Log(3, "%s", text.c_str());
}

}  // namespace kitlog
