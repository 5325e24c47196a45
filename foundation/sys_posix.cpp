#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/sys.h"
#include "foundation/text.h"

namespace sys {
namespace {

std::string NativePath(const std::wstring& path) {
    std::wstring p = path;
    std::replace(p.begin(), p.end(), L'\\', L'/');
    return WideToUtf8(p);
}

}  // namespace

unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

LocalTime Now() {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

FILE* OpenFile(const std::wstring& path, const char* mode) {
    const std::string native = NativePath(path);
    if (native.empty()) return nullptr;
    return fopen(native.c_str(), mode);
}

bool PathExists(const std::wstring& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsFolder(const std::wstring& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::wstring& path) { return mkdir(NativePath(path).c_str(), 0755) == 0; }

bool RemoveFile(const std::wstring& path) { return unlink(NativePath(path).c_str()) == 0; }

bool RenameFile(const std::wstring& from, const std::wstring& to) {
    // MoveFile refuses to replace an existing file; keep that rule here.
    const std::string target = NativePath(to);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) return false;
    return rename(NativePath(from).c_str(), target.c_str()) == 0;
}

bool ModifiedTime(const std::wstring& path, int64_t* seconds) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return false;
    *seconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool SetModifiedTime(const std::wstring& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* out) {
    DIR* dir = opendir(NativePath(folder).c_str());
    if (dir == nullptr) return false;
    const std::string base = NativePath(folder);
    while (struct dirent* entry = readdir(dir)) {
        const std::wstring name = Utf8ToWide(entry->d_name);
        if (name.empty()) continue;  // a name that is not UTF-8 cannot be named back
        struct stat st;
        const bool isFolder = stat((base + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out->push_back({name, isFolder});
    }
    closedir(dir);
    return true;
}

}  // namespace sys
