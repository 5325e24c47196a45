#include "downloader/downloader_manager.h"

#include <gtest/gtest.h>

#include <sstream>

#include "downloader/test_callback.h"

namespace {

using namespace ns_ZEB;
using ns_ZEB_test::RecordingCallback;

// One record per row: what the job sends, and what the callback must see.
struct DispatchCase {
    int32_t type;
    enum Payload { kNone, kWide, kInt64, kInt32, kText, kProgress } payload;
    std::string expected;  // the callback's line, empty for nothing
};

TEST(Dispatch, EveryNotificationType) {
    const int64_t big = 5LL * 1024 * 1024 * 1024 + 7;  // above 4 GiB
    const DispatchCase cases[] = {
        {kNotifyFileName, DispatchCase::kWide, "FileName 7 setup.exe"},
        {kNotifyFileName, DispatchCase::kNone, ""},
        {kNotifyFileSize, DispatchCase::kInt64, "FileSize 7 5368709127"},
        {kNotifyFinished, DispatchCase::kInt32, "Failed 7 13"},
        {kNotifyProgress, DispatchCase::kProgress, "Progress 7 300 5368709127 25"},
        {kNotifyProgress, DispatchCase::kNone, ""},
        {kNotifyTransferStarted, DispatchCase::kInt64, "TransferStarted 7 -1 0 5368709127"},
        {kNotifyTransferKind1, DispatchCase::kInt64, "TransferStarted 7 -1 1 5368709127"},
        {kNotifyTransferKind2, DispatchCase::kInt64, "TransferStarted 7 -1 2 5368709127"},
        {kNotifyTaskStarted, DispatchCase::kNone, "TaskStarted 7"},
        {kNotifyTransferIp, DispatchCase::kText, "TransferIp 7 h:1.2.3.4,5.6.7.8:x"},
        {kNotifyTransferIp, DispatchCase::kNone, ""},
        {kNotifyAttemptStarted, DispatchCase::kInt32, "AttemptStarted 7 13"},
        {kNotifyAttemptEnded, DispatchCase::kNone, "AttemptEnded 7 4 11"},
        {kNotifyFileMd5, DispatchCase::kText, "FileMd5 7 h:1.2.3.4,5.6.7.8:x"},
        {kNotifyMd5Matched, DispatchCase::kNone, "Md5Matched 7"},
        {kNotifyPackageOperationFailed, DispatchCase::kNone, "PackageOperationFailed 7 4 11"},
        {kNotifyPackageInfoFailed, DispatchCase::kInt32, "PackageInfoFailed 7 13"},
        {kNotifyDnsCacheCleared, DispatchCase::kInt32, "ClearDnsCache 7 13"},
        {kNotifyHostAddresses, DispatchCase::kText, "QueryDns 7 h|1.2.3.4,5.6.7.8:x"},  // first colon only
        {kNotifyHostAddresses, DispatchCase::kNone, ""},
        {kNotifyPrepare, DispatchCase::kNone, "PrepareDownload 7"},
        {kNotifyDownloadSettings, DispatchCase::kNone, "DownloadSettings 7 4 11"},
        {19, DispatchCase::kNone, ""},
        {-1, DispatchCase::kInt32, ""},
        {1000, DispatchCase::kInt32, ""},
    };
    DownloaderManager engine(nullptr);
    RecordingCallback callback;
    engine.SetCallBack(&callback);
    for (const DispatchCase& c : cases) {
        const std::wstring wide = L"setup.exe";
        const int64_t number64 = big;
        const int32_t number32 = 13;
        const std::string text = "h:1.2.3.4,5.6.7.8:x";
        auto* n = new Notification;
        n->taskId = 7;
        n->type = c.type;
        n->value1 = 4;
        n->value2 = 11;
        switch (c.payload) {
            case DispatchCase::kWide:
                n->payload = &wide;
                break;
            case DispatchCase::kInt64:
                n->payload = &number64;
                break;
            case DispatchCase::kInt32:
                n->payload = &number32;
                break;
            case DispatchCase::kText:
                n->payload = &text;
                break;
            case DispatchCase::kProgress: {
                auto* p = new ProgressInfo;
                p->totalSize = big;
                p->downloaded = 300;
                p->speed = 25;
                n->payload = p;
                break;
            }
            case DispatchCase::kNone:
                break;
        }
        callback.Clear();
        engine.OnNotify(n, 0);  // takes the record (and a progress payload): ASan sees every free
        EXPECT_EQ(callback.Joined(), c.expected) << "type " << c.type << " payload " << c.payload;
    }
    engine.OnNotify(nullptr, 0);  // ignored
}

TEST(Dispatch, FinishedWithZeroIsSuccessOnly) {
    DownloaderManager engine(nullptr);
    RecordingCallback callback;
    engine.SetCallBack(&callback);
    const int32_t zero = 0;
    auto* n = new Notification;
    n->taskId = 3;
    n->type = kNotifyFinished;
    n->payload = &zero;
    engine.OnNotify(n, 0);
    EXPECT_EQ(callback.Joined(), "Finished 3");
}

TEST(Dispatch, NoCallbackOrWindowModeCallsNothing) {
    DownloaderManager engine(nullptr);
    RecordingCallback callback;
    engine.SetCallBack(&callback);
    engine.SetNotifyWindow(nullptr, 0);  // window mode replaces the callback
    auto* n = new Notification;
    n->type = kNotifyTaskStarted;
    engine.OnNotify(n, 0);
    EXPECT_EQ(callback.Joined(), "");
    engine.SetCallBack(nullptr);
    n = new Notification;
    n->type = kNotifyTaskStarted;
    engine.OnNotify(n, 0);
    EXPECT_EQ(callback.Joined(), "");
}

}  // namespace
