#include "services/product_api.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/http.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"

const char kProductApiHostKey[] = "webapi.host";
const char kProductApiAltHostKey[] = "webapi.alt_host";
const char kProductApiAppKeyKey[] = "webapi.app_key";
const char kProductApiAppSecretKey[] = "webapi.app_secret";

const char kProductApiTokenPath[] = "/v3/user/client/token";
const char kProductApiUploadLogPath[] = "/v1/product/downloader/upload-log-file";
const char kProductApiTicketFilePath[] = "/v1/crm/ticket/file/upload";
const char kProductApiWhiteListPath[] = "/v1/product/logs/whitelist";
const char kProductApiLogReportPath[] = "/v1/product/logs/report";
const char kProductApiTicketPath[] = "/v1/support/tickets";
const char kProductApiRecoveryPath[] = "/v1/product/downloader/recovery";
const char kProductApiProductSeriesPath[] = "/v1/product/series";

namespace {

// One POST of the body to base + path. A host that is not configured is not
// asked at all: the reply is empty, as for a host that cannot be reached.
std::string PostTo(const std::string& base, const std::string& path, const std::vector<std::string>& headers,
                   const std::string& body) {
    if (base.empty()) return std::string();
    int code = 0;
    return CurlRequest(kHttpPost, Utf8ToWide(base + path), headers, true, false, body, code);
}

std::string UploadTo(const std::string& base, const std::string& path, const std::vector<std::string>& headers,
                     const std::string& filePath) {
    if (base.empty()) return std::string();
    int code = 0;
    return CurlFormRequest(base + path, headers, filePath, code);
}

void LogSwitch() {
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(2, "[WARN] switch host domain.");
}

}  // namespace

std::string ProductApi::MainHost() { return settings::Get(kProductApiHostKey); }
std::string ProductApi::AltHost() { return settings::Get(kProductApiAltHostKey); }
std::string ProductApi::AppKey() { return settings::Get(kProductApiAppKeyKey); }

int ProductApi::ReplyCode(const std::string& reply) {
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    if (!doc.is_object()) return -1;
    const auto it = doc.find("code");
    if (it == doc.end()) return -1;
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    // A code the int cannot hold counts as none: cut down to 32 bits it
    // could turn into 0 and pass for a success.
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        return value <= static_cast<uint64_t>(kMax) ? static_cast<int>(value) : -1;
    }
    if (it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        return value >= kMin && value <= kMax ? static_cast<int>(value) : -1;
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        return value >= kMin && value <= kMax ? static_cast<int>(value) : -1;
    }
    return -1;
}

std::string ProductApi::HeaderLine(const std::string& name, const std::string& value) {
    std::string line = name + ": ";
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') line.push_back(c);
    }
    return line;
}

std::string ProductApi::EscapeQueryValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

void ProductApi::AddAppHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                               const std::string& appKey, int productId, const std::string& lang,
                               const std::string& productVersion) {
    headers.push_back(HeaderLine("X-Client-Sn", clientSign));
    headers.push_back("X-Client-Type: 1");
    headers.push_back(HeaderLine("X-App-Key", appKey));
    headers.push_back("X-Prod-Id: " + std::to_string(productId));
    headers.push_back(HeaderLine("X-Lang", lang));
    headers.push_back(HeaderLine("X-Prod-Ver", productVersion));
}

void ProductApi::AddTokenHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                                 const std::string& productId, const std::string& productVersion) {
    headers.push_back("X-Client-Type: 1");
    headers.push_back("Content-Type: application/json");
    headers.push_back(HeaderLine("X-App-Key", AppKey()));
    headers.push_back(HeaderLine("X-Client-Sn", clientSign));
    headers.push_back(HeaderLine("X-Prod-Id", productId));
    headers.push_back(HeaderLine("X-Prod-Ver", productVersion));
}

void ProductApi::AddUploadAppHeaders(std::vector<std::string>& headers, const std::string& clientSign,
                                     const std::string& productId, const std::string& productVersion) {
    headers.push_back(HeaderLine("X-App-Key", AppKey()));
    headers.push_back("X-Client-Type: 1");
    headers.push_back("X-Lang: en-us");
    headers.push_back(HeaderLine("X-Client-Sn", clientSign));
    headers.push_back(HeaderLine("X-Prod-Id", productId));
    headers.push_back(HeaderLine("X-Prod-Ver", productVersion));
}

void ProductApi::AddBearer(std::vector<std::string>& headers, const std::string& accessToken) {
    headers.push_back(HeaderLine("Authorization", "Bearer " + accessToken));
}

void ProductApi::AddJsonType(std::vector<std::string>& headers) { headers.push_back("Content-Type: application/json"); }

void ProductApi::AddMultipartType(std::vector<std::string>& headers) {
    headers.push_back("Content-Type: multipart/form-data");
}

std::string ProductApi::TokenRequestBody() {
    // ordered_json keeps the members in the order they are added.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["grant_type"] = "client_credentials";
    body["app_secret"] = settings::Get(kProductApiAppSecretKey);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ProductApi::TokenFromReply(const std::string& reply) {
    if (ReplyCode(reply) != 0) return std::string();
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return std::string();
    const auto token = data->find("access_token");
    return token != data->end() && token->is_string() ? token->get<std::string>() : std::string();
}

std::string ProductApi::PostWithHostFallback(const std::string& path, const std::vector<std::string>& headers,
                                             const std::string& body, SwitchLog switchLog) {
    const std::string reply = PostTo(MainHost(), path, headers, body);
    if (ReplyCode(reply) == 0) return reply;
    if (switchLog == kLogSwitch) LogSwitch();
    return PostTo(AltHost(), path, headers, body);
}

std::string ProductApi::UploadWithHostFallback(const std::string& path, const std::vector<std::string>& headers,
                                               const std::string& filePath) {
    const std::string reply = UploadTo(MainHost(), path, headers, filePath);
    if (ReplyCode(reply) == 0) return reply;
    LogSwitch();
    return UploadTo(AltHost(), path, headers, filePath);
}

std::string ProductApi::GetAccessToken(const std::string& productId, const std::string& clientSign,
                                       const std::string& productVersion) {
    std::vector<std::string> headers;
    AddTokenHeaders(headers, clientSign, productId, productVersion);
    const std::string reply = PostWithHostFallback(kProductApiTokenPath, headers, TokenRequestBody());
    if (ReplyCode(reply) != 0) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] get token failed! result=[%s].", reply.c_str());
        return std::string();
    }
    return TokenFromReply(reply);
}
