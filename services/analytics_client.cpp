#include "services/analytics_client.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/utf_codec.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text.h"
#endif

namespace {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t UnixNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

nlohmann::json ToJson(const AnalyticsValue& value) {
    if (value.kind == AnalyticsValue::kText) return value.text;
    return value.number;
}

std::string Dump(const nlohmann::json& json) {
    // Every text is checked for UTF-8 before it gets here; replace keeps dump
    // from throwing should one slip through.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The staging file, opened for reading and writing with no other opener
// (another thread or process) at the same time. Waits a short while for the
// file to be free.
class ExclusiveFile {
public:
    explicit ExclusiveFile(const std::wstring& path) {
        for (int attempt = 0; attempt < kAttempts && !IsOpen(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
            TryOpen(path);
        }
    }
    ~ExclusiveFile() {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
#else
        if (m_fd >= 0) close(m_fd);  // also releases the lock
#endif
    }
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // The bytes ReadTail reads of a file of `length`: all, or the last
    // `limit` and the one before them.
    static size_t TailBytes(uint64_t length, size_t limit) {
        return static_cast<size_t>(length > limit ? limit + 1 : length);
    }

#ifdef _WIN32
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
#else
    bool IsOpen() const { return m_fd >= 0; }
#endif

    // The file's last `limit` bytes at most; when the file is longer, the
    // line cut at the front is left out (the byte before them is read too:
    // a line break there means no line was cut).
    bool ReadTail(size_t limit, std::string* out) {
        out->clear();
        char buffer[16384];
#ifdef _WIN32
        LARGE_INTEGER size;
        if (!GetFileSizeEx(m_handle, &size)) return false;
        const uint64_t length = static_cast<uint64_t>(size.QuadPart);
        const size_t take = TailBytes(length, limit);
        LARGE_INTEGER from;
        from.QuadPart = static_cast<LONGLONG>(length - take);
        if (!SetFilePointerEx(m_handle, from, nullptr, FILE_BEGIN)) return false;
        while (out->size() < take) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min(sizeof(buffer), take - out->size()));
            if (!ReadFile(m_handle, buffer, want, &got, nullptr)) return false;
            if (got == 0) break;
            out->append(buffer, got);
        }
#else
        struct stat info;
        if (fstat(m_fd, &info) != 0) return false;
        const uint64_t length = static_cast<uint64_t>(info.st_size);
        const size_t take = TailBytes(length, limit);
        const off_t from = static_cast<off_t>(length - take);
        if (lseek(m_fd, from, SEEK_SET) != from) return false;
        while (out->size() < take) {
            const ssize_t got = read(m_fd, buffer, std::min(sizeof(buffer), take - out->size()));
            if (got < 0) return false;
            if (got == 0) break;
            out->append(buffer, static_cast<size_t>(got));
        }
#endif
        if (length > limit) {
            const size_t cut = out->find('\n');
            out->erase(0, cut == std::string::npos ? out->size() : cut + 1);
        }
        return true;
    }

    bool Replace(const std::string& content) {
#ifdef _WIN32
        if (SetFilePointer(m_handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
        if (!SetEndOfFile(m_handle)) return false;
        size_t done = 0;
        while (done < content.size()) {
            DWORD wrote = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
            if (!WriteFile(m_handle, content.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
            done += wrote;
        }
        return true;
#else
        if (ftruncate(m_fd, 0) != 0 || lseek(m_fd, 0, SEEK_SET) != 0) return false;
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t wrote = write(m_fd, content.data() + done, content.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<size_t>(wrote);
        }
        return true;
#endif
    }

private:
    static constexpr int kAttempts = 100;
    static constexpr int kRetryMs = 10;

    void TryOpen(const std::wstring& path) {
#ifdef _WIN32
        m_handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        std::wstring posix = path;
        for (wchar_t& c : posix) {
            if (c == L'\\') c = L'/';
        }
        const int fd = open(WideToUtf8(posix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return;
        }
        m_fd = fd;
#endif
    }

#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

// The lines of a staging file that hold records: JSON objects (a line that
// only looks like one is not taken).
std::vector<std::string> RecordLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.size() >= 2 && line.front() == '{' && line.back() == '}') {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.is_object()) lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool AnalyticsClient::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 100) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0]) && name[0] != '_' && name[0] != '$') return false;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
    }
    return true;
}

bool AnalyticsClient::IsAcceptedText(const std::string& text) {
    std::wstring ignored;
    return text.size() <= kMaxTextBytes && codec::DecodeUtf8Strict(text, &ignored);
}

bool AnalyticsClient::Init(const std::wstring& stagingFile, const std::vector<std::string>& serverUrls,
                           const std::string& distinctId) {
    if (distinctId.empty() || distinctId.size() > kMaxDistinctIdBytes) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_stagingFile = stagingFile;
    m_servers = serverUrls;
    m_distinctId = distinctId;
    m_super["$lib"] = AnalyticsValue::Text(kLibName);
    m_super["$lib_version"] = AnalyticsValue::Text(kLibVersion);
    m_inited = true;
    return true;
}

bool AnalyticsClient::Inited() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inited;
}

bool AnalyticsClient::RegisterSuperProperty(const std::string& name, const AnalyticsValue& value) {
    if (!IsValidName(name) || (value.kind == AnalyticsValue::kText && !IsAcceptedText(value.text))) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_inited) return false;
    m_super[name] = value;
    return true;
}

bool AnalyticsClient::Track(const std::string& event, const AnalyticsProperties& properties) {
    if (!IsValidName(event)) return false;
    for (const auto& entry : properties) {
        if (!IsValidName(entry.first)) return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_inited) return false;
    nlohmann::json props = nlohmann::json::object();
    for (const auto& entry : m_super) props[entry.first] = ToJson(entry.second);
    for (const auto& entry : properties) {
        if (entry.second.kind == AnalyticsValue::kText && !IsAcceptedText(entry.second.text)) {
            if (m_log && g_pSimpleLog) {
                g_pSimpleLog->Log(2, "[WARN] sensors, property [%s] of event [%s] left out.", entry.first.c_str(),
                                  event.c_str());
            }
            continue;
        }
        props[entry.first] = ToJson(entry.second);
    }
    nlohmann::json record = nlohmann::json::object();
    record["distinct_id"] = m_distinctId;
    record["event"] = event;
    record["lib"] = {{"$lib", kLibName}, {"$lib_method", "code"}, {"$lib_version", kLibVersion}};
    record["properties"] = std::move(props);
    record["time"] = UnixNowMs();
    record["type"] = "track";
    if (m_queue.size() >= kQueueLimit) m_queue.pop_front();
    m_queue.push_back(Dump(record));
    return true;
}

// Puts the staged records in front of the queue, in file order, as many of
// the last ones as there is room for.
void AnalyticsClient::LoadStagingLocked(const std::string& fileText) {
    const std::vector<std::string> lines = RecordLines(fileText);
    const size_t room = kQueueLimit > m_queue.size() ? kQueueLimit - m_queue.size() : 0;
    const size_t keep = std::min(room, lines.size());
    m_queue.insert(m_queue.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end());
    m_stagingLoaded = true;
}

bool AnalyticsClient::Flush() {
    std::lock_guard<std::mutex> sending(m_sendLock);
    std::vector<std::string> batch;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_inited) return false;
        if (!m_stagingLoaded) {
            const std::wstring path = m_stagingFile;
            guard.unlock();
            ExclusiveFile file(path);
            std::string text;
            const bool read = file.IsOpen() && file.ReadTail(kStagingReadLimit, &text);
            guard.lock();
            LoadStagingLocked(read ? text : std::string());
            if (read) file.Replace("");
        }
        const size_t count = std::min(kBatchLimit, m_queue.size());
        batch.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(count));
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (batch.empty()) return true;
    if (PostBatch(BatchBody(batch))) return true;
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t room = kQueueLimit > m_queue.size() ? kQueueLimit - m_queue.size() : 0;
    const size_t keep = std::min(room, batch.size());
    m_queue.insert(m_queue.begin(), batch.end() - static_cast<std::ptrdiff_t>(keep), batch.end());
    return false;
}

void AnalyticsClient::Shutdown() {
    std::lock_guard<std::mutex> sending(m_sendLock);
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_inited) return;
        path = m_stagingFile;
    }
    ExclusiveFile file(path);
    std::string text;
    if (!file.IsOpen() || !file.ReadTail(kStagingReadLimit, &text)) {
        if (m_log && g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] sensors, staging file cannot be opened.");
        return;
    }
    std::string content;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_stagingLoaded) {
            LoadStagingLocked(text);
        } else {
            // Lines another process staged since this one read the file.
            for (const std::string& line : RecordLines(text)) content += line + "\n";
        }
        for (const std::string& record : m_queue) content += record + "\n";
        m_queue.clear();
    }
    if (!file.Replace(content) && m_log && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] sensors, staging file cannot be written.");
    }
}

void AnalyticsClient::SetSendDeadline(std::chrono::steady_clock::time_point deadline) {
    m_deadlineMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
}

bool AnalyticsClient::DeadlinePassed() const { return SteadyNowMs() >= m_deadlineMs.load(); }

size_t AnalyticsClient::Pending() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

std::vector<std::string> AnalyticsClient::PendingRecords() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<std::string>(m_queue.begin(), m_queue.end());
}

bool AnalyticsClient::GzipCompress(const std::string& data, std::string* out) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->assign(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    stream.avail_out = static_cast<uInt>(out->size());
    const int result = deflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

std::string AnalyticsClient::Base64Encode(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                               static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string AnalyticsClient::PercentEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string AnalyticsClient::BatchBody(const std::vector<std::string>& records) {
    std::string array = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) array += ",";
        array += records[i];
    }
    array += "]";
    std::string compressed;
    if (!GzipCompress(array, &compressed)) return std::string();
    return "data_list=" + PercentEncode(Base64Encode(compressed)) + "&gzip=1";
}

bool AnalyticsClient::PostBatch(const std::string& body) {
    if (body.empty()) return false;
    std::vector<std::string> servers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        servers = m_servers;
    }
    for (const std::string& url : servers) {
        if (url.empty()) continue;
        const int64_t left = m_deadlineMs.load() - SteadyNowMs();
        if (left <= 0) return false;
        if (SendOnce(url, body, static_cast<long>(std::min<int64_t>(left, kSendTimeoutMs)))) return true;
    }
    return false;
}

bool AnalyticsClient::SendOnce(const std::string& url, const std::string& body, long timeoutMs) {
    CurlGlobalInit();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return false;
    HttpHopState hops;
    ApplyTransportRules(handle, &hops);
    std::string reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CurlAppendCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    if (status != 200 && m_log && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] sensors, send failed, code=[%d], status=[%ld].", static_cast<int>(result),
                          status);
    }
    return status == 200;
}
