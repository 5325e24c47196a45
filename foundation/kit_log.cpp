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

bool RenameNamed(const std::string& from, const std::string& to) {
    return std::rename(NativeName(from).c_str(), NativeName(to).c_str()) == 0;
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
    if (m_nBackup != 0 && !m_strCurFile.empty()) {
        std::lock_guard<std::mutex> guard(KitLogLock());
        RenameNamed(m_strCurFile, MakeBackupName(m_strCurFile, sys::Now()));
        OpenOutputFile(m_strCurFile);
    }
}

void KitLog::Start() {
    if (m_strFileName.empty()) printf("[simpleLog::Log] log filename is empty\n");
    if (m_nDisabled == 0) m_strCurFile = m_strFileName;
    m_thread = std::thread(&KitLog::BackupThread, this);
}

void KitLog::Log(int level, const char* format, ...) {
    (void)level;
    if (m_strCurFile.empty()) return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);

    std::lock_guard<std::mutex> guard(KitLogLock());
    FILE* file = OpenNamed(m_strCurFile, "ab");
    if (file == nullptr) return;
    // Prefix, then the text; the line break only when both went out.
    const std::string prefix = TimeStamp() + " ";
    const std::string body = ToCrLf(text);
    const bool written = fwrite(prefix.data(), 1, prefix.size(), file) == prefix.size() &&
                         fwrite(body.data(), 1, body.size(), file) == body.size();
    if (written) fwrite("\r\n", 1, 2, file);
    fclose(file);
}

bool KitLog::BackupPass(const sys::LocalTime& now) {
    if (m_nBackup == 0 || now.hour != 23) return false;
    try {
        if (FileExists(m_strCurFile) && !FileIsEmpty(m_strCurFile)) Rotate(now);
    } catch (const std::exception& error) {
        printf("[simpleLog::Log] [dobackup] %s\n", error.what());
    }
    return true;
}

void KitLog::Rotate(const sys::LocalTime& now) {
    std::lock_guard<std::mutex> guard(KitLogLock());
    RenameNamed(m_strCurFile, MakeBackupName(m_strCurFile, now));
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
    FILE* file = OpenNamed(name, "wb");
    if (file == nullptr) {
        printf("[simpleLog::Log] Cannot open the output file: %s", name.c_str());
        return;
    }
    fclose(file);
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
