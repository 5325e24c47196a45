// The file job: one URL into one folder over many parallel range transfers.
//
// The job runs on a download thread of its own: it learns the host's
// addresses and the file's size, then makes up to 10 attempts. Each attempt
// plans byte ranges (the pending ranges an earlier run left in the partial
// file's cache table, or the whole file cut into equal ranges, or one open
// range when the server does not take ranges), runs them as CEasyDownloader
// transfers, watches them every 200 ms, gives a connection that finished to
// the upper half of a running range, fetches again the rest of a range that
// failed, and at the end checks that every byte arrived, verifies size and
// MD5 and moves the file into place.
//
// The partial file is the target path followed by ".~P2S": pre-sized,
// hidden, written at the bytes' final offsets. Every 30 MiB of progress (and
// at a cancel) the ranges not yet on disk are written after the data as the
// cache table, so a later run resumes from them; the table is cut off after
// a good attempt.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downloader/downloader_types.h"
#include "downloader/easy_downloader.h"
#include "downloader/range_plan.h"
#include "downloader/task_manager.h"
#include "foundation/sys.h"

namespace ns_ZEB {

// CreateFileWithSize's outcomes.
enum CreateFileResult : int32_t { kCreateOk = 0, kCreateFailed = 1, kCreateNoSpace = 2, kCreateEmptyPath = 3 };

// Creates (or replaces) the file at `size` bytes, its folders included, with
// the disk space claimed; on failure the file is removed again.
int32_t CreateFileWithSize(const std::wstring& path, int32_t* error, int64_t size);
// The file's size, 0 when it cannot be opened or sized.
int64_t GetLocalFileSize(const std::wstring& path);
// The machine's inbound TCP bytes, estimated from its segment count.
int64_t GetTcpInBytes();
// Logs the other processes that hold the file open.
void LogFileLockers(const std::wstring& path);

class CMultiDownloader : public IFileJob, public IFileWriter {
public:
    static constexpr int kMaxAttempts = 10;
    static constexpr int kPollMilliseconds = 200;
    // Re-fetches of a range that brought no byte since the last one that
    // did; beyond this an attempt stops fetching ranges again.
    static constexpr int kMaxFruitlessRefetches = 24;

    CMultiDownloader();
    // Cancels and waits for the download thread, which has waited for its
    // transfers and cache-table writers: no thread of the job outlives it.
    ~CMultiDownloader() override;
    CMultiDownloader(const CMultiDownloader&) = delete;
    CMultiDownloader& operator=(const CMultiDownloader&) = delete;

    // IFileJob
    void SetObserver(IObserver* observer) override { m_pObserver = observer; }
    void SetNotify(bool on) override { m_bNotify = on; }
    void SetServerMd5(const std::string& md5List) override;
    void SetVersion(const std::string& version) override { m_strVersion = version; }
    bool Start(int taskId, const std::string& url, const std::string& folder) override;
    bool Cancel() override;
    bool Resume() override;
    int64_t GetTotalSize() const override { return m_llTotalSize.load(); }
    int64_t GetDownloaded() const override { return GetDownloadedSize(true); }
    int32_t GetAttempt() const override { return m_nAttempt.load(); }
    int64_t GetAttemptStart() const override { return m_llAttemptStart.load(); }
    std::string GetUrl() const override { return m_strUrl; }
    std::string GetDir() const override { return m_strFolder; }
    std::string GetFileName() const override;

    // IFileWriter: a write through the kept partial-file handle.
    int64_t WriteData(int64_t offset, int64_t length, const char* data) override;

    // Waits until the download thread has ended (tests and the driver).
    void Wait();
    int32_t GetResult() const { return m_nResult.load(); }
    std::wstring GetTargetPath() const { return m_wstrTargetPath; }
    std::wstring GetTempFilePath() const { return m_wstrTargetPath + L".~P2S"; }
    // The pause after a failed attempt (5 seconds).
    void SetRetryPause(std::chrono::milliseconds pause) { m_retryPause = pause; }

    // The pieces of the job, public for their tests.
    bool CreateTempFile(const std::wstring& partialPath, int64_t size);
    bool OpenTempFile(const std::wstring& partialPath);
    bool CloseTempFile();
    bool WriteAt(int64_t offset, int64_t length, const char* data, bool setEnd);
    bool CheckFileSize(const std::wstring& path, bool report);
    std::string GetFileMd5(const std::wstring& path);
    bool CheckMd5(const std::wstring& path, bool report);
    bool WriteCacheInfo();
    static bool ReadCacheInfo(const std::wstring& partialPath, int64_t totalSize, std::map<int64_t, int64_t>* pending);
    bool ResumeFromCache(const std::wstring& partialPath, int64_t totalSize);
    void ReportProgress();
    int64_t GetDownloadedSize(bool withCached) const;
    double GetAverageSpeed() const;
    void ChooseThreadsAndBuffer();
    bool PrepareRanges(const std::wstring& partialPath, int64_t totalSize);
    bool AddTransfer(int64_t start, int64_t end, int32_t bufferSize, const std::wstring& partialPath,
                     const std::string& ip);
    bool SplitRunningTransfer(const std::wstring& partialPath, const std::string& ip);
    int32_t AdjustThreadCount(int32_t count, int64_t* ownBase, int64_t* tcpBase);
    int32_t GetActiveTransferCount() const;
    bool SetIpList(const std::vector<std::string>& ips);
    std::string PickIp();
    void SetTotalSize(int64_t size) { m_llTotalSize = size; }
    int32_t GetConnectionCount() const { return m_nConnections; }
    int32_t GetBufferSize() const { return m_nBufferSize; }
    bool IsRangeMode() const { return m_bRangeMode; }
    void SetRangeMode(bool on) { m_bRangeMode = on; }
    int64_t GetCached() const { return m_llCached.load(); }
    std::map<std::string, int32_t> GetIpCounts() const;

protected:
    // The hooks below run on the download thread: a subclass that overrides
    // them must Cancel() and Wait() in its own destructor, before its part of
    // the object is gone.
    //
    // What the job asks of the machine; tests give their own.
    virtual uint64_t AvailableMemory() { return sys::AvailablePhysicalMemory(); }
    virtual int64_t TcpInBytes() { return GetTcpInBytes(); }
    // The one place bytes go to the partial file (under the file mutex).
    virtual bool WriteBytes(sys::FileHandle file, int64_t offset, const char* data, int64_t length, int* error);
    // Called under the file mutex right after a cache table was written.
    virtual void OnCacheTableWritten(const std::vector<ByteRange>& pending) { (void)pending; }
    // The size probe of the job's own (a tenfold HEAD/GET), stopped by a cancel.
    virtual int64_t ProbeFileSize(const std::string& url, const std::string& ip);

private:
    void Run();
    bool RunDnsStep(bool refresh);
    // Returns false when polling should stop.
    bool ScanTransfers(const std::wstring& partialPath, int64_t* ownBase, int64_t* tcpBase);
    bool RefetchRest(CEasyDownloader* transfer, bool exception, const std::wstring& partialPath);
    // Starts a transfer (notifications 8 and 4 first, unless told not to);
    // the caller appends it.
    std::unique_ptr<CEasyDownloader> MakeTransfer(int64_t start, int64_t end, int32_t bufferSize,
                                                  const std::wstring& partialPath, const std::string& ip,
                                                  bool notify = true);
    void NotifyTransferStarted(const CEasyDownloader* transfer);
    bool AllBytesReceived() const;
    // What is known to be on disk: the bytes an earlier run left and every
    // transfer's saved bytes.
    std::vector<ByteRange> OnDiskRanges() const;
    void ResumeFrom(const std::map<int64_t, int64_t>& pending, const std::wstring& partialPath, int64_t totalSize);
    void AppendLocked(std::unique_ptr<CEasyDownloader> transfer);
    void CutCacheTable(const std::wstring& partialPath);
    // Moves the verified partial file into place; on success the task ends.
    bool PlaceFile(const std::wstring& partialPath, int32_t attempt);
    // The end of a failed attempt; true when a cancel ends the job.
    bool EndFailedAttempt(const std::wstring& partialPath, int32_t attempt);
    void ReleaseTransfers();
    void JoinCheckpointWriters();
    bool Cancelled() const { return m_bCancelled.load(); }
    // Sleeps, woken early by a cancel.
    void PauseFor(std::chrono::milliseconds pause);
    // False when the record was not sent (notifications off or no observer).
    bool Notify(int32_t type, const void* payload, int32_t value1 = 0, int32_t value2 = 0);
    void NotifyFinished(int32_t result);

    IObserver* m_pObserver = nullptr;
    int32_t m_nTaskId = 0;
    std::string m_strFileName;
    std::string m_strUrl;
    std::string m_strServerMd5;
    std::string m_strVersion;
    std::atomic<int32_t> m_nAttempt{0};
    std::atomic<int32_t> m_nResult{0};
    std::atomic<bool> m_bNotify{true};
    std::string m_strFolder;
    std::wstring m_wstrTargetPath;
    std::atomic<int64_t> m_llTotalSize{0};
    std::atomic<int64_t> m_llCached{0};
    std::atomic<int64_t> m_llAttemptStart{0};
    int64_t m_llAttemptEnd = 0;
    int64_t m_llLastReported = -1;
    int64_t m_llLastCheckpoint = 0;
    mutable std::mutex m_ipLock;
    std::map<std::string, int32_t> m_ipCounts;
    std::vector<std::unique_ptr<CEasyDownloader>> m_transfers;
    std::thread m_thread;
    mutable std::mutex m_transferLock;
    std::mutex m_fileLock;
    bool m_bRangeMode = true;
    int32_t m_nConnections = kDefaultConnections;
    int32_t m_nBufferSize = kDefaultTransferBuffer;
    sys::FileHandle m_hPartial = sys::kNoFile;

    std::atomic<bool> m_bCancelled{false};
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
    std::chrono::milliseconds m_retryPause{5000};
    std::vector<std::thread> m_checkpointWriters;  // started and joined on the download thread
    bool m_bPlacePending = false;                  // the partial file is verified, only its move failed
    std::atomic<bool> m_bDiskFull{false};          // a write found the disk full this attempt
    int m_nFruitlessRefetches = 0;
    bool m_bMoreEnded = false;  // the last scan left ended transfers for the next one
    // Bytes on disk before this attempt's transfers began (the complement of
    // the pending ranges it resumed from); under the transfer-list mutex.
    std::vector<ByteRange> m_cachedRanges;
};

// The file jobs of the engine's task manager.
FileJobFactory MultiDownloaderFactory();

}  // namespace ns_ZEB
