// The process log: one text file, one time-stamped line per call.
//
//   [2026-12-21 4:05:09] 5312 - [INFO] start, fork=[0].\r\n
//
// One instance per process, behind g_pSimpleLog, created at start-up and never
// destroyed. Code that can run before start-up tests the pointer first.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(__MINGW32__)
#define PYM_PRINTF_FORMAT(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define PYM_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PYM_PRINTF_FORMAT(fmt, args)
#endif

class simpleLog {
public:
    // Keeps the path wide, so a temporary folder whose name lies outside the
    // ANSI code page still gets its log. Touches no file.
    explicit simpleLog(const std::wstring& fileName);

    simpleLog(const simpleLog&) = delete;
    simpleLog& operator=(const simpleLog&) = delete;

    // Start-up step, once, before the first line: rotates the previous run's
    // file to a dated name and prunes the folder to five log files.
    void DoBackup();

    // Appends one line. The level (1 error, 2 warning, 3 information) is not
    // written; callers put "[ERROR] ", "[WARN] " or "[INFO] " in the text.
    // Every "\n" becomes CR LF in the file.
    void Log(int level, const char* format, ...) PYM_PRINTF_FORMAT(3, 4);

    // "[%4d-%02d-%02d %d:%02d:%02d]" of the local time.
    static std::string TimePrefix();
    // Keeps the five newest files of the folder whose paths contain the
    // file's base name and extension; deletes the rest.
    static void RemoveOldLogs(const std::wstring& path);
    // folder + base + "_YYYY-MM-DD" (+ "_N" for N >= 1) + extension: the first
    // such name that does not exist yet.
    static std::wstring BackupName(const std::wstring& path);

    const std::wstring& CurrentFile() const { return m_wstrCurFile; }

private:
    bool WriteLine(FILE* file, const char* format, va_list args) PYM_PRINTF_FORMAT(3, 0);

    std::wstring m_wstrCurFile;
    std::mutex m_lock;
    std::wstring m_wstrFileName;
    int m_nDisabled = 0;
    int m_nBackup = 1;
};

// The process-wide logger; null until start-up creates it.
extern simpleLog* g_pSimpleLog;
