// One byte range of a file job's URL, fetched over one libcurl easy handle on
// a thread of its own, optionally pinned to one server address, and written
// into the partial file through the job's IFileWriter (buffered).
//
// The job creates a transfer, calls Init, gives it the total size, buffer
// size and writer, and starts it; it then watches GetStatus and IsRunOver,
// may shorten the range while it runs (SetRangeEnd, when it splits), and may
// cancel it. A transfer ends by itself when its range is complete, when no
// data has come for more than 10 seconds (once data has come), on a libcurl
// error, on an HTTP status outside 2xx, or on a reply that does not match
// what was asked (see below).
//
// Nothing of a reply reaches the writer until the reply has been checked
// (JudgeReply): an HTTP status outside 2xx is an error page (the transfer
// fails; the job fetches the range again later); a ranged request (an end
// given, or a start above 0) takes only a 206 whose Content-Range starts at
// the range start (a part that runs past the end asked for is taken up to
// the range's end), and a 200 is taken only by the whole-file transfer
// (start 0, open end); a Content-Range
// total or a whole-file Content-Length that is not the job's total size is a
// file of another size (it changed on the server). Each of these fails the
// transfer (status 5) with nothing written; GetReplyFault says which, and
// GetHttpCode keeps the server's status (416 stays visible to the job).
//
// Counters: `received` is the number of the range's bytes taken, `saved`
// the number on disk; the next write goes to range start + saved. A failed
// write fails the transfer and sets received back to saved, so the bytes
// that did not reach the file count as not taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "downloader/downloader_types.h"
#include "foundation/http.h"

struct curl_slist;

namespace ns_ZEB {

enum EasyStatus : int32_t {
    kEasyCreated = -1,
    kEasyRunning = 1,
    kEasyPaused = 2,  // nothing pauses a transfer; Resume returns it to running
    kEasyCancelled = 3,
    kEasyComplete = 4,   // the whole range has been taken
    kEasyFailed = 5,     // libcurl error, HTTP error, refused reply, stall, write failure
    kEasyException = 6,  // the response ended before the range was complete
};

// What was wrong with a reply, if anything.
enum ReplyFault : int32_t {
    kReplyFits = 0,
    kReplyErrorStatus = 1,  // an HTTP status outside 2xx (an error page, with or without a body)
    kReplyNotTheRange = 2,  // a reply that does not fit the range asked for
    kReplyOtherSize = 3,    // the reply is for a file of another size than the job's
};

class CEasyDownloader {
public:
    static constexpr int32_t kDefaultBufferSize = 5 * 1024 * 1024;
    static constexpr int64_t kStallSeconds = 10;            // more than this without data ends a transfer
    static constexpr int32_t kMinBufferSize = 1024 * 1024;  // a buffer that cannot be had is tried smaller, to this

    // Makes a write buffer of `bytes`; null when there is no memory for it.
    using BufferAllocator = std::function<std::unique_ptr<char[]>(size_t bytes)>;

    CEasyDownloader();
    // Cancels, waits for the thread, releases the handle and the lists.
    ~CEasyDownloader();
    CEasyDownloader(const CEasyDownloader&) = delete;
    CEasyDownloader& operator=(const CEasyDownloader&) = delete;

    // The range is [start, end], end inclusive; end -1 is an open end (the
    // total size then tells where it ends). `ip` pins the URL's host to that
    // address; empty lets libcurl resolve it. False when no handle can be made
    // (or on a second call).
    bool Init(const std::string& url, int64_t start, int64_t end, const std::string& ip,
              const std::wstring& partialPath);
    // Only once, from status -1 after a successful Init: runs the transfer on
    // its own thread.
    bool Start();
    // From running or paused: status 3, noticed by the run within a second.
    bool Cancel();
    // From paused: running again (libcurl is told to continue by the run).
    bool Resume();

    // Set up by the job before Start.
    void SetTotalSize(int64_t totalSize) { m_llTotalSize = totalSize; }
    void SetBufferSize(int32_t bytes) { m_nBufferSize = bytes > 0 ? bytes : 0; }
    void SetWriter(IFileWriter* writer) { m_pWriter = writer; }
    // Called on the transfer's thread with its final status as the last
    // step of its run (the run is over then); the job wakes its poll with it.
    void SetOnRunOver(std::function<void(int32_t status)> onRunOver) { m_onRunOver = std::move(onRunOver); }
    // Where the write buffer comes from (tests); new (nothrow) by default.
    void SetBufferAllocator(BufferAllocator allocator) { m_allocate = std::move(allocator); }
    // Shortens (or sets) the last byte while the transfer runs; a received
    // count beyond the new range is cut to the range's length.
    void SetRangeEnd(int64_t end);
    // Kept for the job: whether it has dealt with the transfer's end.
    void SetHandled(bool handled) { m_bHandled = handled; }
    bool IsHandled() const { return m_bHandled; }

    int32_t GetStatus() const { return m_nStatus.load(); }
    // True once the run has ended and released its handle; the libcurl code,
    // the HTTP code and the effective URL are final then.
    bool IsRunOver() const { return m_bRunOver.load(std::memory_order_acquire); }
    int32_t GetCurlCode() const { return m_nCurlCode.load(); }
    int32_t GetHttpCode() const { return m_nHttpCode.load(); }
    // Why the reply was refused before a byte was taken; kReplyFits when it
    // was not (or no reply came).
    int32_t GetReplyFault() const { return m_nReplyFault.load(); }
    // The reply was judged (its status and headers checked); false while
    // none has come yet.
    bool ReplyJudged() const { return m_bReplyJudged.load(); }
    // The server answered this ranged request with a 206 that fits: it
    // takes ranges.
    bool GotPartialReply() const { return m_bPartialReply.load(); }
    // The total size a reply refused as kReplyOtherSize announced (its
    // Content-Range total, or a whole file's Content-Length); 0 otherwise.
    int64_t GetAnnouncedTotal() const { return m_llAnnouncedTotal.load(); }
    // Whether the request asks for a part of the file (an end given, or a
    // start above 0).
    bool IsRanged() const { return m_bRanged; }
    // Body bytes of an accepted reply have come and had a buffer to go to
    // (whether or not they could be written): the server serves the range.
    bool GotData() const { return m_bGotData.load(); }
    // The buffer the transfer writes through (smaller than asked for when
    // memory was short); 0 before the first data.
    int32_t GetBufferInUse() const { return m_nBufferInUse.load(); }
    // Average bytes per second at the last status change.
    double GetSpeed() const { return m_dSpeed.load(); }

    int64_t GetRangeStart() const { return m_llRangeStart; }
    // The range end as stored: -1 for an open end.
    int64_t GetRangeEndField() const { return m_llRangeEnd.load(); }
    // The last byte: the range end, or total size - 1 for an open end.
    int64_t GetRangeEnd() const;
    // Bytes still to take: GetRangeEnd + 1 - (start + received), at least 0.
    int64_t GetRemaining() const;
    int64_t GetReceived() const { return m_llReceived.load(); }
    int64_t GetSaved() const { return m_llSaved.load(); }
    int64_t GetTotalSize() const { return m_llTotalSize; }
    int32_t GetBufferSize() const { return m_nBufferSize; }

    // Seconds since 1970; the end time is set at each status change.
    int64_t GetStartTime() const { return m_llStartTime.load(); }
    int64_t GetEndTime() const { return m_llEndTime.load(); }
    int64_t GetLastActivity() const { return m_llLastActivity.load(); }

    std::string GetUrl() const { return m_strUrl; }
    std::string GetHost() const { return m_strHost; }
    std::string GetIp() const { return m_strIp; }
    std::wstring GetPartialPath() const { return m_wstrPartialPath; }
    // The final URL after redirects; empty when it is the URL itself.
    std::string GetEffectiveUrl() const;
    // The header line the request carries, e.g. "Range: bytes=100-199".
    std::string GetRangeHeader() const { return m_strRangeHeader; }

    // How a reply with this HTTP status, Content-Range value (empty when it
    // had none) and Content-Length (-1 when it had none) fits a request for
    // the bytes from `start` of a file of `totalSize` bytes (0: not known, no
    // size check); `ranged` says whether the request asked for a part of the
    // file at all. A part must begin at `start`; one that runs past the end
    // asked for fits (only the range is taken of it). A Content-Range total
    // of "*" tells no size.
    static ReplyFault JudgeReply(bool ranged, int64_t start, int64_t totalSize, int httpCode,
                                 const std::string& contentRange, int64_t contentLength);

private:
    struct Callbacks;  // libcurl's entry points (easy_downloader.cpp)
    friend struct Callbacks;

    void Run();
    size_t OnWrite(const char* data, size_t length);
    void OnHeader(const std::string& line);
    int OnProgress();
    // The checks of the reply, once, before its first byte is taken.
    bool CheckReply();
    // Writes `length` bytes at range start + saved; false when the writer is
    // missing or wrote less.
    bool WriteOut(const char* data, int64_t length);
    // The write buffer, as large as it can be had; false when not even the
    // smallest size can.
    bool MakeBuffer();
    // Writes out and frees the buffer; false when that write failed.
    bool FlushBuffer();
    void WriteFailed();
    void ChangeStatus(int32_t status);
    void LogResult();

    CURL* m_pHandle = nullptr;
    curl_slist* m_pResolveList = nullptr;
    curl_slist* m_pHeaderList = nullptr;
    HttpHopState m_hops;

    int64_t m_llRangeStart = 0;
    std::atomic<int64_t> m_llRangeEnd{-1};
    bool m_bRanged = false;
    std::atomic<int64_t> m_llReceived{0};
    std::atomic<int64_t> m_llSaved{0};
    std::atomic<int64_t> m_llLastActivity{0};

    std::string m_strUrl;
    std::string m_strHost;
    std::string m_strIp;
    std::wstring m_wstrPartialPath;
    std::string m_strRangeHeader;
    mutable std::mutex m_effectiveUrlLock;
    std::string m_strEffectiveUrl;

    std::atomic<int32_t> m_nStatus{kEasyCreated};
    std::unique_ptr<char[]> m_pBuffer;
    int64_t m_llBuffered = 0;
    std::atomic<int32_t> m_nBufferInUse{0};
    BufferAllocator m_allocate;
    std::function<void(int32_t status)> m_onRunOver;
    bool m_bWriteFailed = false;  // after a failed write nothing more is taken
    std::atomic<int64_t> m_llStartTime{0};
    std::atomic<int64_t> m_llEndTime{0};
    std::atomic<double> m_dSpeed{0};
    int64_t m_llTotalSize = 0;
    std::atomic<int32_t> m_nCurlCode{0};
    bool m_bHandled = false;
    std::thread m_thread;
    int32_t m_nBufferSize = kDefaultBufferSize;
    std::atomic<int32_t> m_nHttpCode{0};
    IFileWriter* m_pWriter = nullptr;
    std::atomic<bool> m_bRunOver{false};
    std::atomic<bool> m_bUnpause{false};

    // The reply as the header callback saw it (the last response's only).
    int m_nReplyCode = 0;
    std::string m_strReplyRange;
    int64_t m_llReplyLength = -1;  // the Content-Length, -1 without one
    bool m_bReplyChecked = false;
    int64_t m_llReplyLast = -1;  // the Content-Range's last byte, -1 without one
    std::atomic<int32_t> m_nReplyFault{kReplyFits};
    std::atomic<bool> m_bReplyJudged{false};
    std::atomic<bool> m_bPartialReply{false};
    std::atomic<int64_t> m_llAnnouncedTotal{0};
    std::atomic<bool> m_bGotData{false};
};

}  // namespace ns_ZEB
