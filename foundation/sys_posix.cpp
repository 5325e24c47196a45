#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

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
    if (lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(NativePath(from).c_str(), target.c_str()) == 0;
}

bool RenameOpenFile(FileHandle, const std::wstring& from, const std::wstring& to) {
    return rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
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

namespace sys {

int LastError() { return errno; }

bool IsDiskFullError(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

FileHandle OpenFileHandle(const std::wstring& path, FileOpen how) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        errno = ENOENT;
        return kNoFile;
    }
    int flags = O_CLOEXEC;
    switch (how) {
        case FileOpen::kCreateAlways:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case FileOpen::kWriteExisting:
            flags |= O_WRONLY;
            break;
        case FileOpen::kReadWriteExisting:
        case FileOpen::kHoldExisting:
            flags |= O_RDWR;
            break;
        case FileOpen::kReadShared:
            flags |= O_RDONLY;
            break;
    }
    const int fd = open(native.c_str(), flags, 0644);
    return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

void CloseFileHandle(FileHandle file) {
    if (file != kNoFile) close(static_cast<int>(file));
}

bool WriteAt(FileHandle file, int64_t offset, const void* data, int64_t length) {
    if (offset < 0 || length < 0) {
        errno = EINVAL;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = pwrite(static_cast<int>(file), p, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool ReadAt(FileHandle file, int64_t offset, void* data, int64_t length) {
    if (offset < 0 || length < 0) {
        errno = EINVAL;
        return false;
    }
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = pread(static_cast<int>(file), p, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file is shorter
            return false;
        }
        p += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool FlushFile(FileHandle file) {
    int result = 0;
    do {
        result = fdatasync(static_cast<int>(file));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SetFileLength(FileHandle file, int64_t size, bool reserve) {
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    const int fd = static_cast<int>(file);
    if (reserve && size > 0) {
        // Claim the blocks now; a file system without fallocate gets a
        // plain (sparse) length.
        const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
        if (error == 0) return ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
            errno = error;
            return false;
        }
    }
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

int64_t FileLength(FileHandle file) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool AppendToFile(const std::wstring& path, const std::string& bytes) {
    const int fd = open(NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const ssize_t written = bytes.empty() ? 0 : write(fd, bytes.data(), bytes.size());
    const int error = errno;
    close(fd);
    errno = error;
    return written == static_cast<ssize_t>(bytes.size());
}

ProcessLock OpenProcessLock(const std::wstring&) { return 1; }

void CloseProcessLock(ProcessLock) {}

bool AcquireProcessLock(ProcessLock lock, unsigned long) { return lock != kNoProcessLock; }

void ReleaseProcessLock(ProcessLock) {}

int64_t FileSizeOf(const std::wstring& path) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool SetHiddenAttribute(const std::wstring& path, bool) { return PathExists(path); }

uint64_t AvailablePhysicalMemory() {
    FILE* f = fopen("/proc/meminfo", "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t kib = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
        unsigned long long value = 0;
        if (sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib = value;
            break;
        }
    }
    fclose(f);
    return kib * 1024;
}

int64_t TcpSegmentsIn() {
    // /proc/net/snmp: a "Tcp:" line of names, then a "Tcp:" line of values.
    FILE* f = fopen("/proc/net/snmp", "r");
    if (f == nullptr) return 0;
    char names[1024] = {}, values[1024] = {};
    int64_t result = 0;
    while (fgets(names, sizeof(names), f) != nullptr) {
        if (strncmp(names, "Tcp:", 4) != 0) continue;
        if (fgets(values, sizeof(values), f) == nullptr) break;
        char *nameSave = nullptr, *valueSave = nullptr;
        char* name = strtok_r(names, " \n", &nameSave);
        char* value = strtok_r(values, " \n", &valueSave);
        while (name != nullptr && value != nullptr) {
            if (strcmp(name, "InSegs") == 0) result = strtoll(value, nullptr, 10);
            name = strtok_r(nullptr, " \n", &nameSave);
            value = strtok_r(nullptr, " \n", &valueSave);
        }
        break;
    }
    fclose(f);
    return result;
}

std::vector<FileLocker> FileLockers(const std::wstring&) { return {}; }

}  // namespace sys
