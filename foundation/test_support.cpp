/*
 * Gives tests a private folder on disk, a logger redirected into it, and helpers for files and
 * child processes. ScratchDir builds a unique name, clears whatever lies there and creates the
 * folder; its destructor deletes the tree. LogCapture owns such a folder and swaps g_pSimpleLog,
 * so nested captures must end in reverse order for the right logger to come back.
 */
#include "foundation/test_support.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace testing_support {
namespace {

std::atomic<int> g_counter{0};

std::wstring TempRoot() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, buffer);
    std::wstring root = buffer;
    if (!root.empty() && root.back() != L'\\') root += L'\\';
    return root;
#else
    const char* tmp = getenv("TMPDIR");
    std::string root = tmp && *tmp ? tmp : "/tmp";
    if (root.back() != '/') root += '/';
    return Utf8ToWide(root);
#endif
}

unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Works depth first, because a folder can be removed only once it is empty. Entries ending in "/"
// are treated as folders. Results are not checked: a file that cannot be deleted leaves its folder
// behind.
void RemoveTree(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    EnumFolder(folder, entries, false, true);
    for (const std::wstring& entry : entries) {
        if (!entry.empty() && entry.back() == L'/') {
            RemoveTree(entry);
        } else {
            sys::RemoveFile(entry);
        }
    }
#ifdef _WIN32
    RemoveDirectoryW(folder.c_str());
#else
    std::wstring native = folder;
    for (wchar_t& c : native) {
        if (c == L'\\') c = L'/';
    }
    rmdir(WideToUtf8(native).c_str());
#endif
}

}  // namespace

ScratchDir::ScratchDir(const std::wstring& nameHint) {
    m_path = TempRoot() + nameHint + L"_" + std::to_wstring(ProcessId()) + L"_" +
             std::to_wstring(g_counter.fetch_add(1)) + L"\\";
    // Process ids are reused, so an earlier run may have left a folder of this name.
    RemoveTree(m_path);
    CreateFolderChain(m_path);
}

ScratchDir::~ScratchDir() { RemoveTree(m_path); }

LogCapture::LogCapture() : m_path(m_dir.Path() + L"test.log"), m_log(m_path), m_previous(g_pSimpleLog) {
    m_log.DoBackup();
    g_pSimpleLog = &m_log;
}

LogCapture::~LogCapture() { g_pSimpleLog = m_previous; }

std::string LogCapture::Text() const { return ReadFileBytes(m_path); }

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

#ifdef _WIN32
long RunProgram(const std::wstring& commandLine, const wchar_t* environment, unsigned long limitMs) {
    // CreateProcessW may write into the command line it is given, hence the copy.
    std::wstring line = commandLine;
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE,
                        environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0, const_cast<wchar_t*>(environment),
                        nullptr, &startup, &info)) {
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(info.hProcess, limitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(info.hProcess, &code);
    } else {
        TerminateProcess(info.hProcess, 1);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(code);
}
#endif

// Backslashes are special only in front of a quote, so they are counted until the next character
// is known. One backslash before a quote becomes three and the quote; one at the end becomes two,
// so that it does not escape the closing quote.
std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    FILE* file = sys::OpenFile(path, "wb");
    if (file == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // errors from flushing the buffer.
    return fclose(file) == 0 && ok;
}

}  // namespace testing_support
