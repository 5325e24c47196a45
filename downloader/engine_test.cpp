// The engine as its caller sees it, with the real file job behind it: a task
// added through the command queue ends with the file in place, the callback's
// reports and the task's figures.
#include <gtest/gtest.h>

#include <atomic>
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

class JobEngineConcurrent : public standin::StandInTest {};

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

TEST_F(JobEngineConcurrent, ATaskDownloadsIntoPlaceThroughTheFileJob) {
    testing_support::ScratchDir dir;
    const int64_t size = 3 * 1024 * 1024 + 11;
    const std::string source = standin::DownloadPattern(21, 0, static_cast<size_t>(size));
    const std::string md5 = Md5Hex(source);
    const std::string url = server.Url("http", "/files/pkg.bin?size=" + std::to_string(size) + "&seed=21");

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

// Asks the engine for the task's figures from inside its reports, as a
// window's handler may.
class AskingCallback : public RecordingCallback {
public:
    ns_ZEB::DownloaderManager* engine = nullptr;
    std::atomic<int> asked{0};
    void OnTransferIp(int32_t id, const std::string& ip) override {
        Ask(id);
        RecordingCallback::OnTransferIp(id, ip);
    }
    void OnTransferStarted(int32_t id, int32_t reserved, int32_t kind, int64_t value) override {
        Ask(id);
        RecordingCallback::OnTransferStarted(id, reserved, kind, value);
    }

private:
    void Ask(int32_t id) {
        ns_ZEB::TaskInfo info;
        if (engine != nullptr && engine->GetTaskInfo(id, &info)) ++asked;
    }
};

TEST_F(JobEngineConcurrent, ReportsOfASplitMayAskTheEngine) {
    // A partial file whose table leaves a 10-byte range and a long one: the
    // short one ends at once and its connection splits the long one.
    testing_support::ScratchDir dir;
    const int64_t size = 24 * 1024 * 1024;
    const std::string source = standin::DownloadPattern(5, 0, static_cast<size_t>(size));
    std::string partial(static_cast<size_t>(size), '\0');
    partial += ns_ZEB::EncodeCacheTable({{0, 9}, {10, size - 1}});
    ASSERT_TRUE(testing_support::WriteFileBytes(dir.Path() + L"split.bin.~P2S", partial));
    const std::string url =
        server.Url("http", "/files/split.bin?size=" + std::to_string(size) + "&seed=5&chunk=65536&chunk_ms=20");

    AskingCallback callback;
    ns_ZEB::DownloaderManager engine(ns_ZEB::MultiDownloaderFactory());
    callback.engine = &engine;
    engine.SetCallBack(&callback);
    ASSERT_EQ(engine.AddTask(Utf8ToWide(url).c_str(), dir.Path(), L"", 3, L"1.0", Utf8ToWide(Md5Hex(source)), 0), 3);
    ASSERT_TRUE(WaitForLine(callback, "Finished 3", 120s)) << callback.Joined();
    EXPECT_EQ(testing_support::ReadFileBytes(dir.Path() + L"split.bin"), source);

    int started = 0;
    for (const std::string& line : callback.Lines()) started += line.rfind("TransferStarted 3", 0) == 0 ? 1 : 0;
    EXPECT_GT(started, 2) << "the long range was never split";
    EXPECT_EQ(callback.asked.load(), 2 * started);
    EXPECT_TRUE(engine.Uninit());
}

}  // namespace
