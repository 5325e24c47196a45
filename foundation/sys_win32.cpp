#include <windows.h>

#include <iphlpapi.h>
#include <restartmanager.h>

#include <algorithm>

#include "foundation/sys.h"
#include "foundation/text.h"

namespace sys {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

std::wstring WideMode(const char* mode) { return std::wstring(mode, mode + strlen(mode)); }

}  // namespace

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

LocalTime Now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

FILE* OpenFile(const std::wstring& path, const char* mode) { return _wfopen(path.c_str(), WideMode(mode).c_str()); }

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

bool RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

bool RenameFile(const std::wstring& from, const std::wstring& to) { return MoveFileW(from.c_str(), to.c_str()) != 0; }

bool AppendToFile(const std::wstring& path, const std::string& bytes) {
    // Append access without write access: every write goes to the end of the
    // file as it is at that moment, whoever else writes.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
                          written == bytes.size());
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!ok) SetLastError(error);
    return ok;
}

ProcessLock OpenProcessLock(const std::wstring& key) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, key.c_str());
    return mutex != nullptr ? reinterpret_cast<ProcessLock>(mutex) : kNoProcessLock;
}

void CloseProcessLock(ProcessLock lock) {
    if (lock != kNoProcessLock) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

bool AcquireProcessLock(ProcessLock lock, unsigned long timeoutMs) {
    if (lock == kNoProcessLock) return false;
    const DWORD wait = WaitForSingleObject(reinterpret_cast<HANDLE>(lock), timeoutMs);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void ReleaseProcessLock(ProcessLock lock) {
    if (lock != kNoProcessLock) ReleaseMutex(reinterpret_cast<HANDLE>(lock));
}

bool ModifiedTime(const std::wstring& path, int64_t* seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    const int64_t ticks =
        (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    *seconds = (ticks - kEpochDelta) / 10000000;
    return true;
}

bool SetModifiedTime(const std::wstring& path, int64_t seconds) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const int64_t ticks = seconds * 10000000 + kEpochDelta;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool ok = SetFileTime(file, nullptr, nullptr, &ft) != 0;
    CloseHandle(file);
    return ok;
}

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        out->push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

}  // namespace sys

// Positional files, memory and network counters.
namespace sys {

int LastError() { return static_cast<int>(GetLastError()); }

bool IsDiskFullError(int error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

FileHandle OpenFileHandle(const std::wstring& path, FileOpen how) {
    DWORD access = 0, share = FILE_SHARE_READ | FILE_SHARE_WRITE, disposition = OPEN_EXISTING;
    switch (how) {
        case FileOpen::kCreateAlways:
            access = GENERIC_WRITE;
            share = 0;
            disposition = CREATE_ALWAYS;
            break;
        case FileOpen::kWriteExisting:
            access = GENERIC_WRITE;
            break;
        case FileOpen::kReadWriteExisting:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        case FileOpen::kReadShared:
            // Also beside a kHoldExisting handle, which holds delete access.
            access = GENERIC_READ;
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            break;
        case FileOpen::kHoldExisting:
            access = GENERIC_READ | GENERIC_WRITE | DELETE;
            share = FILE_SHARE_READ;
            break;
    }
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

void CloseFileHandle(FileHandle file) {
    if (file != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool WriteAt(FileHandle file, int64_t offset, const void* data, int64_t length) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<int64_t>(length, 64 * 1024 * 1024));
        DWORD written = 0;
        if (!WriteFile(h, p, piece, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        p += written;
        length -= written;
    }
    return true;
}

bool ReadAt(FileHandle file, int64_t offset, void* data, int64_t length) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return false;
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<int64_t>(length, 64 * 1024 * 1024));
        DWORD read = 0;
        if (!ReadFile(h, p, piece, &read, nullptr)) return false;
        if (read == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        p += read;
        length -= read;
    }
    return true;
}

bool FlushFile(FileHandle file) { return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0; }

bool SetFileLength(FileHandle file, int64_t size, bool) {
    // Setting the end of a file allocates its clusters on NTFS, so a full
    // disk shows here either way.
    HANDLE h = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER to;
    to.QuadPart = size;
    LARGE_INTEGER at;
    if (!SetFilePointerEx(h, to, &at, FILE_BEGIN)) return false;
    if (at.QuadPart != size) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    return SetEndOfFile(h) != 0;
}

int64_t FileLength(FileHandle file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size)) return -1;
    return size.QuadPart;
}

bool RenameOpenFile(FileHandle file, const std::wstring&, const std::wstring& to) {
    // FILE_RENAME_INFO ends in the new name; the buffer holds both.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (to.size() + 1) * sizeof(WCHAR), 0);
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
    memcpy(info->FileName, to.c_str(), (to.size() + 1) * sizeof(WCHAR));
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

int64_t FileSizeOf(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    const BOOL ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    return ok ? size.QuadPart : -1;
}

bool SetHiddenAttribute(const std::wstring& path, bool hidden) {
    return SetFileAttributesW(path.c_str(), hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL) != 0;
}

uint64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
}

int64_t TcpSegmentsIn() {
    MIB_TCPSTATS stats;
    if (GetTcpStatistics(&stats) != NO_ERROR) return 0;
    return static_cast<int64_t>(stats.dwInSegs);
}

std::vector<FileLocker> FileLockers(const std::wstring& path) {
    std::vector<FileLocker> lockers;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return lockers;
    LPCWSTR files[] = {path.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        RM_PROCESS_INFO info[10];
        UINT needed = 0, count = 10;
        DWORD reasons = 0;
        if (RmGetList(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            for (UINT i = 0; i < count; ++i) {
                lockers.push_back({info[i].Process.dwProcessId, info[i].strAppName});
            }
        }
    }
    RmEndSession(session);
    return lockers;
}

}  // namespace sys
