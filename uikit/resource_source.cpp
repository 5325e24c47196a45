/*
 * Reads named resource files from one process-wide source, which is either a zip archive in memory
 * or a folder; setting one drops the other. ReadResourceFile copies the source's description under
 * the lock and reads after releasing it. Each zip read opens the archive afresh through minizip
 * callbacks over its own MemoryStream, so concurrent reads share no position.
 */
#include "uikit/resource_source.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/path.h"
#include "foundation/text.h"

namespace uikit {
namespace {

struct Source {
    std::mutex lock;
    // Borrowed, not copied: the bytes must stay valid and unchanged while they are the source, and
    // until reads already under way have ended. Null means that the folder is used.
    const void* zip = nullptr;
    size_t size = 0;
    // File names are appended directly, so the folder must end with a separator.
    std::wstring folder;
};

Source& TheSource() {
    static Source source;
    return source;
}

// A read position over the bytes: minizip's file functions in memory.
struct MemoryStream {
    const unsigned char* bytes;
    size_t size;
    size_t pos;
};

voidpf ZCALLBACK MemoryOpen(voidpf opaque, const char*, int) {
    // The opaque pointer is the stream itself, handed back as the file handle; minizip's file name
    // is ignored.
    auto* stream = static_cast<MemoryStream*>(opaque);
    stream->pos = 0;
    return stream;
}

uLong ZCALLBACK MemoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    // The position never passes the size, since MemorySeek refuses such moves, so the subtraction
    // cannot wrap. At the end this reads 0 bytes.
    const size_t n = std::min<size_t>(size, s->size - s->pos);
    memcpy(buffer, s->bytes + s->pos, n);
    s->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK MemoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }

long ZCALLBACK MemoryTell(voidpf, voidpf stream) { return static_cast<long>(static_cast<MemoryStream*>(stream)->pos); }

long ZCALLBACK MemorySeek(voidpf, voidpf stream, uLong offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    size_t base;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = s->pos;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = s->size;
            break;
        default:
            return -1;
    }
    // Comparing with the bytes left avoids an overflow in base + offset. In 100 bytes, from
    // position 40, offsets up to 60 are accepted; from the end, only 0.
    if (offset > s->size - base) return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK MemoryClose(voidpf, voidpf) { return 0; }

int ZCALLBACK MemoryError(voidpf, voidpf) { return 0; }

// 64 MiB, checked against the entry's stated size before memory is reserved for it. It also keeps
// the size within the int that the read count is compared with.
constexpr size_t kLargestEntry = 64u << 20;

}  // namespace

bool ReadZipEntry(const void* zip, size_t size, const std::string& name, std::string* bytes) {
    if (zip == nullptr || size == 0 || name.empty()) return false;
    MemoryStream stream = {static_cast<const unsigned char*>(zip), size, 0};
    zlib_filefunc_def functions = {MemoryOpen, MemoryRead,  MemoryWrite, MemoryTell,
                                   MemorySeek, MemoryClose, MemoryError, &stream};
    unzFile archive = unzOpen2("", &functions);
    if (archive == nullptr) return false;
    bool ok = false;
    unz_file_info info;
    // The 2 makes minizip compare names without regard to case.
    if (unzLocateFile(archive, name.c_str(), 2) == UNZ_OK &&
        unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size <= kLargestEntry && unzOpenCurrentFile(archive) == UNZ_OK) {
        std::string out(info.uncompressed_size, '\0');
        // An empty entry skips the read and counts as 0 bytes of 0, so it succeeds with an empty
        // string.
        const int read = out.empty() ? 0 : unzReadCurrentFile(archive, &out[0], static_cast<unsigned>(out.size()));
        // A damaged entry fails its CRC check at close.
        ok = read == static_cast<int>(out.size()) && unzCloseCurrentFile(archive) == UNZ_OK;
        // The caller's string changes only on success.
        if (ok) bytes->swap(out);
    }
    // This also closes an entry left open when a short read skipped the close above.
    unzClose(archive);
    return ok;
}

// A null pointer here leaves no source at all, since the folder is cleared too, and later reads
// return false.
void SetResourceZip(const void* bytes, size_t size) {
    Source& source = TheSource();
    std::lock_guard<std::mutex> guard(source.lock);
    source.zip = bytes;
    source.size = size;
    source.folder.clear();
}

void SetResourceFolder(const std::wstring& folder) {
    Source& source = TheSource();
    std::lock_guard<std::mutex> guard(source.lock);
    source.zip = nullptr;
    source.size = 0;
    source.folder = folder;
}

bool ReadResourceFile(const std::wstring& name, std::string* bytes) {
    const void* zip;
    size_t size;
    std::wstring folder;
    {
        Source& source = TheSource();
        std::lock_guard<std::mutex> guard(source.lock);
        zip = source.zip;
        size = source.size;
        folder = source.folder;
    }
    // A name that climbs out of the source is no file of it.
    if (name.empty() || name.find(L"..") != std::wstring::npos || name[0] == L'\\' || name[0] == L'/') return false;
    // A zip source is final: a name missing from it is not looked for in a folder.
    if (zip != nullptr) return ReadZipEntry(zip, size, WideToUtf8(name), bytes);
    if (folder.empty()) return false;
    std::string out;
    if (!ReadWholeFile(folder + name, &out)) return false;
    bytes->swap(out);
    return true;
}

}  // namespace uikit
