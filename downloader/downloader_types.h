// The download engine's shared types: its interface, the caller's callback,
// the notification records file jobs send up, and the result codes.
#pragma once

#include <cstdint>
#include <string>

namespace ns_ZEB {

// Result of a download (carried by OnAttemptEnded and OnTaskFailed).
enum TaskResult : int32_t {
    kResultSuccess = 0,
    kResultNotStarted = 1,     // the job's download thread could not be started
    kResultConnectFailed = 2,  // CURLE_COULDNT_CONNECT
    kResultReceiveFailed = 3,  // CURLE_RECV_ERROR, or the server refused the range
    kResultSendFailed = 4,     // CURLE_SEND_ERROR
    kResultNoSize = 5,         // the file's size was not found
    kResultPartialFile = 9,    // partial file not created/opened, or wrong size afterwards
    kResultDiskSpace = 10,     // not enough disk space for the partial file
    kResultMd5Mismatch = 11,   // the MD5 is not in the expected list
    kResultCancelled = 13,
};

// Notification types (the table of the dispatcher).
enum NotificationType : int32_t {
    kNotifyFileName = 0,
    kNotifyFileSize = 1,
    kNotifyFinished = 2,
    kNotifyProgress = 3,
    kNotifyTransferStarted = 4,
    kNotifyTransferKind1 = 5,  // never sent
    kNotifyTransferKind2 = 6,  // never sent
    kNotifyTaskStarted = 7,
    kNotifyTransferIp = 8,
    kNotifyAttemptStarted = 9,
    kNotifyAttemptEnded = 10,
    kNotifyFileMd5 = 11,
    kNotifyMd5Matched = 12,
    kNotifyPackageOperationFailed = 13,
    kNotifyPackageInfoFailed = 14,
    kNotifyDnsCacheCleared = 15,
    kNotifyHostAddresses = 16,
    kNotifyPrepare = 17,
    kNotifyDownloadSettings = 18,
};

// The payload of a progress notification; owned by the record.
struct ProgressInfo {
    int32_t marker = -1;
    int64_t totalSize = 0;
    int64_t downloaded = 0;  // bytes an earlier run left in the partial file included
    int32_t speed = 0;       // average bytes per second of this attempt
};

// One event of a file job, created with new by the job and freed by the
// observer after delivery. The payload depends on the type:
//   0 file name (const std::wstring*)     8, 11, 16 narrow text (const std::string*)
//   1, 4 a 64-bit number (const int64_t*) 2, 9, 14, 15 a 32-bit number (const int32_t*)
//   3 ProgressInfo* (owned by the record) others: none
// Payloads other than ProgressInfo belong to the sender and live only for
// the synchronous call.
struct Notification {
    int32_t marker = -1;
    int32_t taskId = 0;
    int32_t type = 0;
    const void* payload = nullptr;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

class IObserver {
public:
    virtual ~IObserver() = default;
    // Takes ownership of the record (and of a ProgressInfo payload).
    virtual void OnNotify(Notification* notification, int wParam) = 0;
};

// Positional writes into the job's partial file.
class IFileWriter {
public:
    virtual ~IFileWriter() = default;
    // The length on success, 0 on failure.
    virtual int64_t WriteData(int64_t offset, int64_t length, const char* data) = 0;
};

struct TaskInfo {
    int32_t taskId = 0;
    int64_t totalSize = 0;
    int64_t downloaded = 0;
    int32_t rate = 0;
    std::wstring url;
    std::wstring folder;  // with its trailing backslash
    std::wstring fileName;
};

// Implemented by the caller; every call comes on the download thread of the
// job named by the task id. Texts are valid only during the call.
struct IDownloaderManagerCallBack {
    virtual ~IDownloaderManagerCallBack() = default;
    virtual void OnTaskFileName(int32_t taskId, const std::wstring& fileName) = 0;
    virtual void OnTaskFileSize(int32_t taskId, int64_t size) = 0;
    virtual void OnTaskProgress(int32_t taskId, int64_t downloaded, int64_t total, int32_t speed) = 0;
    virtual void OnTaskFinished(int32_t taskId) = 0;
    virtual void OnTaskFailed(int32_t taskId, int32_t result) = 0;
    virtual void OnTransferStarted(int32_t taskId, int32_t reserved, int32_t kind, int64_t value) = 0;
    virtual void OnTaskStarted(int32_t taskId) = 0;
    virtual void OnTransferIp(int32_t taskId, const std::string& ip) = 0;
    virtual void OnAttemptStarted(int32_t taskId, int32_t attempt) = 0;
    virtual void OnAttemptEnded(int32_t taskId, int32_t attempt, int32_t result) = 0;
    virtual void OnTaskFileMd5(int32_t taskId, const std::string& md5) = 0;
    virtual void OnTaskMd5Matched(int32_t taskId) = 0;
    virtual void OnPackageOperationFailed(int32_t taskId, int32_t kind, int32_t error) = 0;
    virtual void OnGetPackageInfoFailed(int32_t taskId, int32_t code) = 0;
    virtual void OnClearDnsCache(int32_t taskId, int32_t value) = 0;
    virtual void OnQueryDns(int32_t taskId, const std::string& host, const std::string& ipList) = 0;
    virtual void OnPrepareDownload(int32_t taskId) = 0;
    virtual void OnDownloadSettings(int32_t taskId, int32_t connections, int32_t bufferSize) = 0;
};

// The engine as its caller sees it.
class IDownloaderManager {
public:
    virtual ~IDownloaderManager() = default;
    virtual bool StopTask(int taskId) = 0;
    virtual bool ResumeTask(int taskId) = 0;
    virtual int AddTask(const wchar_t* url, const std::wstring& folder, const std::wstring& reserved, int taskId,
                        const std::wstring& version, const std::wstring& md5List, int flags) = 0;
    virtual bool RemoveTask(int taskId) = 0;
    virtual bool GetTaskInfo(int taskId, TaskInfo* info) = 0;
    virtual bool RemoveTaskIfExists(int taskId) = 0;
    virtual bool Uninit() = 0;
    virtual void SetNotifyWindow(void* window, int messageId) = 0;
    virtual void SetCallBack(IDownloaderManagerCallBack* callback) = 0;
    virtual std::wstring GetVersion() = 0;
};

}  // namespace ns_ZEB
