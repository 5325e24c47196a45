// The few system facilities the portable code needs, each with a Win32 and a
// POSIX body (sys_win32.cpp, sys_posix.cpp).
//
// Paths are Windows paths with "\" as separator everywhere in the program;
// the POSIX bodies read "\" as "/" and hand the path to the system as UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sys {

// Numeric id of the calling thread, as the system reports it.
unsigned long CurrentThreadId();
unsigned long CurrentProcessId();

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime Now();

// fopen with a wide path; mode as for fopen ("ab", "rb", "wb", ...).
FILE* OpenFile(const std::wstring& path, const char* mode);

bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
bool MakeFolder(const std::wstring& path);
bool RemoveFile(const std::wstring& path);
bool RenameFile(const std::wstring& from, const std::wstring& to);

// Appends `bytes` to the file (created when missing) with one write that
// lands at its end even while other processes append to it too
// (FILE_APPEND_DATA, O_APPEND). The file is shared for reading, writing and
// deleting while it is open, so a rename of it by another process succeeds.
bool AppendToFile(const std::wstring& path, const std::string& bytes);

// A lock shared by every process of the session that opens it with the same
// key (a named mutex on Windows, where the program and its fork copy write
// the same files). Outside Windows no two processes of ours share a file,
// and the bodies only hand out a handle. Acquire waits at most `timeoutMs`;
// a lock whose holder died counts as acquired.
using ProcessLock = intptr_t;
constexpr ProcessLock kNoProcessLock = 0;
ProcessLock OpenProcessLock(const std::wstring& key);
void CloseProcessLock(ProcessLock lock);
bool AcquireProcessLock(ProcessLock lock, unsigned long timeoutMs);
void ReleaseProcessLock(ProcessLock lock);

// Last modification time in whole seconds since 1970; false when unreadable.
bool ModifiedTime(const std::wstring& path, int64_t* seconds);
bool SetModifiedTime(const std::wstring& path, int64_t seconds);

struct FolderEntry {
    std::wstring name;
    bool isFolder;
};
// The entries of `folder` (which ends with a separator), "." and ".."
// included when the system lists them, in the system's order.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* out);

// The error of the last failed call above or below: GetLastError on
// Windows, errno elsewhere.
int LastError();
// Whether that error means the disk (or the process's file-size limit) has
// no room for the bytes.
bool IsDiskFullError(int error);

// A file opened for positional reads and writes; kNoFile when none.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum class FileOpen {
    kCreateAlways,       // write, unshared, always a new (empty) file
    kWriteExisting,      // write, sharing reading and writing, existing file only
    kReadWriteExisting,  // read and write, sharing reading and writing, existing file only
    kReadShared,         // read, sharing reading, writing and deleting, existing file only
    // Read, write and rename through the handle, existing file only; while
    // it is open no other opener may write, delete or rename the file (on
    // Windows: FILE_SHARE_READ alone).
    kHoldExisting,
};
// kNoFile on failure (LastError tells why).
FileHandle OpenFileHandle(const std::wstring& path, FileOpen how);
void CloseFileHandle(FileHandle file);
// All `length` bytes at `offset`, or false.
bool WriteAt(FileHandle file, int64_t offset, const void* data, int64_t length);
bool ReadAt(FileHandle file, int64_t offset, void* data, int64_t length);
// Makes the file exactly `size` bytes long. With `reserve` the disk space is
// claimed as well, so a full disk shows here and not in a later write.
bool SetFileLength(FileHandle file, int64_t size, bool reserve);
// The size of an open file; -1 when it cannot be read.
int64_t FileLength(FileHandle file);
// Hands the file's written data from the system's cache to the disk
// (FlushFileBuffers, fdatasync) and returns when it is there.
bool FlushFile(FileHandle file);
// Moves an open file (kHoldExisting) to `to`, replacing a file there, through
// its handle: no other opener can come between the handle's bytes and the
// file at `to`. `from` is the path it was opened by.
bool RenameOpenFile(FileHandle file, const std::wstring& from, const std::wstring& to);
// The size of a file by its path, -1 when it cannot be opened or sized.
int64_t FileSizeOf(const std::wstring& path);
// Hidden only (true) or normal attributes (false); nothing to do on POSIX.
bool SetHiddenAttribute(const std::wstring& path, bool hidden);

// Physical memory free for use, in bytes (0 when unknown).
uint64_t AvailablePhysicalMemory();
// The machine's inbound TCP segments since start, 0 when unknown.
int64_t TcpSegmentsIn();

struct FileLocker {
    unsigned long pid;
    std::wstring application;
};
// Other processes that hold the file open (Windows's Restart Manager; at
// most 10, none when more use it). Empty on POSIX.
std::vector<FileLocker> FileLockers(const std::wstring& path);

}  // namespace sys
