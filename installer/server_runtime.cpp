// The server's runtime configuration: its URL, its reader, the manager's
// LoadServerXml with the merge of the server's items, and the track id.
#include "installer/server_runtime.h"

#include <set>

#include "foundation/http.h"
#include "foundation/process.h"
#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "foundation/xml_cursor.h"
#include "installer/pym_mgr.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/product_api.h"
#include "services/sensors_mgr.h"

const char kProdWebHostSetting[] = "prodweb.host";
const char kRuntimeAllowHttpSetting[] = "runtime.allow_http";

namespace {

std::wstring Encoded(const std::wstring& value) {
    return Utf8ToWide(ProductApi::EscapeQueryValue(WideToUtf8Api(value)));
}

// A reply as a log shows it: control characters as "?", at most 1024 bytes.
std::string ReplyForLog(const std::string& reply) {
    std::string shown = reply.substr(0, 1024);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

void ReadRuntimeFields(XmlCursor& cursor, ServerRuntime& r) {
    const struct {
        const wchar_t* name;
        std::wstring ServerRuntime::*field;
    } fields[] = {
        {L"name", &ServerRuntime::name},
        {L"version", &ServerRuntime::version},
        {L"process_name", &ServerRuntime::process_name},
        {L"install_url", &ServerRuntime::install_url},
        {L"download_url", &ServerRuntime::download_url},
        {L"download_url_with_framework", &ServerRuntime::download_url_with_framework},
        {L"download_url_net", &ServerRuntime::download_url_net},
        {L"download_url_net_with_framework", &ServerRuntime::download_url_net_with_framework},
        {L"download_url_x64", &ServerRuntime::download_url_x64},
        {L"banner_url", &ServerRuntime::banner_url},
        {L"oiap_url", &ServerRuntime::oiap_url},
        {L"md5", &ServerRuntime::md5},
        {L"history_md5_32", &ServerRuntime::history_md5_32},
        {L"md5_64", &ServerRuntime::md5_64},
        {L"history_md5_64", &ServerRuntime::history_md5_64},
        {L"filesize", &ServerRuntime::filesize},
        {L"netfx_minver", &ServerRuntime::netfx_minver},
        {L"netfxlite_url", &ServerRuntime::netfxlite_url},
        {L"netfxlite_md5", &ServerRuntime::netfxlite_md5},
        {L"languages", &ServerRuntime::languages},
        {L"Url_Jump", &ServerRuntime::Url_Jump},
        {L"install_error_url", &ServerRuntime::install_error_url},
        {L"custom_install_path", &ServerRuntime::custom_install_path},
        {L"is_allow_install_admin_path", &ServerRuntime::is_allow_install_admin_path},
        {L"user_agreement_url", &ServerRuntime::user_agreement_url},
        {L"privacy_agreement_url", &ServerRuntime::privacy_agreement_url},
        {L"not_support_win32", &ServerRuntime::not_support_win32},
    };
    for (const auto& f : fields) ReadChildElemText(cursor, r.*(f.field), f.name);
}

}  // namespace

std::wstring ServerRuntime::HistoryMd5List() const { return JoinNonEmpty(md5, history_md5_32, history_md5_64, md5_64); }

ServerRuntimeReply ParseServerRuntime(const std::string& utf8, ServerRuntime* runtime) {
    ServerRuntimeReply reply;
    XmlCursor cursor;
    if (utf8.empty() || !cursor.SetDoc(Utf8ToWideApi(utf8))) return reply;
    if (!cursor.FindElem(L"qvrp") || !cursor.IntoElem() || !cursor.FindElem(L"downloader")) return reply;
    reply.hasDocument = true;
    cursor.IntoElem();
    if (cursor.FindElem(L"runtime")) {
        reply.hasRuntime = true;
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] LoadServerXml downloader.runtime.");
        ReadRuntimeFields(cursor, *runtime);
    } else {
        cursor.ResetMainPos();
    }
    // "bind" follows "runtime"; without "runtime" it may stand anywhere.
    if (cursor.FindElem(L"bind")) {
        cursor.IntoElem();
        while (cursor.FindElem(L"item")) {
            reply.items.push_back(ReadDependentItem(cursor, true));
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] LoadServerXml bind.item pid=[%s].",
                                  LogText(reply.items.back().ProductID).c_str());
            }
        }
    }
    return reply;
}

std::wstring ServerRuntimeUrl(const ProductConfig& product, const std::wstring& clientSign,
                              const std::wstring& pymVersion, bool wow64) {
    if (!product.AppID.empty() && !product.Channel.empty()) {
        const size_t slash = product.Downurl_Url_Down.rfind(L'/');
        const std::wstring folder =
            slash == std::wstring::npos ? std::wstring() : product.Downurl_Url_Down.substr(0, slash);
        return folder + L"/xml/" + Encoded(product.AppID) + L"_" + Encoded(product.Channel) + L".xml";
    }
    return product.ServerHost + L"rest/v2/downloader/runtime/?client_sign=" + Encoded(clientSign) + L"&product_id=" +
           Encoded(product.ProductID) + L"&pym=" + Encoded(pymVersion) + L"&scene_code=" + Encoded(product.SceneCode) +
           L"&platform=" + (wow64 ? L"win_x64" : L"win_x86");
}

bool IsAllowedRuntimeUrl(const std::wstring& url) {
    if (!IsUsableUrl(url)) return false;
    if (url.compare(0, 8, L"https://") == 0) return true;
    return settings::Get(kRuntimeAllowHttpSetting) == "1";
}

std::wstring TrackIdUrl(const std::wstring& productId) {
    return Utf8ToWide(settings::Get(kProdWebHostSetting)) + L"/api/v1/prodweb/trk?pid=" + Encoded(productId) +
           L"&os=Windows";
}

std::string TrackIdFromReply(const std::string& reply) {
    if (reply.find("\"code\":0") == std::string::npos) return std::string();
    const std::string marker = "\"data\":\"";
    const size_t start = reply.find(marker);
    if (start == std::string::npos) return std::string();
    const size_t end = reply.find('"', start + marker.size());
    if (end == std::string::npos) return std::string();
    return reply.substr(start + marker.size(), end - start - marker.size());
}

bool PymMgr::LoadServerXml() {
    ProductConfig product;
    {
        Lock guard(m_tasksLock);
        product = m_productConfig;
    }
    const std::wstring url = ServerRuntimeUrl(product, m_platform.ClientSign(product.ProductBrand),
                                              GetPymVersion(false), m_platform.IsWow64());
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] LoadServerXml, url=[%s].", LogText(url).c_str());
    int code = -1;
    std::string reply;
    if (IsAllowedRuntimeUrl(url)) {
        reply = CurlRequest(kHttpGet, url, {}, true, false, std::string(), code);
    } else if (g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] LoadServerXml, refused url: not an https URL.");
    }

    ServerRuntime runtime = GetServerRuntime();
    const ServerRuntimeReply parsed = ParseServerRuntime(reply, &runtime);
    CheckServerRuntime(runtime);
    if (parsed.hasRuntime && !runtime.banner_url.empty()) runtime.banner_url = AppendTimestampParam(runtime.banner_url);

    int productId = 0;
    ParseTaskId(product.ProductID, &productId);
    // A server item replaces a local one of the same number, never an
    // earlier item of this reply: the first of a number stays.
    std::set<int> serverIds;
    for (DependentItem item : parsed.items) {
        if (!IsListedDependentItem(item) || !CheckDependentItem(item, "LoadServerXml")) continue;
        int id = 0;
        ParseTaskId(item.ProductID, &id);
        const char* refusal = id == productId || id == DotNetTaskId ? "the id of another task"
                              : serverIds.count(id) > 0             ? "the id of an earlier item"
                                                                    : nullptr;
        if (refusal != nullptr) {
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(2, "[WARN] LoadServerXml, refused bind.item pid=[%s]: %s.",
                                  LogText(item.ProductID).c_str(), refusal);
            }
            continue;
        }
        serverIds.insert(id);
        {
            Lock guard(m_tasksLock);
            RemoveDependentItem(item);
            m_productConfig.Dependent.push_back(item);
        }
        m_stats.SetBindTaskForced(id, item.ForceInstall == L"true");
        m_stats.SetBindTaskMd5(id, JoinNonEmpty(item.md5, item.history_md5_32, item.history_md5_64, item.md5_64));
    }
    {
        Lock guard(m_tasksLock);
        m_serverRuntime = runtime;
    }

    m_sensors.TrackDownloaderConfig(WideToAcp(runtime.name), WideToAcp(runtime.process_name),
                                    LeadingNumber64(runtime.filesize), WideToAcp(runtime.download_url),
                                    WideToAcp(runtime.md5), WideToAcp(runtime.download_url_x64),
                                    WideToAcp(runtime.md5_64), code);
    m_stats.SetString("serverxmlmd5", runtime.HistoryMd5List());
    m_stats.SetString("xmlprodcutver", runtime.version);
    m_stats.SetTrackId(GetTrackId());
    return code == 0 && parsed.hasRuntime;
}

bool PymMgr::RemoveDependentItem(const DependentItem& item) {
    Lock guard(m_tasksLock);
    int wanted = 0;
    const bool numeric = ParseTaskId(item.ProductID, &wanted);
    auto& items = m_productConfig.Dependent;
    for (auto it = items.begin(); it != items.end(); ++it) {
        int id = 0;
        const bool same = numeric ? ParseTaskId(it->ProductID, &id) && id == wanted : it->ProductID == item.ProductID;
        if (same) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

std::wstring PymMgr::GetTrackId() {
    const std::wstring url = TrackIdUrl(m_productConfig.ProductID);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] get tid: %s", LogText(url).c_str());
    if (settings::Get(kProdWebHostSetting).empty()) return std::wstring();
    int code = -1;
    const std::string reply = CurlRequest(kHttpGet, url, {}, true, false, std::string(), code);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] response tid: %s", ReplyForLog(reply).c_str());
    return MbToWideLocale(TrackIdFromReply(reply));
}

bool PymMgr::IsNotSupportX86() {
    const std::wstring local = m_productConfig.NotSupportWin32;
    const std::wstring server = GetServerRuntime().not_support_win32;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(3, "[INFO] IsNotSupportX86 local config = %s", LogText(local).c_str());
        g_pSimpleLog->Log(3, "[INFO] IsNotSupportX86 server config = %s", LogText(server).c_str());
    }
    if (!server.empty()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] IsNotSupportX86 use server judge");
        return server == L"1";
    }
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] IsNotSupportX86 use local judge");
    return local == L"1";
}
