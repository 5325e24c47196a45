// The kit's process-wide set-up on Windows: the module, the common controls
// (the tooltip window), GDI+, and the image
// loader that reads pictures from the skin archive (or, for a resource type,
// from the module's resources) and decodes them with GDI+.
#include <windows.h>

#include <commctrl.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "uikit/resource_source.h"
#include "uikit/window.h"

namespace uikit {
namespace {

std::atomic<HINSTANCE> g_instance{nullptr};
std::once_flag g_gdiplusOnce;

bool ModuleResource(HMODULE module, const wchar_t* name, const wchar_t* type, const void** bytes, DWORD* size) {
    HRSRC info = FindResourceW(module, name, type);
    if (info == nullptr) return false;
    HGLOBAL handle = LoadResource(module, info);
    *size = SizeofResource(module, info);
    *bytes = handle != nullptr ? LockResource(handle) : nullptr;
    return *bytes != nullptr && *size != 0;
}

// PNG (or any format GDI+ reads) to premultiplied ARGB.
bool Decode(const void* bytes, size_t size, Image* out) {
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), static_cast<UINT>(size));
    if (stream == nullptr) return false;
    Gdiplus::GpBitmap* bitmap = nullptr;
    bool ok = false;
    if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok && bitmap != nullptr) {
        UINT width = 0, height = 0;
        Gdiplus::DllExports::GdipGetImageWidth(bitmap, &width);
        Gdiplus::DllExports::GdipGetImageHeight(bitmap, &height);
        Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        Gdiplus::BitmapData data = {};
        if (width > 0 && height > 0 && width <= 8192 && height <= 8192 &&
            Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB,
                                                    &data) == Gdiplus::Ok) {
            out->width = static_cast<int>(width);
            out->height = static_cast<int>(height);
            out->pixels.resize(static_cast<size_t>(width) * height);
            for (UINT y = 0; y < height; ++y) {
                const auto* row = static_cast<const uint32_t*>(data.Scan0) + static_cast<size_t>(y) * (data.Stride / 4);
                std::copy(row, row + width, out->pixels.begin() + static_cast<size_t>(y) * width);
            }
            Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data);
            ok = true;
        }
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    }
    stream->Release();
    return ok;
}

bool LoadImageBytes(const std::wstring& file, const std::wstring& restype, Image* out) {
    if (!restype.empty()) {
        const void* bytes = nullptr;
        DWORD size = 0;
        const int id = _wtoi(file.c_str());
        const wchar_t* name = id > 0 ? MAKEINTRESOURCEW(id) : file.c_str();
        return ModuleResource(KitInstance(), name, restype.c_str(), &bytes, &size) && Decode(bytes, size, out);
    }
    std::string bytes;
    return ReadResourceFile(file, &bytes) && Decode(bytes.data(), bytes.size(), out);
}

}  // namespace

void InitKit(HINSTANCE instance) {
    HINSTANCE none = nullptr;
    g_instance.compare_exchange_strong(none, instance != nullptr ? instance : GetModuleHandleW(nullptr));
    std::call_once(g_gdiplusOnce, [] {
        // The native tooltip window of controls that carry a tooltip.
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);  // for the process's life
        SetImageLoader(LoadImageBytes);
    });
}

HINSTANCE KitInstance() {
    HINSTANCE instance = g_instance.load();
    return instance != nullptr ? instance : GetModuleHandleW(nullptr);
}

bool LoadSkinArchive(HMODULE module, int id) {
    const void* bytes = nullptr;
    DWORD size = 0;
    if (!ModuleResource(module, MAKEINTRESOURCEW(id), L"ZIPRES", &bytes, &size)) return false;
    SetResourceZip(bytes, size);
    ClearImageCache();
    return true;
}

}  // namespace uikit
