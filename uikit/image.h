// Pictures of the skins: decoded images, the descriptions that skins give of
// where and how to draw them, and the one image cache of the process.
//
// An image is a block of premultiplied ARGB pixels (0xAARRGGBB in a
// uint32_t, which is the byte order of a 32-bit Windows DIB). The cache maps
// an image's name (and resource type) to the decoded image; it is shared by
// every window on every thread, so it is locked, and the images it hands out
// are never changed. Decoding is the platform's: the Win32 layer installs a
// loader that reads the bytes from the skin archive or the module's
// resources and decodes them with GDI+.
//
// An image description is either a bare file name or key='value' pairs:
//   file='folder_bk.png' corner='5,5,5,5' dest='0,0,16,16' source='0,0,8,8' restype='PNG'
// corner: the edges kept unscaled when the image is stretched (9-slice);
// dest: where inside the control (control coordinates); source: the part of
// the image; restype: the image is a module resource of that type, its file
// the resource number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/geometry.h"

namespace uikit {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied, row after row
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

struct ImageRef {
    std::wstring file;
    std::wstring restype;
    Rect corner;
    Rect dest;
    Rect source;
    bool hasDest = false;
    bool hasSource = false;
    bool IsEmpty() const { return file.empty(); }
};

// Parses a description; false for a malformed one (a key without a quoted
// value, an unknown key, a bad rectangle). An empty text is an empty image.
bool ParseImageRef(const std::wstring& text, ImageRef* out);

// (name, resource type, out image) -> decoded.
using ImageLoader = std::function<bool(const std::wstring& file, const std::wstring& restype, Image* out)>;

// The process's image loader; set once by the platform layer before windows
// are built (and by tests).
void SetImageLoader(ImageLoader loader);

// The decoded image, loaded on first use and kept; null when it cannot be
// loaded (that answer is kept too). Any thread.
std::shared_ptr<const Image> GetImage(const std::wstring& file, const std::wstring& restype = std::wstring());

// Forgets every image (tests, and a new archive).
void ClearImageCache();

// Premultiplies a straight ARGB colour.
uint32_t Premultiply(uint32_t argb);

}  // namespace uikit
