#include "foundation/http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "foundation/path.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/text.h"

namespace {

std::mutex g_settingsLock;
std::string g_caBundle;

int CheckHop(void* clientp, char*, char*, int, int) {
    auto* state = static_cast<HttpHopState*>(clientp);
    char* url = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(state->handle), CURLINFO_EFFECTIVE_URL, &url);
    const bool https = url != nullptr && strncmp(url, "https:", 6) == 0;
    if (state->sawHttps && !https) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] curl request, refused redirect from https to http.");
        return CURL_PREREQFUNC_ABORT;
    }
    state->sawHttps = state->sawHttps || https;
    return CURL_PREREQFUNC_OK;
}

void ApplyRules(CURL* handle, HttpHopState* state) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = GetHttpCaBundle();
    if (!bundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    state->handle = handle;
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, CheckHop);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, state);
}

curl_slist* BuildHeaderList(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) break;
        list = grown;
    }
    return list;
}

// The options both functions share, in their order.
void SetCommonOptions(CURL* handle, curl_slist* headers, const std::string& url, std::string* reply,
                      long totalTimeoutSeconds) {
    if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, CurlAppendCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(handle, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, totalTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

// Perform, then the status query; logs failures under the function's name.
int PerformAndCheck(CURL* handle, const char* what) {
    int result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] %s, curl easy perform failed, code=[%d].", what, result);
        return result;
    }
    long status = 0;
    result = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] %s, curl easy getinfo failed, code=[%d].", what, result);
    }
    return result;
}

}  // namespace

void CurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void SetHttpCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_caBundle = path;
}

std::string GetHttpCaBundle() {
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        if (!g_caBundle.empty()) return g_caBundle;
    }
    return settings::Get(settings::kCaBundleKey);
}

size_t CurlAppendCallback(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string RemoveAllSubstr(std::string& text, const std::string& piece) {
    if (piece.empty()) return text;
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t found; (found = text.find(piece, start)) != std::string::npos; start = found + piece.size()) {
        result.append(text, start, found - start);
    }
    result.append(text, start, std::string::npos);
    text = result;
    return result;
}

std::string PrependString(const std::string& prefix, const std::string& text) { return prefix + text; }

std::string CurlRequest(int method, const std::wstring& url, const std::vector<std::string>& headers, bool useHttp10,
                        bool captureHeaders, const std::string& body, int& resultCode) {
    CurlGlobalInit();
    std::string reply, headerText;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] curl request, curl init failed!");
        return "";
    }
    curl_slist* headerList = BuildHeaderList(headers);
    const std::string utf8Url = WideToUtf8(url);
    HttpHopState state;
    ApplyRules(handle, &state);
    if (useHttp10) curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    if (captureHeaders) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, CurlAppendCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerText);
    }
    if (method == kHttpHead) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == kHttpPost) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    SetCommonOptions(handle, headerList, utf8Url, &reply, kHttpRequestTimeoutSeconds);
    resultCode = PerformAndCheck(handle, "curl request");
    curl_slist_free_all(headerList);
    curl_easy_cleanup(handle);
    return headerText + RemoveAllSubstr(reply, "\r\n");
}

std::string CurlFormRequest(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& filePath, int& resultCode) {
    CurlGlobalInit();
    std::string reply;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] curl form data request, curl init failed!");
        return "";
    }
    curl_slist* headerList = BuildHeaderList(headers);
    HttpHopState state;
    ApplyRules(handle, &state);
    if (headerList != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // One part named "file" with the file's content and name. The content is
    // read first: a log that other threads go on writing would otherwise
    // grow past the length the form announced. A file that cannot be read
    // sends nothing.
    std::string content;
    if (!ReadWholeFile(Utf8ToWide(filePath), &content)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] curl form data request, the file cannot be read.");
        curl_slist_free_all(headerList);
        curl_easy_cleanup(handle);
        resultCode = CURLE_READ_ERROR;
        return "";
    }
    curl_mime* form = curl_mime_init(handle);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_data(part, content.data(), content.size());
    curl_mime_filename(part, filePath.substr(filePath.find_last_of("/\\") + 1).c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    SetCommonOptions(handle, headerList, url, &reply, kHttpFormTimeoutSeconds);
    resultCode = PerformAndCheck(handle, "curl form data request");
    curl_slist_free_all(headerList);
    curl_mime_free(form);
    curl_easy_cleanup(handle);
    return RemoveAllSubstr(reply, "\r\n");
}

void ApplyTransportRules(CURL* handle, HttpHopState* hops) { ApplyRules(handle, hops); }
