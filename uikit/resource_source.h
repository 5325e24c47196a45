// Where the kit reads its skin files and images from: the skin archive, a
// zip file held in memory (the program's resource "ZIPRES" 133, read in
// place, never copied), or a folder (tests and tools). One source for the
// whole process, set before the first window is built; reading is safe on
// any thread (each read opens the archive anew over the same bytes).
#pragma once

#include <cstddef>
#include <string>

namespace uikit {

// The archive's bytes must stay valid as long as the kit reads from them.
void SetResourceZip(const void* bytes, size_t size);
// Files are read from `folder` (ending with a separator) instead.
void SetResourceFolder(const std::wstring& folder);
// The bytes of a file of the source; false when there is none or it cannot be read.
bool ReadResourceFile(const std::wstring& name, std::string* bytes);
// The bytes of one entry of a zip archive in memory (names compared without
// regard to letter case, as Windows file names are).
bool ReadZipEntry(const void* zip, size_t size, const std::string& name, std::string* bytes);

}  // namespace uikit
