// The client of the maker's product web API: one HTTPS service under a main
// and an alternate host. Every caller builds its header list from the sets
// below (each appends its lines in a fixed order), judges replies with
// ProductApi::ReplyCode and, where its request may go to the second host,
// sends through PostWithHostFallback or UploadWithHostFallback.
//
// The hosts, the application key and the app secret are settings (UTF-8):
//   "webapi.host"        main host, "https://" + host name, no trailing "/"
//   "webapi.alt_host"    alternate host, same form
//   "webapi.app_key"     value of "X-App-Key"
//   "webapi.app_secret"  member "app_secret" of the token request
// None of them, nor an access token, is ever written to the log.
//
// Nothing here keeps state between calls or takes a lock; each call blocks
// its thread for the length of its request or requests.
#pragma once

#include <string>
#include <vector>

extern const char kProductApiHostKey[];
extern const char kProductApiAltHostKey[];
extern const char kProductApiAppKeyKey[];
extern const char kProductApiAppSecretKey[];

// Request paths.
extern const char kProductApiTokenPath[];          // "/v3/user/client/token"
extern const char kProductApiUploadLogPath[];      // "/v1/product/downloader/upload-log-file"
extern const char kProductApiTicketFilePath[];     // "/v1/crm/ticket/file/upload"
extern const char kProductApiWhiteListPath[];      // "/v1/product/logs/whitelist"
extern const char kProductApiLogReportPath[];      // "/v1/product/logs/report"
extern const char kProductApiTicketPath[];         // "/v1/support/tickets"
extern const char kProductApiRecoveryPath[];       // "/v1/product/downloader/recovery"
extern const char kProductApiProductSeriesPath[];  // "/v1/product/series"

class ProductApi {
public:
    // Whether the second host is announced in the log ("[WARN] switch host
    // domain."): the reporters' requests do, the token request and the
    // product-series post do not.
    enum SwitchLog { kSilentSwitch = 0, kLogSwitch = 1 };

    static std::string MainHost();
    static std::string AltHost();
    static std::string AppKey();

    // The reply's member "code" as an integer: -1 when the text is empty, is
    // no JSON object, or has no numeric "code" (a fraction is cut; a number
    // outside the int range counts as no code). 0 is success.
    static int ReplyCode(const std::string& reply);

    // "name: value"; CR, LF and zero bytes of the value are dropped, so no
    // outside value can end the line and add a header of its own.
    static std::string HeaderLine(const std::string& name, const std::string& value);

    // Percent-encoding of a query value: everything but letters, digits and
    // "-._~" becomes %XX (upper-case hex).
    static std::string EscapeQueryValue(const std::string& value);

    // Header sets, each appended in its fixed order.
    // A: X-Client-Sn, X-Client-Type, X-App-Key, X-Prod-Id, X-Lang, X-Prod-Ver.
    static void AddAppHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                              const std::string& appKey, int productId, const std::string& lang,
                              const std::string& productVersion);
    // T: X-Client-Type, Content-Type (JSON), X-App-Key, X-Client-Sn, X-Prod-Id,
    // X-Prod-Ver.
    static void AddTokenHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                                const std::string& productId, const std::string& productVersion);
    // U: X-App-Key, X-Client-Type, X-Lang (en-us), X-Client-Sn, X-Prod-Id,
    // X-Prod-Ver.
    static void AddUploadAppHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                                    const std::string& productId, const std::string& productVersion);
    // B, J and M.
    static void AddBearer(std::vector<std::string>& headers, const std::string& accessToken);
    static void AddJsonType(std::vector<std::string>& headers);
    static void AddMultipartType(std::vector<std::string>& headers);

    // {"grant_type":"client_credentials","app_secret":...}, compact.
    static std::string TokenRequestBody();

    // The text member "access_token" of the object "data" of a reply whose
    // code is 0; empty otherwise.
    static std::string TokenFromReply(const std::string& reply);

    // POST (HTTP/1.0) to the main host + path; when that reply's code is not 0
    // the same request goes once to the alternate host, and its reply,
    // whatever it holds, is returned. Empty when nothing came back. Nothing is
    // remembered: every call starts on the main host.
    static std::string PostWithHostFallback(const std::string& path, const std::vector<std::string>& headers,
                                            const std::string& body, SwitchLog switchLog = kSilentSwitch);
    // The multipart form of the same (one part "file", the file at the UTF-8
    // path); the switch is always logged.
    static std::string UploadWithHostFallback(const std::string& path, const std::vector<std::string>& headers,
                                              const std::string& filePath);

    // The client-credentials token, asked of the main host and then the
    // alternate one. Empty on failure, which is logged with the reply.
    static std::string GetAccessToken(const std::string& productId, const std::string& clientSign,
                                      const std::string& productVersion);
};
