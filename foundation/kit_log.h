// The UI kit's trace log: "qvduilib.log" in the temporary folder, written by
// the kit (window creation, skin building, name lookups), apart from the
// process log of simple_log.h: its own class, its own lock, its own file.
//
//   [2026-12-21 4:05:09] [INFO] 5312 - OnCreate 1\r\n
//
// No thread id in the prefix (the kit's lines carry it in their text). Every
// line opens the file, appends and closes it under the one process-wide kit
// log lock; nothing is buffered. The program and its fork copy write the
// same file: each line goes out in one append that lands at the file's end
// whoever else writes (sys::AppendToFile), so lines of two processes never
// overwrite or tear each other, and under a lock those processes share
// (named after the file), as every rotation is. The file is rotated to "<name>.YYYY-MM-DD"
// (then ".1", ".2", ... when that exists) once between 23:00 and 23:59 by a
// background thread that looks every five minutes, and again when the
// logger is destroyed at process exit; rotated files are never deleted. A
// new file is made only after the rename succeeded; when it failed the file
// keeps its lines and its name.
//
// The first window creation calls InitKitLog, which creates the one
// process-wide logger and starts its backup thread; until then KitTrace
// writes nothing. Names are narrow (the ANSI code page on Windows), as the
// runtime library's fopen and rename take them.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/simple_log.h"  // PYM_PRINTF_FORMAT
#include "foundation/sys.h"

namespace kitlog {

class KitLog {
public:
    // Stores the name and the flag; backup on. Touches no file.
    KitLog(const std::string& configuredName, int disabled);
    // With backup on: rotates the current file and leaves an empty one, under
    // the kit log lock. Stops and joins the backup thread first.
    ~KitLog();
    KitLog(const KitLog&) = delete;
    KitLog& operator=(const KitLog&) = delete;

    // The current name becomes the configured one (unless disabled) and the
    // backup thread starts. An empty configured name is reported on stdout.
    void Start();

    // One line; the level is not used. A file that cannot be opened drops it.
    void Log(int level, const char* format, ...) PYM_PRINTF_FORMAT(3, 4);

    // One look of the backup thread at `now`: at 23 o'clock (with backup on)
    // a file that exists and is not empty is rotated. True when it was the
    // 23 o'clock look, after which the thread sleeps two hours.
    bool BackupPass(const sys::LocalTime& now);

    // file + ".YYYY-MM-DD" of `now`, then ".1", ".2", ...: the first that does not exist.
    static std::string MakeBackupName(const std::string& file, const sys::LocalTime& now);
    static bool FileExists(const std::string& name);
    static bool FileIsEmpty(const std::string& name);
    // Creates the file when it is missing; one that is there (another process
    // wrote to it since the rename) keeps its lines. Reports on stdout when it
    // cannot.
    static void OpenOutputFile(const std::string& name);

    const std::string& CurrentFile() const { return m_strCurFile; }
    bool BackupThreadRunning() const { return m_thread.joinable(); }

private:
    class FileGuard;
    void BackupThread();
    void Rotate(const sys::LocalTime& now, bool onlyWithLines);

    std::string m_strCurFile;
    std::string m_strFileName;
    int m_nDisabled;
    int m_nBackup = 1;
    // Shared with every other process writing the same file (the fork copy).
    sys::ProcessLock m_processLock = sys::kNoProcessLock;

    std::thread m_thread;
    std::mutex m_threadLock;  // guards m_stop and the thread's waits
    std::condition_variable m_wake;
    bool m_stop = false;
};

// The lock of every write, rotation and re-creation of a kit log file.
std::mutex& KitLogLock();

// The first call creates the process-wide kit logger for
// `tempFolder` + "qvduilib.log" (destroyed at process exit) and starts it;
// later calls change nothing. Returns 0.
int InitKitLog(const std::wstring& tempFolder);

// The process-wide kit logger; null before the first InitKitLog.
KitLog* KitLogger();

// A kit trace line (level 3) when the logger exists; nothing otherwise.
void KitTrace(const char* format, ...) PYM_PRINTF_FORMAT(1, 2);

}  // namespace kitlog
