#include "services/reporters.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "foundation/client_sign.h"
#include "foundation/http.h"
#include "foundation/simple_log.h"
#include "foundation/sys.h"
#include "foundation/text.h"
#include "services/product_api.h"

#ifdef _WIN32
#include "foundation/system_info.h"
#endif

const char kReporterProductId[] = "14424";

namespace {

const wchar_t kReporterBrand[] = L"Brantivo";
const int64_t kTicketFormId = 10310875932697LL;

// Compact JSON in member order; text that is no valid UTF-8 is replaced
// rather than making the dump fail.
std::string Dump(const nlohmann::ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The object member "data" of a reply that was judged a success (null when
// it has none).
nlohmann::ordered_json ReplyData(const std::string& reply) {
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(reply, nullptr, false);
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find("data");
    return it != doc.end() ? *it : nlohmann::ordered_json();
}

bool IsFile(const std::wstring& path) { return !path.empty() && sys::PathExists(path) && !sys::IsFolder(path); }

// The wide path as the UTF-8 text the upload opens; off Windows the "\"
// separators become "/".
std::string UploadPath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
#ifndef _WIN32
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
#endif
    return out;
}

std::vector<std::string> JsonHeaders(const std::string& accessToken) {
    std::vector<std::string> headers;
    ProductApi::AddBearer(headers, accessToken);
    ProductApi::AddJsonType(headers);
    return headers;
}

std::string DefaultClientSign() {
#ifdef _WIN32
    return WideToUtf8(GetOrCreateClientSign(kReporterBrand));
#else
    return NewGuidString();
#endif
}

std::string DefaultOwnVersion() {
#ifdef _WIN32
    return WideToUtf8(GetModuleVersion());
#else
    return std::string();
#endif
}

}  // namespace

CBaseReporter::CBaseReporter() : CBaseReporter(DefaultClientSign(), DefaultOwnVersion()) {}

CBaseReporter::CBaseReporter(const std::string& clientSign, const std::string& ownVersion)
    : pid(kReporterProductId),
      clientSign(clientSign),
      supportProductId(kReporterProductId),
      productVersion(ownVersion),
      ownVersion(ownVersion) {}

CBaseReporter::~CBaseReporter() = default;

std::vector<std::wstring> CBaseReporter::InstallerLogCandidates(const std::wstring& installerLogPath) {
    std::vector<std::wstring> out;
    if (installerLogPath.empty()) return out;
    out.push_back(installerLogPath);
    const std::wstring base =
        installerLogPath.size() > 4 ? installerLogPath.substr(0, installerLogPath.size() - 4) : std::wstring();
    for (const wchar_t* suffix : {L".SubPack1.log", L".SubPack2.log", L".SubPack3.log"}) out.push_back(base + suffix);
    return out;
}

std::wstring CBaseReporter::OwnLogFile() {
    // The logger knows where it really writes: the fork's own file or the
    // folder it fell back to.
    if (g_pSimpleLog != nullptr && !g_pSimpleLog->CurrentFile().empty()) return g_pSimpleLog->CurrentFile();
#ifdef _WIN32
    const std::wstring temp = GetTempDir();
    if (!temp.empty()) return temp + L"Brantivo\\PYM\\qvPYM.log";
#endif
    return std::wstring();
}

long long CBaseReporter::LeadingNumber(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (INT64_MAX - 9) / 10) break;  // no overflow on a very long run of digits
        value = value * 10 + (c - '0');
    }
    return value;
}

bool CBaseReporter::SendLogs(const std::wstring& installerLogPath) {
    accessToken = ProductApi::GetAccessToken(pid, clientSign, ownVersion);
    ready = Init();
    if (!ready || accessToken.empty()) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] send file failed! not init.");
        return false;
    }
    std::vector<std::wstring> uploaded;
    const std::wstring ownLog = OwnLogFile();
    if (IsFile(ownLog) && UploadFile(ownLog)) uploaded.push_back(ownLog);
    for (const std::wstring& candidate : InstallerLogCandidates(installerLogPath)) {
        if (IsFile(candidate) && UploadFile(candidate)) uploaded.push_back(candidate);
    }
    return Report(uploaded);
}

std::string CBaseReporter::UploadFileRequest(const std::string& path, const std::string& file, bool withAppHeaders) {
    std::vector<std::string> headers;
    ProductApi::AddBearer(headers, accessToken);
    ProductApi::AddMultipartType(headers);
    if (withAppHeaders) ProductApi::AddUploadAppHeaders(headers, clientSign, pid, productVersion);
    return ProductApi::UploadWithHostFallback(path, headers, file);
}

bool CLogReporter::Init() { return true; }

bool CLogReporter::UploadFile(const std::wstring& path) {
    const std::string reply = UploadFileRequest(kProductApiUploadLogPath, UploadPath(path), true);
    if (ProductApi::ReplyCode(reply) != 0) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] upload log, result=[%s]", reply.c_str());
        return false;
    }
    uploadResults.push_back(reply);
    return true;
}

bool CLogReporter::AddWhiteList() {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["client_sign"] = clientSign;
    body["pid"] = LeadingNumber(pid);
    body["version"] = ownVersion;
    const std::string reply = ProductApi::PostWithHostFallback(kProductApiWhiteListPath, JsonHeaders(accessToken),
                                                               Dump(body), ProductApi::kLogSwitch);
    const int code = ProductApi::ReplyCode(reply);
    if (code != 0) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] add white list failed! code=[%d].", code);
        return false;
    }
    return true;
}

bool CLogReporter::Report(const std::vector<std::wstring>& uploaded) {
    if (uploaded.empty()) return false;
    AddWhiteList();
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["client_sign"] = clientSign;
    body["pid"] = LeadingNumber(pid);
    body["version"] = ownVersion;
    body["type"] = 2;
    if (!remark.empty()) body["remark"] = remark;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const std::string& reply : uploadResults) files.push_back(ReplyData(reply));
    body["files"] = files;
    const std::string reply = ProductApi::PostWithHostFallback(kProductApiLogReportPath, JsonHeaders(accessToken),
                                                               Dump(body), ProductApi::kLogSwitch);
    if (ProductApi::ReplyCode(reply) != 0) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] log_reports failed! result=[%s]", reply.c_str());
        return false;
    }
    return true;
}

bool CSupportReporter::Init() { return true; }

bool CSupportReporter::SetTicket(const std::wstring& ticketTitle, const std::wstring& ticketContents,
                                 const std::wstring& ticketContact) {
    title = WideToUtf8(ticketTitle);
    contents = WideToUtf8(ticketContents);
    contact = WideToUtf8(ticketContact);
    if (g_pSimpleLog != nullptr) {
        // The contact is the user's address or number: it goes into the
        // ticket only, never into the log (which is uploaded too).
        const char* kind = contact.empty() ? "none" : contact.find('@') != std::string::npos ? "email" : "mobile";
        g_pSimpleLog->Log(3, "[INFO] contact: %s given.", kind);
        g_pSimpleLog->Log(3, "[INFO] content: %s", WideToAcp(ticketContents).c_str());
    }
    return true;
}

bool CSupportReporter::UploadFile(const std::wstring& path) {
    const std::string reply = UploadFileRequest(kProductApiTicketFilePath, UploadPath(path), false);
    if (ProductApi::ReplyCode(reply) != 0) return false;
    attachmentResults.push_back(reply);
    return true;
}

bool CSupportReporter::Report(const std::vector<std::wstring>& uploaded) {
    if (uploaded.empty()) return false;
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] report support.");
    const bool byMail = contact.find('@') != std::string::npos;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["title"] = title;
    body["contents"] = contents;
    body["contact_type"] = byMail ? "email" : "mobile";
    body[byMail ? "email" : "mobile"] = contact;
    body["product_id"] = LeadingNumber(supportProductId);
    body["product_version"] = productVersion;
    body["ticket_form_id"] = kTicketFormId;
    nlohmann::ordered_json attachment = nlohmann::ordered_json::array();
    for (const std::string& reply : attachmentResults) attachment.push_back(ReplyData(reply));
    body["attachment"] = attachment;
    const std::string reply = ProductApi::PostWithHostFallback(kProductApiTicketPath, JsonHeaders(accessToken),
                                                               Dump(body), ProductApi::kLogSwitch);
    const int code = ProductApi::ReplyCode(reply);
    if (code != 0) {
        if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(1, "[ERROR] report support failed! code=[%d].", code);
        return false;
    }
    return true;
}
