#include "downloader/multi_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <system_error>

#include "downloader/host_cache.h"
#include "downloader/url_parts.h"
#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

namespace ns_ZEB {

namespace {

// Another process maps the file (Windows's ERROR_USER_MAPPED_FILE).
constexpr int kErrorUserMappedFile = 1224;

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

long long LL(int64_t value) { return static_cast<long long>(value); }

// The log line, when the process has a logger (the format stays a literal
// for the compiler's checks).
#define JOB_LOG(level, ...)                                      \
    do {                                                         \
        if (g_pSimpleLog) g_pSimpleLog->Log(level, __VA_ARGS__); \
    } while (0)

// The result a transfer's libcurl code stands for; 0 for the codes that set
// none.
int32_t ResultOfCurlCode(int32_t code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return kResultConnectFailed;
        case CURLE_SEND_ERROR:
            return kResultSendFailed;
        case CURLE_RECV_ERROR:
        case CURLE_RANGE_ERROR:
            return kResultReceiveFailed;
        default:
            return kResultSuccess;
    }
}

// The URL's host as the host cache keys it: the name without a port.
std::string HostOf(const std::string& url) {
    UrlParts parts;
    return SplitUrl(url, &parts) ? parts.host : std::string();
}

}  // namespace

int32_t CreateFileWithSize(const std::wstring& path, int32_t* error, int64_t size) {
    *error = 0;
    if (path.empty()) return kCreateEmptyPath;
    if (sys::PathExists(path) && !sys::RemoveFile(path)) {
        JOB_LOG(2, "[WARN] before create, delete file=[%s], error=[%d].", WideToUtf8(path).c_str(), sys::LastError());
    }
    const std::wstring parent = GetParentFolder(path);
    if (!parent.empty() && !IsDirectory(parent)) CreateFolderChain(parent);
    sys::FileHandle file = sys::OpenFileHandle(path, sys::FileOpen::kCreateAlways);
    *error = file == sys::kNoFile ? sys::LastError() : 0;
    JOB_LOG(3, "[INFO] create file=[%s], hFile=[%d], error=[%d].", WideToUtf8(path).c_str(), static_cast<int>(file),
            *error);
    if (file == sys::kNoFile) return kCreateFailed;
    int32_t result = kCreateOk;
    if (size > 0 && !sys::SetFileLength(file, size, true)) {
        *error = sys::LastError();
        result = kCreateNoSpace;
    }
    sys::CloseFileHandle(file);
    if (result != kCreateOk) sys::RemoveFile(path);
    return result;
}

int64_t GetLocalFileSize(const std::wstring& path) { return std::max<int64_t>(0, sys::FileSizeOf(path)); }

int64_t GetTcpInBytes() { return sys::TcpSegmentsIn() * kTcpSegmentBytes; }

void LogFileLockers(const std::wstring& path) {
    const unsigned long self = sys::CurrentProcessId();
    for (const sys::FileLocker& locker : sys::FileLockers(path)) {
        if (locker.pid == self) continue;
        JOB_LOG(2, "[WARN] process=[%d][%s] locked the file=[%s] ", static_cast<int>(locker.pid),
                WideToUtf8(locker.application).c_str(), WideToUtf8(path).c_str());
    }
}

CMultiDownloader::CMultiDownloader() = default;

CMultiDownloader::~CMultiDownloader() {
    Cancel();
    if (m_thread.joinable()) m_thread.join();
    ReleaseTransfers();
    JoinCheckpointWriters();
    CloseTempFile();
}

void CMultiDownloader::SetServerMd5(const std::string& md5List) {
    JOB_LOG(3, "[INFO] multi, set server md5=[%s].", md5List.c_str());
    m_strServerMd5 = ToUpper(md5List);
}

std::string CMultiDownloader::GetFileName() const { return m_strFileName; }

bool CMultiDownloader::Start(int taskId, const std::string& url, const std::string& folder) {
    JOB_LOG(3, "[INFO] multi, download id=[%d], url=[%s], dir=[%s].", taskId, url.c_str(), folder.c_str());
    if (m_thread.joinable()) return false;
    m_nTaskId = taskId;
    m_strUrl = url;
    m_strFolder = folder;
    if (!m_strFolder.empty() && m_strFolder.back() != '\\' && m_strFolder.back() != '/') m_strFolder += '\\';
    m_strFileName = FileNameFromUrl(m_strUrl);
    m_wstrTargetPath = Utf8ToWide(m_strFolder + m_strFileName);
    if (!StartThread(&m_thread, [this] { Run(); })) {
        // The job never runs: its end is told here, on the caller's thread.
        JOB_LOG(1, "[ERROR] multi, download thread not started!");
        m_nResult = kResultNotStarted;
        NotifyFinished(kResultNotStarted);
        return false;
    }
    return true;
}

bool CMultiDownloader::StartThread(std::thread* thread, std::function<void()> body) {
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CMultiDownloader::Cancel() {
    {
        // Under the pause's lock, so a pause that has just checked the flag
        // is already waiting when the wake-up comes.
        std::lock_guard<std::mutex> pause(m_pauseLock);
        m_bCancelled = true;
    }
    m_pauseWake.notify_all();
    std::lock_guard<std::mutex> guard(m_transferLock);
    JOB_LOG(3, "[INFO] multi, cancel.");
    for (const auto& transfer : m_transfers) transfer->Cancel();
    return true;
}

bool CMultiDownloader::Resume() {
    std::lock_guard<std::mutex> guard(m_transferLock);
    JOB_LOG(3, "[INFO] multi, resume.");
    for (const auto& transfer : m_transfers) {
        if (!transfer->IsRunOver()) transfer->Resume();
    }
    return true;
}

void CMultiDownloader::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

bool CMultiDownloader::Notify(int32_t type, const void* payload, int32_t value1, int32_t value2) {
    if (!m_bNotify.load() || m_pObserver == nullptr) return false;
    auto* n = new Notification;
    n->marker = -1;
    n->taskId = m_nTaskId;
    n->type = type;
    n->payload = payload;
    n->value1 = value1;
    n->value2 = value2;
    m_pObserver->OnNotify(n, 0);
    return true;
}

void CMultiDownloader::NotifyFinished(int32_t result) { Notify(kNotifyFinished, &result); }

void CMultiDownloader::PauseFor(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_pauseLock);
    m_pauseWake.wait_for(lock, pause, [this] { return Cancelled(); });
}

void CMultiDownloader::WaitForPoll() {
    bool woken = false;
    {
        std::unique_lock<std::mutex> lock(m_pauseLock);
        woken = m_pauseWake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds),
                                     [this] { return m_bTransferEnded || Cancelled(); });
        m_bTransferEnded = false;
    }
    OnPollWaited(!woken);
}

void CMultiDownloader::TransferEnded(int32_t status) {
    // Every end is seen at once: a completed range gives its connection on
    // without an idle wait, and the last one lets the job verify and place
    // the file right away.
    (void)status;
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_bTransferEnded = true;
    }
    m_pauseWake.notify_all();
}

// ---------------------------------------------------------------------------
// The download thread

void CMultiDownloader::Run() {
    JOB_LOG(3, "[INFO] multi, thread begin.");
    Notify(kNotifyPrepare, nullptr);
    Notify(kNotifyTaskStarted, nullptr);
    if (!Cancelled()) RunDnsStep(false);

    const std::wstring wideName = Utf8ToWide(m_strFileName);
    Notify(kNotifyFileName, &wideName);
    if (m_strFileName.empty()) {
        // Without a name of its own the download would land on the folder.
        JOB_LOG(1, "[ERROR] multi, no file name in url=[%s].", m_strUrl.c_str());
        m_nResult = kResultPartialFile;
        NotifyFinished(m_nResult);
        return;
    }

    if (m_llTotalSize.load() <= 0 && !Cancelled()) {
        std::string ip = PickIp();
        m_llTotalSize = ProbeFileSize(m_strUrl, ip);
    }
    if (Cancelled()) {
        m_nResult = kResultCancelled;
        NotifyFinished(m_nResult);
        return;
    }
    if (m_llTotalSize.load() <= 0) {
        JOB_LOG(1, "[ERROR] multi, get file size from server failed!");
        int32_t code = 2;
        Notify(kNotifyPackageInfoFailed, &code);
        m_nResult = kResultNoSize;
        NotifyFinished(m_nResult);
        return;
    }
    const int64_t total = m_llTotalSize.load();
    Notify(kNotifyFileSize, &total);

    if (GetLocalFileSize(m_wstrTargetPath) == total && CheckMd5(m_wstrTargetPath, false)) {
        JOB_LOG(3, "[INFO] multi, is already downloaded.");
        m_llCached = total;
        m_nResult = kResultSuccess;
        NotifyFinished(m_nResult);
        return;
    }

    m_bRangeMode = true;
    const std::wstring partialPath = GetTempFilePath();
    // A run that ended while it verified the file left it complete, without
    // its table: it only needs its move into place.
    if (PartialFileIsComplete(partialPath)) {
        JOB_LOG(3, "[INFO] multi, partial file is complete, md5 ok.");
        m_bPlacePending = true;
    }
    for (m_nAttempt = 0; m_nAttempt.load() < kMaxAttempts; ++m_nAttempt) {
        const int32_t attempt = m_nAttempt.load();
        if (attempt == 5 && !Cancelled()) {
            RunDnsStep(true);
            m_bRangeMode = true;
        }
        m_nResult = kResultSuccess;
        if (m_bPlacePending) {
            if (PlaceFile(partialPath, attempt)) return;
            if (EndFailedAttempt(partialPath, attempt)) break;
            continue;
        }
        m_bDiskFull = false;
        m_bWritesFailing = false;
        {
            std::lock_guard<std::mutex> guard(m_fileLock);
            m_nFailedWritesInARow = 0;
        }
        m_bAttemptAborted = false;
        m_bDiscardPartial = false;
        // Whether the server takes ranges is judged anew by each attempt's
        // replies: one that stopped taking them gets its file in one piece
        // from the next attempt on.
        m_bRangesServed = false;
        m_bSizeFromReply = false;
        if (m_bSizeChanged && !Cancelled()) LearnNewSize();
        int64_t tcpBase = TcpInBytes();
        int64_t ownBase = 0;
        ChooseThreadsAndBuffer();
        if (Cancelled()) {
            m_nResult = kResultCancelled;
            break;
        }
        if (!PrepareRanges(partialPath, m_llTotalSize.load())) {
            // A size that only one refused reply told, too large for any
            // partial file, is that reply's word against the server's: the
            // next attempt asks the server.
            if (m_bSizeFromReply && m_nResult.load() == kResultDiskSpace && !Cancelled()) {
                m_bSizeChanged = true;
                continue;
            }
            break;
        }
        JOB_LOG(3, "[INFO] multi, start retry=[%d], thread=[%d], buffer=[%d].", attempt, m_nConnections, m_nBufferSize);
        Notify(kNotifyAttemptStarted, &attempt);
        m_llAttemptStart = NowSeconds();
        m_lastDataAt = std::chrono::steady_clock::now();
        m_nextProbeAt = m_lastDataAt;
        m_nProbeFailures = 0;
        m_nLastFetchFailure = kResultSuccess;
        m_llLastOwnBytes = 0;

        bool goOn = true;
        while (goOn) {
            // Ended transfers beyond the three a scan handles are taken at
            // once, not one poll interval later each: 24 ranges that end
            // together would otherwise hold the attempt's end for 1.6 s. A
            // transfer that ends cuts the wait short.
            if (!m_bMoreEnded) WaitForPoll();
            ReportProgress();
            goOn = ScanTransfers(partialPath, &ownBase, &tcpBase);
        }
        // Every transfer has ended here; so must every table writer before
        // the handle goes.
        JoinCheckpointWriters();
        if (Cancelled()) m_nResult = kResultCancelled;
        // A full disk, or a file that takes no more bytes for another reason,
        // is what ended the attempt, whatever its transfers said.
        if (m_nResult.load() != kResultCancelled && WritesRefused()) {
            m_nResult = m_bDiskFull.load() ? kResultDiskSpace : kResultPartialFile;
        }

        m_llAttemptEnd = NowSeconds();
        const int64_t start = m_llAttemptStart.load();
        JOB_LOG(
            3,
            "[INFO] multi, finished, retry=[%d], downloaded=[%lld], speed=[%.0f B/s], tEnd(%lld)-tStart(%lld)=[%lld], "
            "thread=[%d], curl_multi=[%d].",
            attempt, LL(GetDownloadedSize(false)), GetAverageSpeed(), LL(m_llAttemptEnd), LL(start),
            LL(m_llAttemptEnd - start), m_nConnections, 0);
        ReportProgress();
        JoinCheckpointWriters();

        if (m_nResult.load() == kResultCancelled) {
            JOB_LOG(1, "[ERROR] multi, download failed! retry=[%d], status=[%d]", attempt, kResultCancelled);
            Notify(kNotifyAttemptEnded, nullptr, attempt, kResultCancelled);
            WriteCacheInfo();
            CloseTempFile();
            ReleaseTransfers();
            NotifyFinished(kResultCancelled);
            return;
        }

        // A pre-sized partial file always has the right size: what counts is
        // that every byte of it was received.
        if (m_nResult.load() == kResultSuccess && !AllBytesReceived()) {
            JOB_LOG(1, "[ERROR] multi, download incomplete! downloaded=[%lld], total=[%lld].",
                    LL(GetDownloadedSize(true)), LL(m_llTotalSize.load()));
            m_nResult = kResultReceiveFailed;
        }
        // A failed attempt leaves its table for the next one, unless what the
        // file holds cannot be trusted.
        if (m_nResult.load() != kResultSuccess && !m_bDiscardPartial) WriteCacheInfo();
        // From the cut of the table to the move into place the file stays
        // held: no other opener can write it, so the MD5 told is the one of
        // the bytes that are placed.
        if (m_nResult.load() == kResultSuccess) {
            if (CutCacheTable(partialPath) && CheckHeldSize() && CheckHeldMd5()) {
                m_bPlacePending = true;
                if (PlaceFile(partialPath, attempt)) return;
            } else {
                m_bDiscardPartial = true;
            }
        }
        if (EndFailedAttempt(partialPath, attempt)) break;
    }
    CloseTempFile();
    NotifyFinished(m_nResult.load());
}

bool CMultiDownloader::PlaceFile(const std::wstring& partialPath, int32_t attempt) {
    // The file goes into place through the handle that was hashed.
    bool placed = false;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (m_hPartial != sys::kNoFile) {
            if (sys::PathExists(m_wstrTargetPath)) sys::RemoveFile(m_wstrTargetPath);
            placed = sys::RenameOpenFile(m_hPartial, partialPath, m_wstrTargetPath);
        }
    }
    if (!placed) {
        const int error = sys::LastError();
        JOB_LOG(1, "[ERROR] multi, revert file name failed! error=[%d].", error);
        Notify(kNotifyPackageOperationFailed, nullptr, 2, error);
        m_nResult = kResultPartialFile;
        return false;
    }
    m_bPlacePending = false;
    CloseTempFile();
    JOB_LOG(3, "[INFO] multi, download success.");
    ReleaseTransfers();
    // The whole file is on disk: so the job's progress says, also once its
    // transfers are gone.
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        m_cachedRanges.clear();
        m_llFreedBytes = 0;
    }
    m_llCached = m_llTotalSize.load();
    m_nResult = kResultSuccess;
    sys::SetHiddenAttribute(m_wstrTargetPath, false);
    Notify(kNotifyAttemptEnded, nullptr, attempt, kResultSuccess);
    NotifyFinished(kResultSuccess);
    return true;
}

bool CMultiDownloader::EndFailedAttempt(const std::wstring& partialPath, int32_t attempt) {
    const int32_t result = m_nResult.load();
    JOB_LOG(1, "[ERROR] multi, download failed! retry=[%d], status=[%d]", attempt, result);
    Notify(kNotifyAttemptEnded, nullptr, attempt, result);
    // The partial file stays for the next attempt (with its table, or
    // verified and only to be moved into place), unless its bytes cannot be
    // trusted: then the next one begins afresh.
    if (!m_bPlacePending && m_bDiscardPartial) {
        JOB_LOG(2, "[WARN] multi, partial file deleted.");
        CloseTempFile();
        sys::RemoveFile(partialPath);
    }
    PauseFor(m_retryPause);
    ReleaseTransfers();
    if (!Cancelled()) return false;
    m_nResult = kResultCancelled;
    return true;
}

void CMultiDownloader::LearnNewSize() {
    m_bSizeChanged = false;
    // The reply that was refused told the new total; a server whose size
    // answers lag behind its files (a HEAD that still tells the old size)
    // would otherwise be refused on every attempt.
    int64_t size = m_llAnnouncedSize;
    m_llAnnouncedSize = 0;
    m_bSizeFromReply = size > 0;
    if (size <= 0) size = ProbeFileSize(m_strUrl, PickIp());
    if (size <= 0 || size == m_llTotalSize.load()) return;
    JOB_LOG(2, "[WARN] multi, file size changed on the server, [%lld] -> [%lld].", LL(m_llTotalSize.load()), LL(size));
    m_llTotalSize = size;
    Notify(kNotifyFileSize, &size);
}

bool CMultiDownloader::PartialFileIsComplete(const std::wstring& partialPath) {
    if (m_strServerMd5.size() <= 3 || GetLocalFileSize(partialPath) != m_llTotalSize.load()) return false;
    // Held from its check to its move into place.
    if (!OpenTempFile(partialPath)) return false;
    const bool complete = MatchMd5(HeldFileMd5(), false);
    m_nResult = kResultSuccess;  // a mismatch only means the file is to be fetched
    if (!complete) CloseTempFile();
    return complete;
}

bool CMultiDownloader::CutCacheTable(const std::wstring& partialPath) {
    for (int tries = 0; tries < 5; ++tries) {
        int error = 0;
        {
            std::lock_guard<std::mutex> guard(m_fileLock);
            if (m_hPartial == sys::kNoFile) return false;
            if (sys::SetFileLength(m_hPartial, m_llTotalSize.load(), false)) return true;
            error = sys::LastError();
        }
        JOB_LOG(1, "[ERROR] multi, remove cache info failed! err=[%d].", error);
        if (error != kErrorUserMappedFile) return false;
        LogFileLockers(partialPath);
        PauseFor(std::chrono::milliseconds(1000));
    }
    return false;
}

bool CMultiDownloader::RunDnsStep(bool refresh) {
    HostCache& cache = HostCache::Instance();
    const std::wstring url = Utf8ToWide(m_strUrl);
    bool held = cache.HasHost(url);
    if (held && refresh) {
        cache.Clear();
        int32_t previous = m_nResult.load();
        Notify(kNotifyDnsCacheCleared, &previous);
        held = false;
    }
    bool ok = true;
    if (!held) {
        ok = cache.InitHost(url, &m_bCancelled);
        if (ok) {
            // A refresh that finds no size keeps the one the job has.
            const int64_t size = cache.GetHostFileSize(url);
            if (size > 0 || !refresh) m_llTotalSize = std::max<int64_t>(0, size);
            std::string host, list;
            if (cache.GetHostIpText(url, &host, &list)) {
                const std::string text = host + ":" + list;
                Notify(kNotifyHostAddresses, &text);
            } else {
                JOB_LOG(1, "[ERROR] multi, get dns info failed! url=[%s].", m_strUrl.c_str());
            }
        }
    }
    if (ok) {
        std::vector<std::string> ips;
        cache.GetHostIps(HostOf(m_strUrl), &ips);
        ok = SetIpList(ips);
    }
    if (!ok && !Cancelled()) {
        JOB_LOG(1, "[ERROR] multi, get dns info failed!");
        int32_t code = 2;
        Notify(kNotifyPackageInfoFailed, &code);
    }
    return ok;
}

bool CMultiDownloader::ScanTransfers(const std::wstring& partialPath, int64_t* ownBase, int64_t* tcpBase) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t own = GetDownloadedSize(false);
    if (own > m_llLastOwnBytes) m_lastDataAt = now;
    m_llLastOwnBytes = own;
    // A probe that brings data ends the pauses: the next waiting range may
    // follow it at once.
    if (m_pProbe != nullptr && m_pProbe->GotData()) {
        m_pProbe = nullptr;
        m_nProbeFailures = 0;
        m_nextProbeAt = now;
    }

    std::vector<CEasyDownloader*> collected;
    m_bMoreEnded = false;
    for (const auto& transfer : m_transfers) {
        if (transfer->GotPartialReply()) m_bRangesServed = true;
        if (!transfer->IsRunOver()) continue;
        if (transfer->IsHandled()) continue;
        if (collected.size() >= 3) {
            m_bMoreEnded = true;
            continue;
        }
        transfer->SetHandled(true);
        collected.push_back(transfer.get());
    }
    for (CEasyDownloader* transfer : collected) {
        HandleEnded(transfer, partialPath, ownBase, tcpBase);
        ReleaseTransfer(transfer);
    }

    const bool refetch = m_bRangeMode && !WritesRefused() && !Cancelled() && !m_bAttemptAborted;
    if (!refetch) {
        m_waiting.clear();
    } else {
        StartRests(partialPath);
    }
    // Polling goes on while any transfer the job holds has not been dealt
    // with (also one started in this very scan, a probe among them), while
    // ranges wait, and while ended ones are left for the next scan.
    bool goOn = !m_transfers.empty() || !m_waiting.empty() || m_bMoreEnded;
    // No byte for too long, however many fetches were tried (a server that
    // is down, writes that keep failing): the attempt ends with what it has.
    if (goOn && !m_bAttemptAborted && !Cancelled() && now - m_lastDataAt >= m_timing.giveUpAfter) {
        JOB_LOG(
            1, "[ERROR] multi, no data for %lld ms, %d ranges waiting; attempt ended.",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastDataAt).count()),
            static_cast<int>(m_waiting.size()));
        // It ends with what the last failed fetch said (a re-fetch that was
        // just started has set the result back to 0).
        AbortAttempt(m_nLastFetchFailure != kResultSuccess ? m_nLastFetchFailure : m_nResult.load());
        goOn = GetHeldTransferCount() > 0;  // the cancelled transfers still end their runs
    }
    if (Cancelled()) m_nResult = kResultCancelled;
    return goOn;
}

bool CMultiDownloader::RepliesAwaited(const CEasyDownloader* ended) const {
    // A part that came since this scan began counts too: the scan noted only
    // the parts that had come before it. Whether a reply was judged is read
    // before whether it was a part (a reply sets the part first), so a 206
    // judged meanwhile is never missed.
    return std::any_of(m_transfers.begin(), m_transfers.end(), [ended](const std::unique_ptr<CEasyDownloader>& t) {
        if (t.get() == ended) return false;
        if (!t->IsRunOver() && !t->ReplyJudged()) return true;
        return t->GotPartialReply();
    });
}

void CMultiDownloader::HandleEnded(CEasyDownloader* transfer, const std::wstring& partialPath, int64_t* ownBase,
                                   int64_t* tcpBase) {
    const int32_t code = transfer->GetCurlCode();
    if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK && code != CURLE_WRITE_ERROR) {
        JOB_LOG(1, "[ERROR] multi, curl_error=[%d][%s].", code, curl_easy_strerror(static_cast<CURLcode>(code)));
        const int32_t failure = ResultOfCurlCode(code);
        if (failure != kResultSuccess) {
            m_nResult = failure;
            m_nLastFetchFailure = failure;
        }
        if (code == CURLE_RANGE_ERROR) m_bRangeMode = false;
    }
    if (transfer->GetHttpCode() == 416) {
        m_bRangeMode = false;
        m_nResult = kResultReceiveFailed;
    }
    std::string avoidIp;
    switch (transfer->GetReplyFault()) {
        case kReplyOtherSize:
            // The file changed on the server: nothing more of this attempt
            // belongs to the file the job has begun.
            if (!m_bAttemptAborted) {
                JOB_LOG(1, "[ERROR] multi, the file on the server is no longer [%lld] bytes; attempt ended.",
                        LL(m_llTotalSize.load()));
                m_bDiscardPartial = true;
                m_bSizeChanged = true;
                m_llAnnouncedSize = transfer->GetAnnouncedTotal();
                AbortAttempt(kResultPartialFile);
            }
            break;
        case kReplyNotTheRange:
            // The whole file for a part, from a server that has answered
            // this attempt with parts (or while the other first replies are
            // still to come): one node of a pool that ignores ranges. Only this
            // range failed; it is fetched again, on another address where
            // there is one.
            if (m_bRangeMode && transfer->GetHttpCode() == 200 && transfer->IsRanged() &&
                (m_bRangesServed || RepliesAwaited(transfer))) {
                JOB_LOG(2, "[WARN] multi, whole file for range(%lld~%lld) from ip=[%s]; range fetched again.",
                        LL(transfer->GetRangeStart()), LL(transfer->GetRangeEnd()), transfer->GetIp().c_str());
                avoidIp = transfer->GetIp();
                break;
            }
            // A reply that does not fit the range asked for (a whole file for
            // a part, or another part) means the server cannot be trusted
            // with ranges: the next attempt fetches the file in one piece.
            if (m_bRangeMode) {
                JOB_LOG(1, "[ERROR] multi, range reply refused, http=[%d]; ranges off.", transfer->GetHttpCode());
                m_bRangeMode = false;
                m_nResult = kResultReceiveFailed;
            }
            break;
        default:  // an error page is a failed range like any other
            break;
    }
    if (IsLanRedirect(transfer->GetEffectiveUrl())) m_bRangeMode = false;
    const bool replan = m_bRangeMode && !WritesRefused() && !Cancelled() && !m_bAttemptAborted;

    switch (transfer->GetStatus()) {
        case kEasyComplete:
            if (m_bRangeMode && !Cancelled() && !m_bAttemptAborted) {
                // The freed connection goes to a range that waits, else to
                // the upper half of a running one; the tuning may add one
                // or take it away.
                int32_t change = AdjustThreadCount(GetActiveTransferCount() + 1, ownBase, tcpBase);
                // While the server turns connections away (ranges wait for
                // one), a freed connection is given on, never doubled.
                if (!m_waiting.empty() || m_nProbeFailures > 0) change = std::min<int32_t>(change, 0);
                const int starts = change + 1;
                bool allStarted = true;
                for (int i = 0; i < starts && allStarted; ++i) {
                    allStarted = StartRestOnFreedConnection(partialPath, transfer->GetIp()) ||
                                 SplitRunningTransfer(partialPath, transfer->GetIp());
                }
                if (starts > 0 && allStarted) m_nResult = kResultSuccess;
            }
            break;
        case kEasyFailed:
            if (replan) QueueRest(transfer, false, avoidIp);
            break;
        case kEasyException:
            if (replan && transfer->GetRemaining() > 0) QueueRest(transfer, true);
            break;
        case kEasyCancelled:
            // The attempt's own abort keeps the result it gave.
            if (!m_bAttemptAborted || Cancelled()) m_nResult = kResultCancelled;
            break;
        default:
            JOB_LOG(1, "[ERROR] multi, status=[%d], curl_error=[%d].", transfer->GetStatus(), code);
            break;
    }
}

std::chrono::milliseconds CMultiDownloader::ProbePause(int32_t failures) const {
    // The first probe goes at once: one failed request among many that run
    // is most often just that.
    if (failures <= 0) return std::chrono::milliseconds(0);
    std::chrono::milliseconds pause = m_timing.firstWait;
    for (int32_t i = 1; i < failures && pause < m_timing.longestWait; ++i) pause *= 2;
    return std::min(pause, m_timing.longestWait);
}

void CMultiDownloader::QueueRest(const CEasyDownloader* transfer, bool exception, const std::string& avoidIp) {
    const int64_t start = transfer->GetRangeStart() + transfer->GetSaved();
    const int64_t end = transfer->GetRangeEnd();
    const auto before = m_failuresBefore.find(transfer);
    const int32_t earlier = before == m_failuresBefore.end() ? 0 : before->second;
    // A fetch that brought data says the range is served: its rest goes at
    // once. One that brought none waits, and counts.
    const int32_t failures = transfer->GotData() ? 0 : earlier + 1;
    if (transfer == m_pProbe) {
        m_pProbe = nullptr;
        if (failures > 0) {
            ++m_nProbeFailures;
            m_nextProbeAt = std::chrono::steady_clock::now() + ProbePause(m_nProbeFailures);
        }
    } else if (failures > 0 && m_pProbe == nullptr) {
        // No probe goes before the pause the failed ones have earned.
        m_nextProbeAt = std::max(m_nextProbeAt, std::chrono::steady_clock::now() + ProbePause(m_nProbeFailures));
    }
    if (start > end) return;
    if (exception) {
        JOB_LOG(3, "[INFO] multi, exception, redownload range(%lld~%lld).", LL(start), LL(end));
    } else {
        JOB_LOG(3, "[INFO] multi, failed, redownload range(%lld~%lld).", LL(start), LL(end));
    }
    if (failures > 0) {
        JOB_LOG(3, "[INFO] multi, range(%lld~%lld) waits, failures=[%d], http=[%d].", LL(start), LL(end), failures,
                transfer->GetHttpCode());
    }
    m_waiting.push_back({start, end, failures, avoidIp});
}

void CMultiDownloader::StartRests(const std::wstring& partialPath) {
    // Ranges that brought data before they failed go at once.
    for (size_t i = 0; i < m_waiting.size();) {
        if (m_waiting[i].failures == 0) {
            if (StartRest(i, partialPath, std::string()) == nullptr) return;
        } else {
            ++i;
        }
    }
    if (m_waiting.empty() || m_pProbe != nullptr || std::chrono::steady_clock::now() < m_nextProbeAt) return;
    // One probe: the waiting range that failed the fewest times.
    size_t best = 0;
    for (size_t i = 1; i < m_waiting.size(); ++i) {
        if (m_waiting[i].failures < m_waiting[best].failures) best = i;
    }
    m_pProbe = StartRest(best, partialPath, std::string());
    if (m_pProbe == nullptr) m_nextProbeAt = std::chrono::steady_clock::now() + ProbePause(m_nProbeFailures + 1);
}

bool CMultiDownloader::StartRestOnFreedConnection(const std::wstring& partialPath, const std::string& ip) {
    return !m_waiting.empty() && StartRest(0, partialPath, ip) != nullptr;
}

const CEasyDownloader* CMultiDownloader::StartRest(size_t index, const std::wstring& partialPath,
                                                   const std::string& ip) {
    const WaitingRange range = m_waiting[index];
    const std::string address =
        !range.avoidIp.empty() && (ip.empty() || ip == range.avoidIp) ? PickIpAvoiding(range.avoidIp) : ip;
    std::unique_ptr<CEasyDownloader> rest =
        MakeTransfer(range.start, range.end, BufferFromMemory(AvailableMemory()), partialPath, address);
    if (!rest) return nullptr;
    const CEasyDownloader* started = rest.get();
    m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(index));
    m_failuresBefore[started] = range.failures;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        AppendLocked(std::move(rest));
    }
    m_nResult = kResultSuccess;
    return started;
}

void CMultiDownloader::AbortAttempt(int32_t result) {
    m_bAttemptAborted = true;
    m_nResult = result;
    m_waiting.clear();
    std::lock_guard<std::mutex> guard(m_transferLock);
    for (const auto& transfer : m_transfers) transfer->Cancel();
}

bool CMultiDownloader::AllBytesReceived() const { return CoversWholeFile(OnDiskRanges(), m_llTotalSize.load()); }

void CMultiDownloader::ReleaseTransfer(const CEasyDownloader* transfer) {
    std::unique_ptr<CEasyDownloader> released;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        const auto it =
            std::find_if(m_transfers.begin(), m_transfers.end(),
                         [transfer](const std::unique_ptr<CEasyDownloader>& t) { return t.get() == transfer; });
        if (it == m_transfers.end()) return;
        // What it saved stays known as on disk, in the same hold of the lock
        // that takes it off the list, so no table misses those bytes.
        const int64_t saved = (*it)->GetSaved();
        if (saved > 0) {
            m_cachedRanges.push_back({(*it)->GetRangeStart(), (*it)->GetRangeStart() + saved - 1});
            m_cachedRanges = MergeRanges(std::move(m_cachedRanges));
        }
        m_llFreedBytes += saved;
        released = std::move(*it);
        m_transfers.erase(it);
    }
    m_failuresBefore.erase(transfer);
    if (m_pProbe == transfer) m_pProbe = nullptr;
    released.reset();  // joins its thread
}

void CMultiDownloader::ReleaseTransfers() {
    // Called once every transfer's run is over (the destructor's cancel has
    // waited for the download thread, which waits for them).
    std::vector<const CEasyDownloader*> held;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        for (const auto& transfer : m_transfers) held.push_back(transfer.get());
    }
    for (const CEasyDownloader* transfer : held) ReleaseTransfer(transfer);
}

size_t CMultiDownloader::GetHeldTransferCount() const {
    std::lock_guard<std::mutex> guard(m_transferLock);
    return m_transfers.size();
}

void CMultiDownloader::JoinCheckpointWriters() {
    for (std::thread& writer : m_checkpointWriters) {
        if (writer.joinable()) writer.join();
    }
    m_checkpointWriters.clear();
}

int64_t CMultiDownloader::ProbeFileSize(const std::string& url, const std::string& ip) {
    return GetFileSizeFromServer(url, ip, &m_bCancelled);
}

// ---------------------------------------------------------------------------
// The partial file

bool CMultiDownloader::CreateTempFile(const std::wstring& partialPath, int64_t size) {
    int32_t error = 0;
    const int32_t result = CreateFileWithSize(partialPath, &error, size);
    JOB_LOG(3, "[INFO] multi, create tmp file=[%s], ret=[%d][%d].", WideToUtf8(partialPath).c_str(), result, error);
    if (result == kCreateOk) {
        sys::SetHiddenAttribute(partialPath, true);
        return true;
    }
    if (result == kCreateNoSpace) {
        JOB_LOG(1, "[ERROR] multi, disk space not enough!");
        m_nResult = kResultDiskSpace;
        Notify(kNotifyPackageOperationFailed, nullptr, 3, error);
        return false;
    }
    JOB_LOG(1, "[ERROR] multi, create null file failed!");
    m_nResult = kResultPartialFile;
    Notify(kNotifyPackageOperationFailed, nullptr, 1, error);
    return false;
}

bool CMultiDownloader::OpenTempFile(const std::wstring& partialPath) {
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_hPartial != sys::kNoFile) sys::CloseFileHandle(m_hPartial);
    m_hPartial = sys::OpenFileHandle(partialPath, sys::FileOpen::kHoldExisting);
    return m_hPartial != sys::kNoFile;
}

bool CMultiDownloader::CloseTempFile() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_hPartial == sys::kNoFile) return false;
    sys::CloseFileHandle(m_hPartial);
    m_hPartial = sys::kNoFile;
    return true;
}

bool CMultiDownloader::WriteBytes(sys::FileHandle file, int64_t offset, const char* data, int64_t length, int* error) {
    if (sys::WriteAt(file, offset, data, length)) return true;
    *error = sys::LastError();
    return false;
}

bool CMultiDownloader::WriteAt(int64_t offset, int64_t length, const char* data, bool setEnd) {
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_hPartial == sys::kNoFile) return false;
    int error = 0;
    if (!WriteBytes(m_hPartial, offset, data, length, &error)) {
        JOB_LOG(1, "[ERROR] multi, write file data failed! write size=[%d], err=[%d].", static_cast<int>(length),
                error);
        if (sys::IsDiskFullError(error)) {
            m_bDiskFull = true;
        } else if (++m_nFailedWritesInARow >= kFailedWritesToGiveUp) {
            // Not one byte reached the file across these writes: it takes
            // none now, and what is fetched for it would only be fetched
            // again and again.
            JOB_LOG(1, "[ERROR] multi, %d writes in a row failed; no more fetching this attempt.",
                    m_nFailedWritesInARow);
            m_bWritesFailing = true;
        }
        return false;
    }
    m_nFailedWritesInARow = 0;
    if (setEnd && !sys::SetFileLength(m_hPartial, offset + length, false)) {
        JOB_LOG(1, "[ERROR] multi, write file data failed! set end, err=[%d].", sys::LastError());
    }
    return true;
}

int64_t CMultiDownloader::WriteData(int64_t offset, int64_t length, const char* data) {
    return WriteAt(offset, length, data, false) ? length : 0;
}

bool CMultiDownloader::CheckFileSize(const std::wstring& path, bool report) {
    return SizeIsTotal(GetLocalFileSize(path), report);
}

bool CMultiDownloader::CheckHeldSize() {
    int64_t size = -1;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (m_hPartial != sys::kNoFile) size = sys::FileLength(m_hPartial);
    }
    return SizeIsTotal(size, true);
}

bool CMultiDownloader::SizeIsTotal(int64_t size, bool report) {
    if (size == m_llTotalSize.load()) return true;
    if (report) {
        Notify(kNotifyPackageOperationFailed, nullptr, 4, sys::LastError());
        m_nResult = kResultPartialFile;
        JOB_LOG(1, "[ERROR] multi, check file size failed! local_size=[%lld], dst_size=[%lld]", LL(size),
                LL(m_llTotalSize.load()));
    }
    return false;
}

std::string CMultiDownloader::GetFileMd5(const std::wstring& path) { return ToUpper(Md5HexOfFile(path)); }

bool CMultiDownloader::CheckMd5(const std::wstring& path, bool report) {
    if (m_strServerMd5.size() < 3) return false;
    const std::string md5 = GetFileMd5(path);
    if (report) Notify(kNotifyFileMd5, &md5);
    return MatchMd5(md5, report);
}

std::string CMultiDownloader::HeldFileMd5() {
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_hPartial == sys::kNoFile) return std::string();
    const int64_t size = sys::FileLength(m_hPartial);
    if (size < 0) return std::string();
    Md5Hasher hasher;
    std::vector<char> piece(1024 * 1024);
    for (int64_t at = 0; at < size;) {
        const int64_t length = std::min<int64_t>(size - at, static_cast<int64_t>(piece.size()));
        if (!sys::ReadAt(m_hPartial, at, piece.data(), length)) return std::string();
        hasher.Update(piece.data(), static_cast<size_t>(length));
        at += length;
    }
    return ToUpper(hasher.HexDigest());
}

bool CMultiDownloader::CheckHeldMd5() {
    const std::string md5 = HeldFileMd5();
    // Told also without a list: the caller takes it as the file's digest.
    Notify(kNotifyFileMd5, &md5);
    if (m_strServerMd5.size() >= 3) return MatchMd5(md5, true);
    if (!md5.empty()) return true;
    JOB_LOG(1, "[ERROR] multi, read file for md5 failed! err=[%d].", sys::LastError());
    m_nResult = kResultPartialFile;
    return false;
}

bool CMultiDownloader::MatchMd5(const std::string& md5, bool report) {
    if (md5.empty() || m_strServerMd5.find(md5) == std::string::npos) {
        JOB_LOG(1, "[ERROR] multi, check md5 failed!");
        m_nResult = kResultMd5Mismatch;
        return false;
    }
    JOB_LOG(3, "[INFO] multi, check md5 ok.");
    if (report) Notify(kNotifyMd5Matched, nullptr);
    return true;
}

bool CMultiDownloader::WriteCacheInfo() {
    // Pending is everything not known to be on disk: the bytes an earlier
    // run left (outside the table it resumed from) and each transfer's saved
    // bytes, whatever its state. A range that never got a transfer (a cancel
    // while planning, a transfer that could not start) stays pending too.
    const int64_t total = m_llTotalSize.load();
    std::vector<int64_t> cuts;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        cuts = m_cuts;
    }
    // One pair per transfer: bytes that no transfer has saved yet (still in
    // their buffers at an early checkpoint) stay the ranges they were
    // planned as, so a resume runs them on as many connections.
    std::vector<ByteRange> pending = CutAt(Uncovered(OnDiskRanges(), total), std::move(cuts));
    if (pending.empty()) return false;
    const std::string table = EncodeCacheTable(pending);
    // The table claims the bytes outside its ranges as data: they go to the
    // disk first, so a power loss cannot leave a table over zeros. The
    // flush runs outside the file mutex (the transfers go on writing); the
    // handle stays open meanwhile, since the download thread closes it only
    // after the writers have ended.
    sys::FileHandle file = sys::kNoFile;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        file = m_hPartial;
    }
    if (file == sys::kNoFile) return false;
    if (!FlushData(file)) {
        JOB_LOG(1, "[ERROR] multi, write cache info failed! flush, err=[%d].", sys::LastError());
        return false;
    }
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_hPartial != file) return false;
    int error = 0;
    bool ok = WriteBytes(m_hPartial, total, table.data(), static_cast<int64_t>(table.size()), &error);
    if (ok && !sys::SetFileLength(m_hPartial, total + static_cast<int64_t>(table.size()), false)) ok = false;
    if (!ok) {
        JOB_LOG(1, "[ERROR] multi, write cache info failed! write count.");
        return false;
    }
    OnCacheTableWritten(pending);
    return true;
}

std::vector<ByteRange> CMultiDownloader::OnDiskRanges() const {
    std::lock_guard<std::mutex> guard(m_transferLock);
    std::vector<ByteRange> covered = m_cachedRanges;  // the earlier run's and the freed transfers'
    covered.reserve(covered.size() + m_transfers.size());
    for (const auto& transfer : m_transfers) {
        const int64_t saved = transfer->GetSaved();
        if (saved > 0) covered.push_back({transfer->GetRangeStart(), transfer->GetRangeStart() + saved - 1});
    }
    return covered;
}

bool CMultiDownloader::ReadCacheInfo(const std::wstring& partialPath, int64_t totalSize,
                                     std::map<int64_t, int64_t>* pending) {
    pending->clear();
    sys::FileHandle file = sys::OpenFileHandle(partialPath, sys::FileOpen::kReadShared);
    if (file == sys::kNoFile) return false;
    const bool ok = ReadCacheTable(file, totalSize, pending);
    sys::CloseFileHandle(file);
    return ok;
}

bool CMultiDownloader::ReadHeldCacheInfo(int64_t totalSize, std::map<int64_t, int64_t>* pending) {
    pending->clear();
    std::lock_guard<std::mutex> guard(m_fileLock);
    return m_hPartial != sys::kNoFile && ReadCacheTable(m_hPartial, totalSize, pending);
}

bool CMultiDownloader::ReadCacheTable(sys::FileHandle file, int64_t totalSize, std::map<int64_t, int64_t>* pending) {
    const int64_t size = sys::FileLength(file);
    bool ok = false;
    if (size > totalSize && size - totalSize >= 8) {
        std::string tail(static_cast<size_t>(std::min<int64_t>(size - totalSize, 16 * 1024 * 1024)), '\0');
        const int64_t from = size - static_cast<int64_t>(tail.size());
        ok = sys::ReadAt(file, from, &tail[0], static_cast<int64_t>(tail.size())) &&
             DecodeCacheTable(tail, size, totalSize, pending);
    }
    if (!ok) pending->clear();
    return ok;
}

bool CMultiDownloader::ResumeFromCache(const std::wstring& partialPath, int64_t totalSize) {
    std::map<int64_t, int64_t> pending;
    if (!ReadCacheInfo(partialPath, totalSize, &pending) || pending.empty()) return false;
    ResumeFrom(pending, partialPath, totalSize);
    return true;
}

int64_t CMultiDownloader::KeepOnDisk(const std::map<int64_t, int64_t>& pending, int64_t totalSize, bool countCached) {
    int64_t undownloaded = 0;
    int64_t next = 0;
    std::vector<ByteRange> cached;
    std::vector<int64_t> cuts;
    for (const auto& range : pending) {
        if (range.first > next) cached.push_back({next, range.first - 1});
        next = std::max(next, range.second + 1);
        undownloaded += range.second - range.first + 1;
        cuts.push_back(range.first);
        cuts.push_back(range.second + 1);
    }
    if (next < totalSize) cached.push_back({next, totalSize - 1});
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        m_cachedRanges = MergeRanges(cached);
        m_cuts.insert(m_cuts.end(), cuts.begin(), cuts.end());
    }
    m_llCached = countCached ? totalSize - undownloaded : 0;
    return undownloaded;
}

void CMultiDownloader::ResumeFrom(const std::map<int64_t, int64_t>& pending, const std::wstring& partialPath,
                                  int64_t totalSize) {
    JOB_LOG(3, "[INFO] multi, resume download.");
    const int64_t undownloaded = KeepOnDisk(pending, totalSize, true);
    // Pending ranges larger than a fresh attempt's are split until every
    // connection has one: a table of one range (a run that ended early)
    // resumes as fast as a fresh start.
    std::vector<ByteRange> ranges;
    for (const auto& range : pending) ranges.push_back({range.first, range.second});
    for (const ByteRange& range : SplitForConnections(std::move(ranges), totalSize, m_nConnections)) {
        AddTransfer(range.start, range.end, m_nBufferSize, partialPath, std::string());
    }
    JOB_LOG(3, "[INFO] multi, total=[%lld], cached=[%lld], undownloaded=[%lld].", LL(totalSize), LL(m_llCached.load()),
            LL(undownloaded));
}

void CMultiDownloader::ReportProgress() {
    const int64_t downloaded = GetDownloadedSize(true);
    if (downloaded != m_llLastReported) {
        m_llLastReported = downloaded;
        auto* info = new ProgressInfo;
        info->totalSize = m_llTotalSize.load();
        info->downloaded = downloaded;
        info->speed = static_cast<int32_t>(GetAverageSpeed());
        if (!Notify(kNotifyProgress, info)) delete info;
    }
    if (m_llLastCheckpoint > downloaded) m_llLastCheckpoint = 0;
    if (downloaded - m_llLastCheckpoint >= kCheckpointBytes) {
        // One table writer at a time. While the last one still waits for its
        // flush (a disk slower than the network), this checkpoint waits for
        // it; the download and the poll do not.
        if (m_bWriterBusy.load()) return;
        JoinCheckpointWriters();
        m_llLastCheckpoint = downloaded;
        m_bWriterBusy = true;
        try {
            m_checkpointWriters.emplace_back([this] {
                WriteCacheInfo();
                m_bWriterBusy = false;
            });
        } catch (const std::system_error&) {
            WriteCacheInfo();
            m_bWriterBusy = false;
        }
    }
}

int64_t CMultiDownloader::GetDownloadedSize(bool withCached) const {
    int64_t sum = 0;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        for (const auto& transfer : m_transfers) sum += transfer->GetReceived();
        sum += m_llFreedBytes.load();
    }
    return withCached ? sum + m_llCached.load() : sum;
}

double CMultiDownloader::GetAverageSpeed() const {
    const int64_t seconds = std::max<int64_t>(1, NowSeconds() - m_llAttemptStart.load());
    return static_cast<double>(GetDownloadedSize(false)) / static_cast<double>(seconds);
}

// ---------------------------------------------------------------------------
// Planning and tuning

void CMultiDownloader::ChooseThreadsAndBuffer() {
    const ConnectionPlan plan = ChooseConnections(AvailableMemory());
    m_nConnections = plan.connections;
    m_nBufferSize = plan.bufferSize;
    Notify(kNotifyDownloadSettings, nullptr, m_nConnections, m_nBufferSize);
}

bool CMultiDownloader::PrepareRanges(const std::wstring& partialPath, int64_t totalSize) {
    m_llCached = 0;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        m_cachedRanges.clear();
        m_cuts.clear();
        m_llFreedBytes = 0;
    }
    m_waiting.clear();
    m_failuresBefore.clear();
    m_pProbe = nullptr;
    // A partial file the job still holds from its last attempt is resumed
    // through that handle: between two attempts no other opener has written
    // it.
    std::map<int64_t, int64_t> pending;
    bool held = ReadHeldCacheInfo(totalSize, &pending) && !pending.empty();
    if (!held) {
        CloseTempFile();
        held = ReadCacheInfo(partialPath, totalSize, &pending) && !pending.empty() && OpenTempFile(partialPath);
        if (!held && !pending.empty()) {
            m_nResult = kResultPartialFile;
            return false;
        }
    }
    if (held) {
        if (m_bRangeMode) {
            ResumeFrom(pending, partialPath, totalSize);
            return true;
        }
        // Without range mode the pending ranges cannot be asked for: the
        // file comes in one piece over the kept partial file, whose table
        // goes on saying what is on disk, so an attempt with ranges again
        // resumes from it.
        KeepOnDisk(pending, totalSize, false);
        JOB_LOG(2, "[WARN] not support range download.");
        AddTransfer(0, -1, m_nBufferSize, partialPath, std::string());
        return true;
    }
    if (!CreateTempFile(partialPath, totalSize)) return false;
    if (!OpenTempFile(partialPath)) {
        m_nResult = kResultPartialFile;
        return false;
    }
    if (m_bRangeMode) {
        for (const ByteRange& range : PlanEqualRanges(totalSize, m_nConnections)) {
            // An empty range (a file smaller than the connections) has
            // nothing to fetch: asking for it would ask for the file's rest.
            if (range.start > range.end) continue;
            AddTransfer(range.start, range.end, m_nBufferSize, partialPath, std::string());
        }
    } else {
        JOB_LOG(2, "[WARN] not support range download.");
        AddTransfer(0, -1, m_nBufferSize, partialPath, std::string());
    }
    return true;
}

std::unique_ptr<CEasyDownloader> CMultiDownloader::MakeTransfer(int64_t start, int64_t end, int32_t bufferSize,
                                                                const std::wstring& partialPath, const std::string& ip,
                                                                bool notify) {
    if (bufferSize < kMinTransferBuffer) {
        JOB_LOG(1, "[ERROR] multi, free memory less 1M.");
        return nullptr;
    }
    if (Cancelled() || m_bAttemptAborted) return nullptr;
    std::unique_ptr<CEasyDownloader> transfer(new CEasyDownloader);
    const std::string address = ip.empty() ? PickIp() : ip;
    if (!transfer->Init(m_strUrl, start, end, address, partialPath)) return nullptr;
    const int64_t total = m_llTotalSize.load();
    transfer->SetTotalSize(total);
    transfer->SetBufferSize(bufferSize);
    transfer->SetWriter(this);
    transfer->SetOnRunOver([this](int32_t status) { TransferEnded(status); });
    if (notify) NotifyTransferStarted(transfer.get());
    transfer->SetHandled(false);
    if (!transfer->Start()) return nullptr;
    return transfer;
}

void CMultiDownloader::NotifyTransferStarted(const CEasyDownloader* transfer) {
    const std::string address = transfer->GetIp();
    Notify(kNotifyTransferIp, &address);
    const int64_t start = transfer->GetRangeStart(), end = transfer->GetRangeEndField();
    const int64_t bytes = end == -1 ? transfer->GetTotalSize() - start : std::max<int64_t>(0, end + 1 - start);
    Notify(kNotifyTransferStarted, &bytes);
}

void CMultiDownloader::AppendLocked(std::unique_ptr<CEasyDownloader> transfer) {
    // Cancel sets its flag before it walks the list under the lock: a
    // transfer appended after that walk is cancelled here.
    if (Cancelled()) transfer->Cancel();
    m_cuts.push_back(transfer->GetRangeStart());
    m_cuts.push_back(transfer->GetRangeEnd() + 1);
    m_transfers.push_back(std::move(transfer));
}

bool CMultiDownloader::AddTransfer(int64_t start, int64_t end, int32_t bufferSize, const std::wstring& partialPath,
                                   const std::string& ip) {
    std::unique_ptr<CEasyDownloader> transfer = MakeTransfer(start, end, bufferSize, partialPath, ip);
    if (!transfer) return false;
    std::lock_guard<std::mutex> guard(m_transferLock);
    AppendLocked(std::move(transfer));
    return true;
}

bool CMultiDownloader::SplitRunningTransfer(const std::wstring& partialPath, const std::string& ip) {
    // Search, add and shorten under one hold of the lock, so a cache table
    // never lists the upper half twice; the caller hears of the new
    // transfer after the lock is let go (its callback may ask the job).
    const CEasyDownloader* added = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        for (const auto& transfer : m_transfers) {
            if (transfer->GetStatus() != kEasyRunning) continue;
            ByteRange upper{0, 0};
            int64_t lowerEnd = 0;
            if (!PlanSplit(transfer->GetRangeStart(), transfer->GetRangeEnd(), transfer->GetReceived(), &upper,
                           &lowerEnd)) {
                continue;
            }
            std::unique_ptr<CEasyDownloader> half =
                MakeTransfer(upper.start, upper.end, BufferFromMemory(AvailableMemory()), partialPath, ip, false);
            if (!half) return false;
            added = half.get();
            CEasyDownloader* running = transfer.get();  // the append may move the list's elements
            AppendLocked(std::move(half));
            running->SetRangeEnd(lowerEnd);
            break;
        }
    }
    if (added == nullptr) return false;
    // The download thread alone releases transfers, so the pointer holds.
    NotifyTransferStarted(added);
    return true;
}

int32_t CMultiDownloader::AdjustThreadCount(int32_t count, int64_t* ownBase, int64_t* tcpBase) {
    const int64_t estimate = TcpInBytes();
    if (estimate == *tcpBase) return 0;
    const int64_t own = GetDownloadedSize(false);
    int32_t result = 0;
    if (own - *ownBase < estimate - *tcpBase) {
        const double share = static_cast<double>(own - *ownBase) / static_cast<double>(estimate - *tcpBase);
        JOB_LOG(3, "[INFO] thread_cnt=[%d], flow_rate=[%.02f].", std::min(count, kMaxConnections), share);
        result = TuningDecision(count, m_nConnections, share);
    }
    *tcpBase = estimate;
    *ownBase = own;
    return result;
}

int32_t CMultiDownloader::GetActiveTransferCount() const {
    std::lock_guard<std::mutex> guard(m_transferLock);
    int32_t count = 0;
    for (const auto& transfer : m_transfers) {
        const int32_t status = transfer->GetStatus();
        if (status == kEasyCreated || status == kEasyRunning || status == kEasyPaused) ++count;
    }
    return count;
}

bool CMultiDownloader::SetIpList(const std::vector<std::string>& ips) {
    std::lock_guard<std::mutex> guard(m_ipLock);
    m_ipCounts.clear();
    for (const std::string& ip : ips) m_ipCounts[ip] = 0;
    return !m_ipCounts.empty();
}

std::string CMultiDownloader::PickIp() { return PickIpAvoiding(std::string()); }

std::string CMultiDownloader::PickIpAvoiding(const std::string& avoid) {
    std::lock_guard<std::mutex> guard(m_ipLock);
    auto best = m_ipCounts.end();
    for (auto it = m_ipCounts.begin(); it != m_ipCounts.end(); ++it) {
        if (it->first == avoid && m_ipCounts.size() > 1) continue;
        if (best == m_ipCounts.end() || it->second < best->second) best = it;
    }
    if (best == m_ipCounts.end()) return "";
    ++best->second;
    return best->first;
}

std::map<std::string, int32_t> CMultiDownloader::GetIpCounts() const {
    std::lock_guard<std::mutex> guard(m_ipLock);
    return m_ipCounts;
}

FileJobFactory MultiDownloaderFactory() {
    return [] { return std::unique_ptr<IFileJob>(new CMultiDownloader); };
}

}  // namespace ns_ZEB
