// The synchronous HTTP(S) requests of the program (all but the download
// engine's range transfers): one libcurl easy handle per call.
//
// Transport rules of every request: http and https only, at most
// kHttpMaxRedirects redirects, never from https back to http, IPv4 only,
// certificate and host-name verification always on. Replies with any HTTP
// status are successes (result 0): callers judge the content.
#pragma once

#include <string>
#include <vector>

typedef void CURL;

constexpr long kHttpConnectTimeoutSeconds = 5;
constexpr long kHttpRequestTimeoutSeconds = 5;
constexpr long kHttpFormTimeoutSeconds = 10;
constexpr long kHttpMaxRedirects = 10;

enum HttpMethod { kHttpGet = 0, kHttpHead = 1, kHttpPost = 2 };

// libcurl's global initialisation, once per process, whoever calls first.
void CurlGlobalInit();

// The certificate authorities to trust, as a PEM bundle (UTF-8 path); empty,
// the default, means the setting "http.ca_bundle", and when that is empty
// too the system's store. Verification itself cannot be turned off.
void SetHttpCaBundle(const std::string& path);
std::string GetHttpCaBundle();

// Puts the transport rules on a handle whose transfer the caller runs itself
// (the download engine). `hops` records the schemes of a redirect chain and
// must live until the transfer ends.
struct HttpHopState {
    CURL* handle = nullptr;
    bool sawHttps = false;
};
void ApplyTransportRules(CURL* handle, HttpHopState* hops);

// GET, HEAD or POST (other methods: GET). With captureHeaders the response
// header blocks (status lines and closing empty lines included, one block per
// response after redirects) stand before the body; the body loses every
// CR LF pair. resultCode gets libcurl's code; it is left alone when no handle
// can be made.
std::string CurlRequest(int method, const std::wstring& url, const std::vector<std::string>& headers, bool useHttp10,
                        bool captureHeaders, const std::string& body, int& resultCode);

// A multipart POST (HTTP/1.0) of one part "file" holding the file's bytes.
std::string CurlFormRequest(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& filePath, int& resultCode);

// libcurl write/header callback: appends size * count bytes to the string.
size_t CurlAppendCallback(char* data, size_t size, size_t count, void* target);

// Removes every occurrence of piece, left to right without overlap; the text
// is left holding the result too.
std::string RemoveAllSubstr(std::string& text, const std::string& piece);
std::string PrependString(const std::string& prefix, const std::string& text);
