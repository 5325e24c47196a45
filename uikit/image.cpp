#include "uikit/image.h"

#include <map>
#include <mutex>
#include <utility>

namespace uikit {
namespace {

struct Cache {
    std::mutex lock;
    ImageLoader loader;
    std::map<std::pair<std::wstring, std::wstring>, std::shared_ptr<const Image>> images;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

bool ParseImageRef(const std::wstring& text, ImageRef* out) {
    ImageRef ref;
    if (text.find(L'=') == std::wstring::npos) {
        ref.file = text;
        *out = ref;
        return true;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == L' ') ++pos;
        if (pos >= text.size()) break;
        const size_t eq = text.find(L'=', pos);
        if (eq == std::wstring::npos || eq + 1 >= text.size() || text[eq + 1] != L'\'') return false;
        const size_t close = text.find(L'\'', eq + 2);
        if (close == std::wstring::npos) return false;
        const std::wstring key = text.substr(pos, eq - pos);
        const std::wstring value = text.substr(eq + 2, close - eq - 2);
        if (key == L"file") {
            ref.file = value;
        } else if (key == L"restype") {
            ref.restype = value;
        } else if (key == L"corner") {
            if (!ParseRect(value, &ref.corner)) return false;
        } else if (key == L"dest") {
            if (!ParseRect(value, &ref.dest)) return false;
            ref.hasDest = true;
        } else if (key == L"source") {
            if (!ParseRect(value, &ref.source)) return false;
            ref.hasSource = true;
        } else {
            return false;
        }
        pos = close + 1;
    }
    *out = ref;
    return true;
}

void SetImageLoader(ImageLoader loader) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.loader = std::move(loader);
    cache.images.clear();
}

std::shared_ptr<const Image> GetImage(const std::wstring& file, const std::wstring& restype) {
    if (file.empty()) return nullptr;
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    const auto key = std::make_pair(restype, file);
    const auto found = cache.images.find(key);
    if (found != cache.images.end()) return found->second;
    std::shared_ptr<const Image> image;
    if (cache.loader) {
        auto decoded = std::make_shared<Image>();
        if (cache.loader(file, restype, decoded.get()) && decoded->width > 0 && decoded->height > 0 &&
            decoded->pixels.size() == static_cast<size_t>(decoded->width) * static_cast<size_t>(decoded->height)) {
            image = std::move(decoded);
        }
    }
    cache.images[key] = image;
    return image;
}

void ClearImageCache() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.images.clear();
}

uint32_t Premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    const uint32_t r = ((argb >> 16) & 0xFF) * a / 255;
    const uint32_t g = ((argb >> 8) & 0xFF) * a / 255;
    const uint32_t b = (argb & 0xFF) * a / 255;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace uikit
