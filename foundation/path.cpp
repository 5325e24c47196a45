#include "foundation/path.h"

#include "foundation/sys.h"

namespace {

template <typename String>
String FileNameOnly(const String& path, bool keepExtension) {
    const size_t slash = path.rfind(typename String::value_type('\\'));
    String name = slash == String::npos ? path : path.substr(slash + 1);
    if (!keepExtension) {
        const size_t dot = name.rfind(typename String::value_type('.'));
        if (dot != String::npos) name.erase(dot);
    }
    return name;
}

template <typename String>
String FileExtension(const String& path) {
    const size_t dot = path.rfind(typename String::value_type('.'));
    return dot == String::npos ? String() : path.substr(dot);
}

}  // namespace

bool IsDirectory(const std::wstring& path) { return sys::IsFolder(path); }

std::wstring GetParentFolder(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool CreateFolderChain(const std::wstring& path) {
    std::vector<std::wstring> prefixes;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == L'\\') prefixes.push_back(path.substr(0, i + 1));
    }
    if (!path.empty() && path.back() != L'\\') prefixes.push_back(path);
    for (const std::wstring& prefix : prefixes) {
        if (!sys::PathExists(prefix) && !sys::MakeFolder(prefix)) return false;
    }
    return true;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    bytes->clear();
    // Shared as kReadShared: also a file another handle holds (a download's
    // partial file) can be read.
    const sys::FileHandle file = sys::OpenFileHandle(path, sys::FileOpen::kReadShared);
    if (file == sys::kNoFile) return false;
    const int64_t size = sys::FileLength(file);
    bool ok = size >= 0;
    if (ok && size > 0) {
        bytes->resize(static_cast<size_t>(size));
        ok = sys::ReadAt(file, 0, &(*bytes)[0], size);
    }
    sys::CloseFileHandle(file);
    if (!ok) bytes->clear();
    return ok;
}

void EnumFolder(const std::wstring& folder, std::vector<std::wstring>& list, bool recursive, bool includeFolders) {
    if (folder.empty()) return;
    std::vector<sys::FolderEntry> entries;
    if (!sys::ListFolder(folder, &entries)) return;
    for (const sys::FolderEntry& entry : entries) {
        if (!entry.isFolder) {
            list.push_back(folder + entry.name);
            continue;
        }
        if (entry.name == L"." || entry.name == L"..") continue;
        const std::wstring sub = folder + entry.name + L"/";
        if (includeFolders) list.push_back(sub);
        if (recursive) EnumFolder(sub, list, recursive, includeFolders);
    }
}

std::string GetFileNameOnly(const std::string& path, bool keepExtension) { return FileNameOnly(path, keepExtension); }
std::wstring GetFileNameOnly(const std::wstring& path, bool keepExtension) { return FileNameOnly(path, keepExtension); }

std::string GetFileExtension(const std::string& path) { return FileExtension(path); }
std::wstring GetFileExtension(const std::wstring& path) { return FileExtension(path); }
