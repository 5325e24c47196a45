#include "foundation/simple_log.h"

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/text.h"

simpleLog* g_pSimpleLog = nullptr;

namespace {

std::wstring Widen(const char* ascii) {
    std::wstring out;
    for (; *ascii; ++ascii) out.push_back(static_cast<wchar_t>(*ascii));
    return out;
}

}  // namespace

simpleLog::simpleLog(const std::wstring& fileName) : m_wstrFileName(fileName) {}

void simpleLog::DoBackup() {
    if (m_wstrFileName.empty()) {
        printf("[simpleLog::Log] log filename is empty\n");
    }
    if (m_nDisabled != 0) return;
    m_wstrCurFile = m_wstrFileName;
    if (m_nBackup == 0) return;
    RemoveOldLogs(m_wstrCurFile);
    sys::RenameFile(m_wstrCurFile, BackupName(m_wstrCurFile));  // no file yet on a first run
}

void simpleLog::Log(int level, const char* format, ...) {
    (void)level;
    std::lock_guard<std::mutex> guard(m_lock);
    FILE* file = sys::OpenFile(m_wstrCurFile, "ab");
    if (file == nullptr) return;
    va_list args;
    va_start(args, format);
    WriteLine(file, format, args);
    va_end(args);
    fclose(file);
}

bool simpleLog::WriteLine(FILE* file, const char* format, va_list args) {
    std::string line = TimePrefix();
    line += ' ';
    line += std::to_string(sys::CurrentThreadId());
    line += " - ";

    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) return false;
    if (static_cast<size_t>(length) < sizeof(small)) {
        line.append(small, static_cast<size_t>(length));
    } else {
        std::vector<char> big(static_cast<size_t>(length) + 1);
        vsnprintf(big.data(), big.size(), format, args);
        line.append(big.data(), static_cast<size_t>(length));
    }
    line += '\n';
    const std::string bytes = ToCrLf(line);
    return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::string simpleLog::TimePrefix() {
    const sys::LocalTime t = sys::Now();
    char text[64];
    snprintf(text, sizeof(text), "[%4d-%02d-%02d %d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

void simpleLog::RemoveOldLogs(const std::wstring& path) {
    const std::wstring folder = GetParentFolder(path);
    const std::wstring base = GetFileNameOnly(path, false);
    const std::wstring extension = GetFileExtension(path);

    std::vector<std::wstring> files;
    EnumFolder(folder, files, false, false);

    // Ordered by age; files that share one time stamp count as one entry.
    std::map<int64_t, std::wstring> byTime;
    for (const std::wstring& file : files) {
        if (file.find(base) == std::wstring::npos || file.find(extension) == std::wstring::npos) continue;
        int64_t seconds = 0;
        if (!sys::ModifiedTime(file, &seconds)) seconds = 0;
        byTime[seconds] = file;
    }
    while (byTime.size() > 5) {
        sys::RemoveFile(byTime.begin()->second);
        byTime.erase(byTime.begin());
    }
}

std::wstring simpleLog::BackupName(const std::wstring& path) {
    const std::wstring folder = GetParentFolder(path);
    const std::wstring base = GetFileNameOnly(path, false);
    const std::wstring extension = GetFileExtension(path);
    const sys::LocalTime t = sys::Now();
    for (int n = 0;; ++n) {
        char date[64];
        if (n == 0) {
            snprintf(date, sizeof(date), "_%4d-%02d-%02d", t.year, t.month, t.day);
        } else {
            snprintf(date, sizeof(date), "_%4d-%02d-%02d_%d", t.year, t.month, t.day, n);
        }
        const std::wstring candidate = folder + base + Widen(date) + extension;
        FILE* existing = sys::OpenFile(candidate, "rb");
        if (existing == nullptr) return candidate;
        fclose(existing);
    }
}
