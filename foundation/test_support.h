// Helpers shared by the foundation's tests.
#pragma once

#include <string>

#include "foundation/simple_log.h"

namespace testing_support {

// A fresh empty folder under the system's temporary folder, removed with all
// its content when the object goes. Path() ends with "\".
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& nameHint = L"pymtest");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Installs a process logger writing into a scratch folder for the object's
// lifetime (after its start-up step, so lines are written), and puts the
// previous one back afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const;

private:
    ScratchDir m_dir;
    std::wstring m_path;
    simpleLog m_log;
    simpleLog* m_previous;
};

// One argument of a Windows command line, quoted so that the C runtime's
// parser reads it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);

#ifdef _WIN32
// Starts `commandLine` (the program first, quoted) with `environment` (a
// wide block, or null for this process's) and waits for its end; its exit
// code, or -1 when it did not start or end within `limitMs` (then it is
// ended).
long RunProgram(const std::wstring& commandLine, const wchar_t* environment, unsigned long limitMs);
#endif

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

}  // namespace testing_support
