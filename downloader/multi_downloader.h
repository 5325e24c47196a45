// The file job: one URL into one folder over many parallel range transfers.
//
// The job runs on a download thread of its own: it learns the host's
// addresses and the file's size, then makes up to 10 attempts. Each attempt
// plans byte ranges (the pending ranges an earlier run left in the partial
// file's cache table, or the whole file cut into equal ranges, or one open
// range when the server does not take ranges), runs them as CEasyDownloader
// transfers, watches them every 200 ms at most (the end of any transfer
// wakes the job at once, so the last range in is followed by verification
// and placement without a wait), gives a connection that finished to a range
// that waits or to the upper half of a running range, fetches again the rest
// of a range that failed, and at the end checks that every byte arrived,
// verifies size and MD5 and moves the file into place. An attempt ends only
// once every transfer it started has ended and been dealt with. Transfers are joined and freed as soon
// as their end is handled; what they saved is remembered as ranges on disk.
//
// A range that failed after bringing data is fetched again at once. One
// that failed without a byte (an error page, a refused or dropped
// connection) waits: for a connection that frees, or to be tried again as
// the one probe the job has out at a time, at once for the first probe and
// then after a pause that grows with each probe that fails (RefetchTiming).
// So a server that takes only some connections is used at the rate it
// allows, and an outage is ridden out; when no byte has come for
// giveUpAfter, the attempt ends. So does fetching, once the partial file
// takes no more bytes (a full disk, or writes that keep failing). Only HTTP
// 416, libcurl's range error, a reply that does not fit the range asked for
// and the local-network redirect end range mode; but the whole file (a 200)
// for a part, from a server that has already answered the attempt with parts,
// is one node of a pool that ignores ranges: only that range failed, and it
// is fetched again by the rules above, on another address where there is
// one. With range mode off the file comes in one piece over the kept
// partial file, whose table stays right. A reply for a file of another size
// ends the attempt at once, and the next one plans with the total that reply
// announced.
//
// The partial file is the target path followed by ".~P2S": pre-sized,
// hidden, written at the bytes' final offsets. Every 30 MiB of progress, at
// a cancel and at the end of a failed attempt, the ranges not yet on disk are
// written after the data as the cache table, one pair per transfer (once the
// data it describes has been flushed to the disk), so a later attempt or run
// resumes from them, its pending ranges split until every connection has
// one; the table is cut off after a good attempt. The partial file is deleted only
// when what it holds cannot be trusted: a size or MD5 check failed, or the
// file changed on the server. A partial file without a table whose size and
// MD5 are right (a run ended while it was being verified) is placed as it is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
    // Writes that fail in a row (not for a full disk) before the attempt
    // stops fetching.
    static constexpr int kFailedWritesToGiveUp = 3;

    // How a range that failed without a byte is fetched again.
    struct RefetchTiming {
        // The first probe goes at once; the pause after a probe that fails,
        // doubled after each further one, up to the longest.
        std::chrono::milliseconds firstWait{250};
        std::chrono::milliseconds longestWait{4000};
        // No byte for this long, however many fetches run: the attempt ends,
        // with the result of the last fetch that failed.
        std::chrono::milliseconds giveUpAfter{30000};
    };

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
    // Set before Start.
    void SetRefetchTiming(const RefetchTiming& timing) { m_timing = timing; }
    // Range transfers the job holds now (running, or ended and not yet
    // handled).
    size_t GetHeldTransferCount() const;

    // The pieces of the job, public for their tests.
    bool CreateTempFile(const std::wstring& partialPath, int64_t size);
    bool OpenTempFile(const std::wstring& partialPath);
    bool CloseTempFile();
    bool WriteAt(int64_t offset, int64_t length, const char* data, bool setEnd);
    bool CheckFileSize(const std::wstring& path, bool report);
    std::string GetFileMd5(const std::wstring& path);
    bool CheckMd5(const std::wstring& path, bool report);
    // The MD5 of the held partial file, read through the job's handle; ""
    // when it cannot be read.
    std::string HeldFileMd5();
    bool WriteCacheInfo();
    static bool ReadCacheInfo(const std::wstring& partialPath, int64_t totalSize, std::map<int64_t, int64_t>* pending);
    // The table of the partial file the job holds, read through its handle.
    bool ReadHeldCacheInfo(int64_t totalSize, std::map<int64_t, int64_t>* pending);
    static bool ReadCacheTable(sys::FileHandle file, int64_t totalSize, std::map<int64_t, int64_t>* pending);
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
    // As PickIp, but another address than `avoid` when there is one.
    std::string PickIpAvoiding(const std::string& avoid);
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
    // Called on the download thread after each wait between two scans:
    // whether the wait ran the whole poll interval.
    virtual void OnPollWaited(bool timedOut) { (void)timedOut; }
    // Called under the file mutex right after a cache table was written.
    virtual void OnCacheTableWritten(const std::vector<ByteRange>& pending) { (void)pending; }
    // The size probe of the job's own (a tenfold HEAD/GET), stopped by a cancel.
    virtual int64_t ProbeFileSize(const std::string& url, const std::string& ip);
    // Hands the partial file's data to the disk before a cache table is
    // written (outside the file mutex).
    virtual bool FlushData(sys::FileHandle file) { return sys::FlushFile(file); }
    // Starts the download thread; false when the system gives none.
    virtual bool StartThread(std::thread* thread, std::function<void()> body);

private:
    void Run();
    bool RunDnsStep(bool refresh);
    // Returns false when polling should stop.
    bool ScanTransfers(const std::wstring& partialPath, int64_t* ownBase, int64_t* tcpBase);
    // Deals with the end of one transfer (its libcurl code, its reply, its
    // status).
    void HandleEnded(CEasyDownloader* transfer, const std::wstring& partialPath, int64_t* ownBase, int64_t* tcpBase);
    // Queues what a failed transfer left of its range; `avoidIp` is an
    // address the rest should not go to again when there is another.
    void QueueRest(const CEasyDownloader* transfer, bool exception, const std::string& avoidIp = std::string());
    // Starts waiting ranges: the ones that brought data at once, the others
    // as the probe when its pause is over.
    void StartRests(const std::wstring& partialPath);
    // Starts the oldest waiting range on a connection that freed; false when
    // none waits or it did not start.
    bool StartRestOnFreedConnection(const std::wstring& partialPath, const std::string& ip);
    // The transfer started for waiting range `index`, null when none could be.
    const CEasyDownloader* StartRest(size_t index, const std::wstring& partialPath, const std::string& ip);
    std::chrono::milliseconds ProbePause(int32_t failures) const;
    // Ends the attempt at once: every transfer cancelled, the job not.
    void AbortAttempt(int32_t result);
    // Whether a transfer other than `ended` is still waiting for its reply,
    // or has had a part for one.
    bool RepliesAwaited(const CEasyDownloader* ended) const;
    // Starts a transfer (notifications 8 and 4 first, unless told not to);
    // the caller appends it.
    std::unique_ptr<CEasyDownloader> MakeTransfer(int64_t start, int64_t end, int32_t bufferSize,
                                                  const std::wstring& partialPath, const std::string& ip,
                                                  bool notify = true);
    void NotifyTransferStarted(const CEasyDownloader* transfer);
    bool AllBytesReceived() const;
    // What is known to be on disk: the bytes an earlier run left, what the
    // transfers already freed saved, and every held transfer's saved bytes.
    std::vector<ByteRange> OnDiskRanges() const;
    // Knows the bytes outside `pending` as on disk (and, unless the whole
    // file is fetched anew, as cached); returns the pending bytes.
    int64_t KeepOnDisk(const std::map<int64_t, int64_t>& pending, int64_t totalSize, bool countCached);
    void ResumeFrom(const std::map<int64_t, int64_t>& pending, const std::wstring& partialPath, int64_t totalSize);
    void AppendLocked(std::unique_ptr<CEasyDownloader> transfer);
    // Cuts the table off through the held handle; false when it stays.
    bool CutCacheTable(const std::wstring& partialPath);
    // The held file is the total's size (reported when not).
    bool CheckHeldSize();
    bool SizeIsTotal(int64_t size, bool report);
    // Tells the held file's MD5; with a list, whether the list holds it.
    bool CheckHeldMd5();
    bool MatchMd5(const std::string& md5, bool report);
    // The size for the attempt after one that met a file of another size:
    // the total the refused reply announced, else the server's answer to a
    // new probe.
    void LearnNewSize();
    // A partial file left without its table, as long as the file and with a
    // listed MD5: verified, it only needs its move into place.
    bool PartialFileIsComplete(const std::wstring& partialPath);
    // Moves the verified partial file into place; on success the task ends.
    bool PlaceFile(const std::wstring& partialPath, int32_t attempt);
    // The end of a failed attempt; true when a cancel ends the job.
    bool EndFailedAttempt(const std::wstring& partialPath, int32_t attempt);
    // Frees one ended transfer (its thread joined), keeping what it saved as
    // a range on disk.
    void ReleaseTransfer(const CEasyDownloader* transfer);
    void ReleaseTransfers();
    void JoinCheckpointWriters();
    bool Cancelled() const { return m_bCancelled.load(); }
    // The partial file takes no more bytes this attempt: re-fetching stops.
    bool WritesRefused() const { return m_bDiskFull.load() || m_bWritesFailing.load(); }
    // Sleeps, woken early by a cancel.
    void PauseFor(std::chrono::milliseconds pause);
    // The wait between two scans: the poll interval at most, cut short by a
    // transfer that failed, by one that completed while ranges wait for a
    // connection, or by a cancel.
    void WaitForPoll();
    void TransferEnded(int32_t status);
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
    bool m_bTransferEnded = false;                 // under m_pauseLock
    std::vector<std::thread> m_checkpointWriters;  // started and joined on the download thread
    std::atomic<bool> m_bWriterBusy{false};        // a table writer has not ended yet
    bool m_bPlacePending = false;                  // the partial file is verified, only its move failed
    std::atomic<bool> m_bDiskFull{false};          // a write found the disk full this attempt
    // Writes of data that failed one after the other, none reaching the file
    // between them (under the file mutex); at kFailedWritesToGiveUp the file
    // is taken to refuse bytes for this attempt, as a full disk does.
    int32_t m_nFailedWritesInARow = 0;
    std::atomic<bool> m_bWritesFailing{false};
    bool m_bMoreEnded = false;  // the last scan left ended transfers for the next one
    // Bytes on disk that no held transfer covers: what an earlier run left
    // (the complement of the pending ranges this attempt resumed from) and
    // what freed transfers saved; sorted and merged, under the transfer-list
    // mutex.
    std::vector<ByteRange> m_cachedRanges;
    // The first byte of every range a transfer of this attempt was given and
    // the byte after its end (under the transfer-list mutex): the cache
    // table keeps one pair per transfer where they touch.
    std::vector<int64_t> m_cuts;
    // Bytes the transfers freed this attempt saved.
    std::atomic<int64_t> m_llFreedBytes{0};

    // Re-fetching (download thread only).
    struct WaitingRange {
        int64_t start, end;
        int32_t failures;     // fetches in a row that brought no byte
        std::string avoidIp;  // the address that answered it with the whole file
    };
    RefetchTiming m_timing;
    std::deque<WaitingRange> m_waiting;
    std::map<const CEasyDownloader*, int32_t> m_failuresBefore;  // of the range a transfer fetches again
    const CEasyDownloader* m_pProbe = nullptr;
    int32_t m_nProbeFailures = 0;
    int32_t m_nLastFetchFailure = 0;  // the result the last failed fetch of the attempt set
    std::chrono::steady_clock::time_point m_nextProbeAt;
    std::chrono::steady_clock::time_point m_lastDataAt;
    int64_t m_llLastOwnBytes = 0;
    bool m_bAttemptAborted = false;  // AbortAttempt ran: its cancels are not the job's
    bool m_bDiscardPartial = false;  // what the partial file holds cannot be trusted
    bool m_bSizeChanged = false;     // a reply was for a file of another size: plan with the new one
    int64_t m_llAnnouncedSize = 0;   // the total that reply announced (0: not known)
    bool m_bSizeFromReply = false;   // this attempt plans with that total, no probe told it
    bool m_bRangesServed = false;    // the server has answered this attempt with a fitting 206
};

// The file jobs of the engine's task manager.
FileJobFactory MultiDownloaderFactory();

}  // namespace ns_ZEB
