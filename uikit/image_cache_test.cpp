#include "uikit/image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Windows of several threads share the one cache: each image is decoded once,
// every thread gets the same picture, and a name that cannot be loaded is
// asked for only once too.
TEST(ImageCacheConcurrent, OneLoadPerImageAcrossThreads) {
    std::atomic<int> loads{0};
    uikit::SetImageLoader([&loads](const std::wstring& file, const std::wstring&, uikit::Image* out) {
        ++loads;
        if (file == L"missing.png") return false;
        out->width = 2;
        out->height = 2;
        out->pixels.assign(4, file == L"a.png" ? 0xFF0000FFu : 0xFF00FF00u);
        return true;
    });
    std::vector<std::thread> threads;
    std::vector<const uikit::Image*> seen(8 * 3, nullptr);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 200; ++i) {
                seen[t * 3 + 0] = uikit::GetImage(L"a.png").get();
                seen[t * 3 + 1] = uikit::GetImage(L"b.png").get();
                seen[t * 3 + 2] = uikit::GetImage(L"missing.png").get();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loads.load(), 3);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(seen[t * 3 + 0], seen[0]);
        EXPECT_EQ(seen[t * 3 + 1], seen[1]);
        EXPECT_EQ(seen[t * 3 + 2], nullptr);
    }
    EXPECT_EQ(uikit::GetImage(L"a.png")->At(1, 1), 0xFF0000FFu);
    EXPECT_EQ(uikit::GetImage(L"b.png", L"PNG"), uikit::GetImage(L"b.png", L"PNG")) << "kept by type and name";
    EXPECT_EQ(loads.load(), 4);
    uikit::ClearImageCache();
    uikit::GetImage(L"a.png");
    EXPECT_EQ(loads.load(), 5);
    uikit::SetImageLoader(nullptr);
}

}  // namespace
