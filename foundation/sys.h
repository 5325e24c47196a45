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

}  // namespace sys
