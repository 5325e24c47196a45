#include "downloader/easy_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "downloader/url_parts.h"
#include "foundation/simple_log.h"

namespace ns_ZEB {

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

long long LL(int64_t value) { return static_cast<long long>(value); }

// Up to 18 decimal digits from text[*pos]; false when there are none.
bool ReadNumber(const std::string& text, size_t* pos, int64_t* value) {
    const size_t begin = *pos;
    int64_t result = 0;
    while (*pos < text.size() && isdigit(static_cast<unsigned char>(text[*pos])) && *pos - begin < 18) {
        result = result * 10 + (text[*pos] - '0');
        ++*pos;
    }
    if (*pos == begin || (*pos < text.size() && isdigit(static_cast<unsigned char>(text[*pos])))) return false;
    *value = result;
    return true;
}

// "bytes FIRST-LAST/TOTAL"; *total is -1 for a TOTAL of "*".
bool ParseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* total) {
    size_t pos = value.find_first_not_of(" \t");
    if (pos == std::string::npos || value.size() - pos < 5) return false;
    for (const char c : std::string("bytes")) {
        if (tolower(static_cast<unsigned char>(value[pos++])) != c) return false;
    }
    if (pos >= value.size() || (value[pos] != ' ' && value[pos] != '\t')) return false;
    pos = value.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || !ReadNumber(value, &pos, first)) return false;
    if (pos >= value.size() || value[pos++] != '-' || !ReadNumber(value, &pos, last)) return false;
    if (pos >= value.size() || value[pos++] != '/' || *last < *first) return false;
    if (pos < value.size() && value[pos] == '*') {
        *total = -1;
        ++pos;
    } else if (!ReadNumber(value, &pos, total)) {
        return false;
    }
    return value.find_first_not_of(" \t", pos) == std::string::npos;
}

std::string TrimLine(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

struct CEasyDownloader::Callbacks {
    static size_t Write(char* data, size_t size, size_t count, void* self) {
        return static_cast<CEasyDownloader*>(self)->OnWrite(data, size * count);
    }
    static size_t Header(char* data, size_t size, size_t count, void* self) {
        static_cast<CEasyDownloader*>(self)->OnHeader(std::string(data, size * count));
        return size * count;
    }
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<CEasyDownloader*>(self)->OnProgress();
    }
};

CEasyDownloader::CEasyDownloader() = default;

CEasyDownloader::~CEasyDownloader() {
    Cancel();
    if (m_thread.joinable()) m_thread.join();
    // A transfer that never ran still holds its handle.
    if (m_pHandle != nullptr) curl_easy_cleanup(m_pHandle);
    curl_slist_free_all(m_pResolveList);
    curl_slist_free_all(m_pHeaderList);
}

bool CEasyDownloader::Init(const std::string& url, int64_t start, int64_t end, const std::string& ip,
                           const std::wstring& partialPath) {
    if (m_pHandle != nullptr || m_nStatus.load() != kEasyCreated) return false;
    m_strUrl = url;
    m_llRangeStart = start;
    m_llRangeEnd = end;
    m_strIp = ip;
    m_wstrPartialPath = partialPath;
    const size_t sep = url.find("://");
    if (sep != std::string::npos) {
        const size_t slash = url.find('/', sep + 3);
        m_strHost = url.substr(sep + 3, slash == std::string::npos ? std::string::npos : slash - sep - 3);
    }
    CurlGlobalInit();
    m_pHandle = curl_easy_init();
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] easy=[%p], init, host=[%s], range(%lld~%lld)", static_cast<void*>(this),
                          m_strIp.c_str(), LL(start), LL(end));
    }
    if (m_pHandle == nullptr) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] easy=[%p], init failed!", static_cast<void*>(this));
        return false;
    }

    // The end is named only when it is above 0 and not below the start; the
    // range [0, 0] and an empty range therefore ask for the rest of the file.
    m_strRangeHeader = "Range: bytes=" + std::to_string(start) + "-";
    if (end > 0 && end >= start) m_strRangeHeader += std::to_string(end);
    m_bRanged = end >= 0 || start > 0;
    m_pHeaderList = curl_slist_append(nullptr, m_strRangeHeader.c_str());
    UrlParts parts;
    if (SplitUrl(url, &parts)) {
        for (const std::string& pin : ResolvePins(parts, ip)) {
            curl_slist* grown = curl_slist_append(m_pResolveList, pin.c_str());
            if (grown == nullptr) break;
            m_pResolveList = grown;
        }
    }

    CURL* h = m_pHandle;
    curl_easy_setopt(h, CURLOPT_URL, m_strUrl.c_str());
    if (url.find("http://") != std::string::npos) {
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_pHeaderList);
    curl_easy_setopt(h, CURLOPT_RESOLVE, m_pResolveList);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TCP_FASTOPEN, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    // Larger reads: fewer system calls and write callbacks per byte.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Callbacks::Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_PRIVATE, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Callbacks::Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // The status line and Content-Range of each response, for the check
    // before the first byte is taken.
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Callbacks::Header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // Protocols, redirect limit, certificate checks and the CA bundle.
    ApplyTransportRules(h, &m_hops);
    return true;
}

bool CEasyDownloader::Start() {
    if (m_pHandle == nullptr) return false;
    int32_t expected = kEasyCreated;
    if (!m_nStatus.compare_exchange_strong(expected, kEasyRunning)) return false;
    m_llStartTime = Now();
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread: the transfer never ran and its owner discards it.
        m_nStatus = kEasyCreated;
        return false;
    }
    return true;
}

bool CEasyDownloader::Cancel() {
    int32_t current = m_nStatus.load();
    while (current == kEasyRunning || current == kEasyPaused) {
        m_llLastActivity = Now();
        if (m_nStatus.compare_exchange_weak(current, kEasyCancelled)) return true;
    }
    return false;
}

bool CEasyDownloader::Resume() {
    int32_t expected = kEasyPaused;
    if (!m_nStatus.compare_exchange_strong(expected, kEasyRunning)) return false;
    m_llLastActivity = Now();
    m_bUnpause = true;  // the run's next progress call tells libcurl
    return true;
}

void CEasyDownloader::SetRangeEnd(int64_t end) {
    m_llRangeEnd = end;
    const int64_t length = std::max<int64_t>(0, GetRangeEnd() + 1 - m_llRangeStart);
    int64_t received = m_llReceived.load();
    while (received > length && !m_llReceived.compare_exchange_weak(received, length)) {
    }
}

int64_t CEasyDownloader::GetRangeEnd() const {
    const int64_t end = m_llRangeEnd.load();
    return end == -1 ? m_llTotalSize - 1 : end;
}

int64_t CEasyDownloader::GetRemaining() const {
    return std::max<int64_t>(0, GetRangeEnd() + 1 - (m_llRangeStart + m_llReceived.load()));
}

std::string CEasyDownloader::GetEffectiveUrl() const {
    std::lock_guard<std::mutex> guard(m_effectiveUrlLock);
    return m_strEffectiveUrl;
}

ReplyFault CEasyDownloader::JudgeReply(bool ranged, int64_t start, int64_t totalSize, int httpCode,
                                       const std::string& contentRange, int64_t contentLength) {
    if (httpCode < 200 || httpCode > 299) return kReplyErrorStatus;
    if (httpCode == 200) {
        if (ranged) return kReplyNotTheRange;
        return totalSize > 0 && contentLength >= 0 && contentLength != totalSize ? kReplyOtherSize : kReplyFits;
    }
    if (httpCode != 206) return kReplyNotTheRange;
    int64_t first = 0, last = 0, total = -1;
    if (!ParseContentRange(contentRange, &first, &last, &total)) return kReplyNotTheRange;
    // A part of another file is refused as such, wherever it starts.
    if (totalSize > 0 && total >= 0 && total != totalSize) return kReplyOtherSize;
    // A part that runs past the end asked for fits: the transfer takes its
    // range of it and is complete at the range's last byte.
    if (first != start) return kReplyNotTheRange;
    return kReplyFits;
}

void CEasyDownloader::Run() {
    const CURLcode code = curl_easy_perform(m_pHandle);
    m_nCurlCode = static_cast<int32_t>(code);
    if (code != CURLE_OK && m_nStatus.load() == kEasyRunning) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(1, "[ERROR] easy=[%p], curl_easy_perform failed! err=[%d][%s].", static_cast<void*>(this),
                              static_cast<int>(code), curl_easy_strerror(code));
        }
        ChangeStatus(kEasyFailed);
    }
    long httpCode = 0;
    curl_easy_getinfo(m_pHandle, CURLINFO_RESPONSE_CODE, &httpCode);
    m_nHttpCode = static_cast<int32_t>(httpCode);
    if (m_nStatus.load() == kEasyRunning && httpCode != 0 && (httpCode < 200 || httpCode > 299)) {
        // An error page without a body (the write callback never saw it).
        m_nReplyFault = kReplyErrorStatus;
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] easy=[%p], http code=[%d].", static_cast<void*>(this),
                              static_cast<int>(httpCode));
        }
        ChangeStatus(kEasyFailed);
    }
    // A reply without a body was never checked by the write callback.
    if (m_nStatus.load() == kEasyRunning && !m_bReplyChecked && !CheckReply()) ChangeStatus(kEasyFailed);
    if (m_nStatus.load() == kEasyRunning) ChangeStatus(kEasyException);
    FlushBuffer();
    LogResult();
    curl_easy_cleanup(m_pHandle);
    m_pHandle = nullptr;
    curl_slist_free_all(m_pResolveList);
    m_pResolveList = nullptr;
    curl_slist_free_all(m_pHeaderList);
    m_pHeaderList = nullptr;
    m_pWriter = nullptr;
    m_bRunOver.store(true, std::memory_order_release);
    // The owner frees the object only after joining this thread.
    if (m_onRunOver) m_onRunOver(m_nStatus.load());
}

void CEasyDownloader::OnHeader(const std::string& line) {
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a redirect or an interim reply): forget the
        // last one's.
        const size_t space = line.find(' ');
        m_nReplyCode = space == std::string::npos ? 0 : atoi(line.c_str() + space + 1);
        m_strReplyRange.clear();
        m_llReplyLength = -1;
        m_bReplyChecked = false;
        m_llReplyLast = -1;
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = TrimLine(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return tolower(c); });
    if (name == "content-range") m_strReplyRange = TrimLine(line.substr(colon + 1));
    if (name == "content-length") {
        const std::string value = TrimLine(line.substr(colon + 1));
        size_t pos = 0;
        int64_t length = 0;
        m_llReplyLength = ReadNumber(value, &pos, &length) && pos == value.size() ? length : -1;
    }
}

bool CEasyDownloader::CheckReply() {
    m_bReplyChecked = true;
    const ReplyFault fault =
        JudgeReply(m_bRanged, m_llRangeStart, m_llTotalSize, m_nReplyCode, m_strReplyRange, m_llReplyLength);
    int64_t first = 0, last = -1, total = -1;
    const bool parsed = m_nReplyCode == 206 && ParseContentRange(m_strReplyRange, &first, &last, &total);
    if (fault == kReplyFits) {
        if (parsed) {
            m_llReplyLast = last;
            m_bPartialReply = true;
        }
        m_bReplyJudged = true;
        return true;
    }
    // A total the part itself runs past holds nothing together: none is
    // announced, and the job asks the server.
    if (fault == kReplyOtherSize) m_llAnnouncedTotal = parsed ? (total > last ? total : 0) : m_llReplyLength;
    m_nReplyFault = fault;
    m_bReplyJudged = true;
    if (!g_pSimpleLog) return false;
    if (fault == kReplyErrorStatus) {
        g_pSimpleLog->Log(2, "[WARN] easy=[%p], http code=[%d].", static_cast<void*>(this), m_nReplyCode);
    } else if (fault == kReplyOtherSize) {
        g_pSimpleLog->Log(1,
                          "[ERROR] easy=[%p], reply for another file! http code=[%d], content-range=[%s], "
                          "content-length=[%lld], size=[%lld].",
                          static_cast<void*>(this), m_nReplyCode, m_strReplyRange.c_str(), LL(m_llReplyLength),
                          LL(m_llTotalSize));
    } else {
        g_pSimpleLog->Log(1, "[ERROR] easy=[%p], reply refused! http code=[%d], content-range=[%s], asked=[%s].",
                          static_cast<void*>(this), m_nReplyCode, m_strReplyRange.c_str(), m_strRangeHeader.c_str());
    }
    return false;
}

bool CEasyDownloader::MakeBuffer() {
    // Each size that cannot be had is halved, down to the smallest one; a
    // buffer asked for below that is tried as it is.
    const int32_t smallest = std::min(std::max<int32_t>(m_nBufferSize, 1), kMinBufferSize);
    for (int32_t size = std::max<int32_t>(m_nBufferSize, 1);; size = std::max(size / 2, smallest)) {
        m_pBuffer = m_allocate ? m_allocate(static_cast<size_t>(size))
                               : std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(size)]);
        if (m_pBuffer) {
            if (size != m_nBufferSize && g_pSimpleLog) {
                g_pSimpleLog->Log(2, "[WARN] easy=[%p], buffer of %d bytes instead of %d.", static_cast<void*>(this),
                                  size, m_nBufferSize);
            }
            m_nBufferInUse = size;
            return true;
        }
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(1, "[ERROR] easy=[%p], new buf failed! size=[%d].", static_cast<void*>(this), size);
        }
        if (size == smallest) return false;
    }
}

size_t CEasyDownloader::OnWrite(const char* data, size_t length) {
    if (m_nReplyFault.load() != kReplyFits || m_bWriteFailed) return 0;
    if (!m_bReplyChecked && !CheckReply()) return 0;
    if (!m_pBuffer) {
        // Not cleared: only the bytes taken are ever written out. Without
        // one, taking nothing ends the transfer and the job fetches the rest
        // again (later, as for a fetch that brought nothing: memory may be
        // had again then); claiming the bytes would lose them.
        if (!MakeBuffer()) return 0;
        m_llBuffered = 0;
    }
    if (length > 0) m_bGotData = true;
    m_llLastActivity = Now();
    int64_t n = std::min<int64_t>(static_cast<int64_t>(length), GetRemaining());
    if (m_llReplyLast >= 0) {
        // Never more than the reply says it carries.
        n = std::min<int64_t>(n, std::max<int64_t>(0, m_llReplyLast + 1 - (m_llRangeStart + m_llReceived.load())));
    }
    if (n <= 0) {
        // A range the job shortened is full: the rest of the reply belongs
        // to the transfer that took it over.
        if (GetRemaining() == 0) ChangeStatus(kEasyComplete);
        return 0;
    }
    const int64_t capacity = m_nBufferInUse.load();
    if (m_llBuffered + n < capacity) {
        memcpy(m_pBuffer.get() + m_llBuffered, data, static_cast<size_t>(n));
        m_llBuffered += n;
    } else {
        if (!WriteOut(m_pBuffer.get(), m_llBuffered)) {
            WriteFailed();
            return 0;
        }
        m_llBuffered = 0;
        if (n < capacity) {
            memcpy(m_pBuffer.get(), data, static_cast<size_t>(n));
            m_llBuffered = n;
        } else if (!WriteOut(data, n)) {
            WriteFailed();
            return 0;
        }
    }
    // The job may have shortened the range meanwhile: never count beyond it.
    int64_t received = m_llReceived.load();
    for (;;) {
        const int64_t rangeLength = std::max<int64_t>(0, GetRangeEnd() + 1 - m_llRangeStart);
        const int64_t grown = std::min<int64_t>(received + n, std::max<int64_t>(received, rangeLength));
        if (m_llReceived.compare_exchange_weak(received, grown)) break;
    }
    // The range's last byte is taken: complete now, whether or not libcurl
    // goes on to end the reply by itself or with a write error.
    if (GetRemaining() == 0) ChangeStatus(kEasyComplete);
    return static_cast<size_t>(n);
}

bool CEasyDownloader::WriteOut(const char* data, int64_t length) {
    const int64_t offset = m_llRangeStart + m_llSaved.load();
    // Bytes beyond a range the job has shortened belong to the transfer that
    // took the rest over; they are not written here.
    length = std::min<int64_t>(length, GetRangeEnd() + 1 - offset);
    if (length <= 0) return true;
    const int64_t written = m_pWriter != nullptr ? m_pWriter->WriteData(offset, length, data) : 0;
    if (written > 0) m_llSaved += std::min(written, length);
    if (written == length) return true;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] easy=[%p], write failed! offset=[%lld], length=[%lld], written=[%lld].",
                          static_cast<void*>(this), LL(offset), LL(length), LL(written));
    }
    return false;
}

void CEasyDownloader::WriteFailed() {
    // What did not reach the file counts as not taken, and nothing more is
    // written: a later write would land at range start + saved, short of
    // where its bytes belong.
    m_llBuffered = 0;
    m_llReceived = m_llSaved.load();
    m_bWriteFailed = true;
}

bool CEasyDownloader::FlushBuffer() {
    bool ok = true;
    if (m_pBuffer) {
        ok = WriteOut(m_pBuffer.get(), m_llBuffered);
        if (!ok) WriteFailed();
        m_llBuffered = 0;
        m_pBuffer.reset();
    }
    return ok && !m_bWriteFailed;
}

int CEasyDownloader::OnProgress() {
    if (m_bUnpause.exchange(false)) curl_easy_pause(m_pHandle, CURLPAUSE_CONT);
    switch (m_nStatus.load()) {
        case kEasyCancelled:
            ChangeStatus(kEasyCancelled);
            return 1;
        case kEasyComplete:  // the write that took the last byte said so
            return 2;
        case kEasyRunning: {
            if (m_llRangeStart + m_llReceived.load() > GetRangeEnd()) {
                ChangeStatus(kEasyComplete);
                return 2;
            }
            const int64_t last = m_llLastActivity.load();
            if (last != 0 && Now() - last > kStallSeconds) {
                ChangeStatus(kEasyFailed);
                return 3;
            }
            return 0;
        }
        default:
            return 0;
    }
}

void CEasyDownloader::ChangeStatus(int32_t status) {
    // A range whose last bytes did not reach the file is not complete.
    if (!FlushBuffer() && status == kEasyComplete) status = kEasyFailed;
    int32_t current = m_nStatus.load();
    do {
        if (current == status) return;
        // The first final status stays (a cancel may come from another thread).
        if (current != kEasyRunning && current != kEasyPaused) return;
    } while (!m_nStatus.compare_exchange_weak(current, status));
    m_llEndTime = Now();
    if (m_pHandle != nullptr) {
        curl_off_t speed = 0;
        curl_easy_getinfo(m_pHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        m_dSpeed = static_cast<double>(speed);
    }
    if (!g_pSimpleLog) return;
    const void* self = this;
    const long long start = LL(m_llRangeStart), end = LL(m_llRangeEnd.load()), received = LL(m_llReceived.load());
    const long long remaining = LL(GetRemaining()), saved = LL(m_llSaved.load());
    const double speed = m_dSpeed.load();
    switch (status) {
        case kEasyComplete:
            g_pSimpleLog->Log(3,
                              "[INFO] easy=[%p], success. range(%lld~%lld), downloaded=[%lld], undownloaded=[%lld], "
                              "saved=[%lld], speed=[%.0f B/s].",
                              self, start, end, received, remaining, saved, speed);
            break;
        case kEasyFailed:
            g_pSimpleLog->Log(1,
                              "[ERROR] easy=[%p], failed! range(%lld~%lld), downloaded=[%lld], undownloaded=[%lld], "
                              "saved=[%lld], speed=[%.0f B/s].",
                              self, start, end, received, remaining, saved, speed);
            break;
        case kEasyException:
            g_pSimpleLog->Log(2,
                              "[WARN] easy=[%p], exception! range(%lld~%lld), downloaded=[%lld], undownloaded=[%lld], "
                              "saved=[%lld], speed=[%.0f B/s].",
                              self, start, end, received, remaining, saved, speed);
            break;
        default:
            break;
    }
}

void CEasyDownloader::LogResult() {
    const long long end = LL(m_llEndTime.load()), start = LL(m_llStartTime.load());
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3,
                          "[INFO] easy=[%p], status=[%d], ip=[%s], tEnd(%lld)-tStart(%lld)=[%lld], range(%lld~%lld), "
                          "downloaded=[%lld], undownloaded=[%lld], saved=[%lld].",
                          static_cast<void*>(this), m_nStatus.load(), m_strIp.c_str(), end, start, end - start,
                          LL(m_llRangeStart), LL(m_llRangeEnd.load()), LL(m_llReceived.load()), LL(GetRemaining()),
                          LL(m_llSaved.load()));
    }
    if (m_pHandle == nullptr) return;
    long verify = 0;
    if (curl_easy_getinfo(m_pHandle, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != 0 && g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] easy=[%p], ssl verify result=[%d].", static_cast<void*>(this),
                          static_cast<int>(verify));
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(m_pHandle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
        m_strUrl != effective) {
        if (g_pSimpleLog)
            g_pSimpleLog->Log(3, "[INFO] easy=[%p], effective url=[%s].", static_cast<void*>(this), effective);
        std::lock_guard<std::mutex> guard(m_effectiveUrlLock);
        m_strEffectiveUrl = effective;
    }
}

}  // namespace ns_ZEB
