#include "services/redeem_offer.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "services/product_api.h"

const char kRedeemDefaultProductVersion[] = "4.0.5.0";

namespace {

// An integer member of an object; false (and *out untouched) when it is
// missing, no number, or outside the range of T. A fraction is cut.
template <typename T>
bool ReadInteger(const nlohmann::json& object, const char* name, T* out) {
    const auto it = object.find(name);
    if (it == object.end()) return false;
    constexpr T kMin = std::numeric_limits<T>::min();
    constexpr T kMax = std::numeric_limits<T>::max();
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(kMax)) return false;
        *out = static_cast<T>(value);
        return true;
    }
    if (it->is_number_integer()) {
        const int64_t value = it->get<int64_t>();
        if (value < static_cast<int64_t>(kMin) || value > static_cast<int64_t>(kMax)) return false;
        *out = static_cast<T>(value);
        return true;
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        // kMax of a 64-bit type is not exact as a double: its double is 2^63.
        if (!(value >= static_cast<double>(kMin) && value < static_cast<double>(kMax))) return false;
        *out = static_cast<T>(value);
        return true;
    }
    return false;
}

bool ReadText(const nlohmann::json& object, const char* name, std::string* out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

std::string Request(int method, const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body) {
    if (ProductApi::MainHost().empty()) return std::string();
    int code = 0;
    return CurlRequest(method, MbToWideLocale(url), headers, true, false, body, code);
}

}  // namespace

RedeemApi::RedeemApi() : lang("en-us") {}

void RedeemApi::AddCommonHeaders(std::vector<std::string>& headers) {
    std::string sn, key, language, prodVersion;
    int pid = 0;
    // The key as the settings hold it now: the client may be made before
    // they are loaded.
    const std::string currentKey = ProductApi::AppKey();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (productVersion.empty()) productVersion = kRedeemDefaultProductVersion;
        appKey = currentKey;
        sn = clientSn;
        key = appKey;
        pid = productId;
        language = lang;
        prodVersion = productVersion;
    }
    ProductApi::AddAppHeaders(headers, sn, key, pid, language, prodVersion);
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] x-lang=[%s]", language.c_str());
}

std::string RedeemApi::GetAccessToken() {
    std::vector<std::string> headers;
    ProductApi::AddJsonType(headers);
    AddCommonHeaders(headers);
    const std::string reply =
        Request(kHttpPost, ProductApi::MainHost() + kProductApiTokenPath, headers, ProductApi::TokenRequestBody());
    return ProductApi::TokenFromReply(reply);
}

bool RedeemApi::QueryRedeem(int productIdIn, const std::string& productVersionIn, const std::string& clientSnIn,
                            const std::string& versionIn) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        productId = productIdIn;
        productVersion = productVersionIn;
        clientSn = clientSnIn;
        version = versionIn;
    }
    const std::string url =
        ProductApi::MainHost() + kProductApiRecoveryPath + "?version=" + ProductApi::EscapeQueryValue(versionIn);
    const std::string token = GetAccessToken();
    std::vector<std::string> headers;
    ProductApi::AddBearer(headers, token);
    AddCommonHeaders(headers);
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] query redeem request = %s", url.c_str());
    const std::string reply = Request(kHttpGet, url, headers, "");
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] query redeem response = %s", reply.c_str());

    const int code = ProductApi::ReplyCode(reply);
    if (code == 0) {
        const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
        const auto data = doc.find("data");
        if (data != doc.end() && !data->is_null()) {
            if (data->is_object()) {
                std::lock_guard<std::mutex> guard(m_lock);
                ReadInteger(*data, "id", &redeemId);
                ReadInteger(*data, "type", &redeemType);
                const auto tips = data->find("tips");
                if (tips != data->end() && tips->is_object()) {
                    ReadText(*tips, "title", &tipsTitle);
                    ReadText(*tips, "content", &tipsContent);
                }
            }
            return true;
        }
    }
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] query retention strategy failed! err=[%d].", code);
    return false;
}

int RedeemApi::ApplyRedeem(const std::string& emailIn) {
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        id = redeemId;
    }
    const std::string url = ProductApi::MainHost() + kProductApiRecoveryPath + "/" + std::to_string(id) + "/apply";
    const std::string token = GetAccessToken();
    std::vector<std::string> headers;
    ProductApi::AddBearer(headers, token);
    ProductApi::AddJsonType(headers);
    AddCommonHeaders(headers);
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["email"] = emailIn;
    // A byte that is no UTF-8 becomes U+FFFD instead of making dump() throw.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string reply = Request(kHttpPost, url, headers, text);

    const int code = ProductApi::ReplyCode(reply);
    if (code != 0) {
        std::string message;
        const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
        if (doc.is_object()) ReadText(doc, "msg", &message);
        if (g_pSimpleLog != nullptr) {
            g_pSimpleLog->Log(1, "[ERROR] apply auth failed! err=[%d][%s].", code, message.c_str());
        }
    } else if (g_pSimpleLog != nullptr) {
        g_pSimpleLog->Log(3, "[INFO] apply auth success.");
    }
    return code;
}

std::string RedeemApi::GetTipsTitle() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return tipsTitle;
}

std::string RedeemApi::GetTipsContent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return tipsContent;
}

std::string RedeemApi::GetEmail() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return email;
}

void RedeemApi::SetEmail(const std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    email = value;
}

int RedeemApi::GetRedeemType() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return redeemType;
}

int64_t RedeemApi::GetRedeemId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return redeemId;
}

int RedeemApi::GetApplyResult() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return applyResult;
}

void RedeemApi::SetApplyResult(int result) {
    std::lock_guard<std::mutex> guard(m_lock);
    applyResult = result;
}

std::string RedeemApi::GetProductVersion() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return productVersion;
}
