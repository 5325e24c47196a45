// The engine as its caller sees it, with the real file job behind it: a task
// added through the command queue ends with the file in place, the callback's
// reports and the task's figures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "downloader/downloader_manager.h"
#include "downloader/multi_downloader.h"
#include "downloader/test_callback.h"
#include "foundation/digest.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "tools/standin/download_pattern.h"
#include "tools/standin/standin_fixture.h"

namespace {

using namespace std::chrono_literals;
using ns_ZEB_test::RecordingCallback;

class EngineTest : public standin::StandInTest {};

bool WaitForLine(RecordingCallback& callback, const std::string& line, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& seen : callback.Lines()) {
            if (seen == line) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(EngineTest, ATaskDownloadsIntoPlaceThroughTheFileJob) {
    testing_support::ScratchDir dir;
    const int64_t size = 3 * 1024 * 1024 + 11;
    const std::string source = standin::DownloadPattern(21, 0, static_cast<size_t>(size));
    const std::string md5 = Md5Hex(source);
    const std::string url = server.Url("http", "/files?size=" + std::to_string(size) + "&seed=21&name=/pkg.bin");

    RecordingCallback callback;
    ns_ZEB::DownloaderManager engine(ns_ZEB::MultiDownloaderFactory());
    engine.SetCallBack(&callback);
    ASSERT_EQ(engine.AddTask(Utf8ToWide(url).c_str(), dir.Path(), L"", 7, L"1.0", Utf8ToWide(md5), 0), 7);
    ASSERT_TRUE(WaitForLine(callback, "Finished 7", 60s)) << callback.Joined();

    EXPECT_EQ(testing_support::ReadFileBytes(dir.Path() + L"pkg.bin"), source);
    ns_ZEB::TaskInfo info;
    ASSERT_TRUE(engine.GetTaskInfo(7, &info));
    EXPECT_EQ(info.totalSize, size);
    EXPECT_EQ(info.downloaded, size);
    EXPECT_EQ(info.fileName, L"pkg.bin");
    EXPECT_TRUE(WaitForLine(callback, "Md5Matched 7", 1s));
    EXPECT_TRUE(WaitForLine(callback, "FileSize 7 " + std::to_string(size), 1s));
    EXPECT_TRUE(engine.Uninit());
}

}  // namespace
