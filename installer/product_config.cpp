// The product configuration: its reader, the product-series post, and the
// manager's LoadLocalXml with the config folder, statistics, channel record
// and clipboard rule that follow from it.
#include "installer/product_config.h"

#include <nlohmann/json.hpp>

#include "foundation/settings.h"
#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "foundation/xml_cursor.h"
#include "installer/pym_mgr.h"
#include "installer/save_folder.h"
#include "installer/value_rules.h"
#include "services/install_stats.h"
#include "services/product_api.h"

const char kLicenseUrlSetting[] = "product.license_url";

namespace {

// The group element `name` among all children of the current element, made
// the parent: its children are then read with ReadChildElemText on the
// cursor's current element. False (position unchanged) when missing.
bool EnterGroup(XmlCursor& cursor, const std::wstring& name) {
    if (!cursor.IntoElem()) return false;
    cursor.ResetMainPos();
    if (cursor.FindElem(name)) return true;
    cursor.OutOfElem();
    return false;
}

void LeaveGroup(XmlCursor& cursor) { cursor.OutOfElem(); }

}  // namespace

bool ReadChildElemText(XmlCursor& cursor, std::wstring& out, const std::wstring& name) {
    if (!cursor.IntoElem()) return false;
    const bool found = cursor.FindElem(name);
    if (found) out = cursor.GetData();
    cursor.OutOfElem();
    return found;
}

DependentItem ReadDependentItem(XmlCursor& cursor, bool withDigests) {
    DependentItem item;
    ReadChildElemText(cursor, item.ProductID, L"ProductID");
    ReadChildElemText(cursor, item.ProductName, L"ProductName");
    ReadChildElemText(cursor, item.ProductExe, L"ProductExe");
    ReadChildElemText(cursor, item.Url_Down, L"Url_Down");
    ReadChildElemText(cursor, item.Url_Downx64, L"Url_Downx64");
    if (withDigests) {
        ReadChildElemText(cursor, item.md5, L"md5");
        ReadChildElemText(cursor, item.history_md5_32, L"history_md5_32");
        ReadChildElemText(cursor, item.md5_64, L"md5_64");
        ReadChildElemText(cursor, item.history_md5_64, L"history_md5_64");
        ReadChildElemText(cursor, item.filesize, L"filesize");
    }
    ReadChildElemText(cursor, item.ForceInstall, L"ForceInstall");
    ReadChildElemText(cursor, item.ProductArg, L"ProductArg");
    ReadChildElemText(cursor, item.ProductInstallArg, L"ProductInstallArg");
    ReadChildElemText(cursor, item.ProductInsCmple, L"ProductInsCmple");
    ReadChildElemText(cursor, item.ForkInstall, L"ForkInstall");
    return item;
}

bool IsListedDependentItem(const DependentItem& item) {
    return !item.ProductID.empty() && (!item.Url_Down.empty() || !item.Url_Downx64.empty());
}

ProductConfigResult ParseProductConfig(const std::string& utf8, bool wow64, const std::wstring& defaultServerHost,
                                       const std::wstring& defaultLicenseUrl, ProductConfig* config) {
    XmlCursor cursor;
    if (!cursor.SetDoc(Utf8ToWide(utf8))) return ProductConfigResult::kNotXml;
    if (!cursor.FindElem(L"Product")) return ProductConfigResult::kNoProduct;

    ProductConfig& c = *config;
    ReadChildElemText(cursor, c.ProductSkin, L"ProductSkin");
    ReadChildElemText(cursor, c.ProductBrand, L"ProductBrand");
    ReadChildElemText(cursor, c.ProductName, L"ProductName");
    ReadChildElemText(cursor, c.ProductExe, L"ProductExe");
    ReadChildElemText(cursor, c.ProductArg, L"ProductArg");
    if (!ReadChildElemText(cursor, c.FoldBottom, L"FoldBottom")) c.FoldBottom = L"1";
    ReadChildElemText(cursor, c.ProductInstallArg, L"ProductInstallArg");
    ReadChildElemText(cursor, c.ProductInsCmple, L"ProductInsCmple");
    ReadChildElemText(cursor, c.CustomInstallPath, L"CustomInstallPath");
    ReadChildElemText(cursor, c.IsAllowInstallAdminPath, L"IsAllowInstallAdminPath");
    if (!ReadChildElemText(cursor, c.ServerHost, L"ServerHost")) c.ServerHost = defaultServerHost;
    if (!c.ServerHost.empty() && c.ServerHost.back() != L'/') c.ServerHost += L'/';
    ReadChildElemText(cursor, c.ProductID, L"ProductID");
    ReadChildElemText(cursor, c.AppID, L"AppID");
    ReadChildElemText(cursor, c.Channel, L"Channel");
    if (EnterGroup(cursor, L"Downurl")) {
        ReadChildElemText(cursor, c.Downurl_OnlyUseLocalUrl, L"OnlyUseLocalUrl");
        ReadChildElemText(cursor, c.Downurl_Url_Down, L"Url_Down");
        ReadChildElemText(cursor, c.Downurl_Md5, L"Md5");
        LeaveGroup(cursor);
    }
    if (wow64 && EnterGroup(cursor, L"Downurl_x64")) {
        ReadChildElemText(cursor, c.Downurl_x64_OnlyUseLocalUrl, L"OnlyUseLocalUrl");
        ReadChildElemText(cursor, c.Downurl_x64_Url_Down, L"Url_Down");
        ReadChildElemText(cursor, c.Downurl_x64_Md5, L"Md5");
        LeaveGroup(cursor);
    }
    ReadChildElemText(cursor, c.InstallTime, L"InstallTime");
    if (EnterGroup(cursor, L"Installurl")) {
        ReadChildElemText(cursor, c.Installurl_OnlyUseLocalUrl, L"OnlyUseLocalUrl");
        ReadChildElemText(cursor, c.Installurl_Url_Install, L"Url_Install");
        LeaveGroup(cursor);
    }
    ReadChildElemText(cursor, c.Url_License, L"Url_License");
    if (c.Url_License.empty()) c.Url_License = defaultLicenseUrl;
    ReadChildElemText(cursor, c.UserAgreementUrl, L"UserAgreementUrl");
    ReadChildElemText(cursor, c.PrivacyAgreementUrl, L"PrivacyAgreementUrl");
    ReadChildElemText(cursor, c.Languages, L"Languages");
    ReadChildElemText(cursor, c.Dotnetminver, L"Dotnetminver");
    ReadChildElemText(cursor, c.Dotneturl, L"Dotneturl");
    ReadChildElemText(cursor, c.Dotnetmd5, L"Dotnetmd5");
    ReadChildElemText(cursor, c.AgreeUserLicense, L"AgreeUserLicense");
    ReadChildElemText(cursor, c.StartupProduct, L"StartupProduct");
    ReadChildElemText(cursor, c.Url_Jump, L"Url_Jump");
    ReadChildElemText(cursor, c.InstallErrorUrl, L"InstallErrorUrl");
    ReadChildElemText(cursor, c.InstallSalvageTitle, L"InstallSalvageTitle");
    ReadChildElemText(cursor, c.InstallSalvageContent, L"InstallSalvageContent");
    ReadChildElemText(cursor, c.NotSupportWin32, L"NotSupportWin32");
    ReadChildElemText(cursor, c.SceneCode, L"SceneCode");
    if (EnterGroup(cursor, L"Dependent")) {
        cursor.IntoElem();
        while (cursor.FindElem(L"item")) {
            const DependentItem item = ReadDependentItem(cursor, false);
            if (IsListedDependentItem(item)) c.Dependent.push_back(item);
            if (g_pSimpleLog) {
                g_pSimpleLog->Log(3, "[INFO] LoadLocalXml, dependent.item pid=[%s].", LogText(item.ProductID).c_str());
            }
        }
        cursor.OutOfElem();
        LeaveGroup(cursor);
    }
    if (EnterGroup(cursor, L"Clipboard")) {
        ReadChildElemText(cursor, c.Clipboard_Access, L"Access");
        ReadChildElemText(cursor, c.Clipboard_Keyword, L"Keyword");
        LeaveGroup(cursor);
    }
    return ProductConfigResult::kOk;
}

std::string ProductSeriesBody(const std::wstring& productId, const std::wstring& clientSign) {
    int id = 0;
    if (!ParseTaskId(productId, &id)) return std::string();
    const std::string sign =
        nlohmann::json(WideToUtf8Api(clientSign)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"product_id\":" + nlohmann::json(id).dump() + ", \"client_sign\":" + sign + "}";
}

bool PostProductSeries(const std::wstring& productId, const std::wstring& clientSign) {
    const std::string body = ProductSeriesBody(productId, clientSign);
    if (body.empty()) {
        if (g_pSimpleLog) {
            g_pSimpleLog->Log(2, "[WARN] post info skipped, product id=[%s] is no number.", LogText(productId).c_str());
        }
        return false;
    }
    const std::string token = ProductApi::GetAccessToken(WideToUtf8(productId), WideToUtf8Api(clientSign), "1.1.1");
    std::vector<std::string> headers = {"Content-Type: application/json"};
    ProductApi::AddBearer(headers, token);
    const std::string reply = ProductApi::PostWithHostFallback(kProductApiProductSeriesPath, headers, body);
    if (ProductApi::ReplyCode(reply) == 0) {
        if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] post info ok.");
        return true;
    }
    if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] post info failed! result=[%s].", reply.c_str());
    return false;
}

bool PymMgr::LoadLocalXml() {
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] LoadLocalXml");
    std::string bytes;
    if (!m_platform.ResourceBytes(L"XML", 106, &bytes)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml, find failed!");
        return false;
    }
    if (bytes.empty()) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml, size error!");
        return false;
    }
    return LoadLocalXmlFrom(bytes);
}

bool PymMgr::LoadLocalXmlFrom(const std::string& utf8) {
    ProductConfig config;
    const ProductConfigResult parsed =
        ParseProductConfig(utf8, m_platform.IsWow64(), Utf8ToWide(settings::Get(InstallStats::kPlatformHostSetting)),
                           Utf8ToWide(settings::Get(kLicenseUrlSetting)), &config);
    if (parsed == ProductConfigResult::kNotXml) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml err 3");
        return false;
    }
    if (parsed == ProductConfigResult::kNoProduct) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml, not find product.");
        return false;
    }
    if (!CheckProductConfig(config)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(1, "[ERROR] LoadLocalXml, refused product configuration.");
        return false;
    }

    m_stats.SetPlatformHost(config.ServerHost);
    const std::wstring configFolder = GetDefaultSaveFolder(m_platform, config.ProductBrand, false);
    if (g_pSimpleLog) g_pSimpleLog->Log(3, "[INFO] config folder=[%s].", WideToAcp(configFolder).c_str());
    for (const DependentItem& item : config.Dependent) {
        int id = 0;
        ParseTaskId(item.ProductID, &id);
        m_stats.SetBindTaskForced(id, item.ForceInstall == L"true");
    }
    std::wstring clipboard;
    if (config.Clipboard_Access == L"1") clipboard = ReadClipboardMatch(config.Clipboard_Keyword);
    m_platform.WriteChannelRecord(config.ProductID, config.AppID, config.Channel);
    const std::wstring clientSign = m_platform.ClientSign(config.ProductBrand);
    {
        Lock guard(m_tasksLock);
        m_productConfig = config;
        m_wstrConfigFolder = configFolder;
        m_wstrRunConfigPath = RunConfigPath(configFolder, config.ProductID);
        m_wstrClipboardText = clipboard;
    }
    const std::wstring root = GetDefaultInstallRoot();
    if (!root.empty()) {
        Lock guard(m_tasksLock);
        m_wstrProgramFilesDir = root;
    }
    m_stats.SetString("product_id", config.ProductID);
    m_stats.SetString("client_sign", clientSign);
    m_stats.SetString("channel", config.Channel);
    m_stats.SetString("defchannel", m_platform.DefaultChannel());
    m_stats.SetString("scene_code", config.SceneCode);
    PostProductSeries(config.ProductID, clientSign);
    return true;
}

namespace {

// Whether a clipboard text that begins with the keyword can be a switch the
// installer lines carry themselves ("/DIR=..." after keyword "/" or "/D"):
// the installer would take the clipboard's value for it. A keyword that
// names a switch of its own ("/ACTCODE=") cannot.
bool KeywordMayNameALineSwitch(const std::wstring& keyword) {
    static const wchar_t* const kLineSwitches[] = {
        L"VERYSILENT", L"NOPAGE",      L"LANG", L"LOG",        L"installpath",
        L"DIR",        L"PYMWIN",      L"PID",  L"SCENE_CODE", L"TOKEN_PRODUCTINSTALL_ARG",
        L"NOTRUN",     L"HOSTINFOPATH"};
    if (keyword.empty() || keyword[0] != L'/') return false;
    const size_t separator = keyword.find_first_of(L"=:", 1);
    const std::wstring name = keyword.substr(1, separator == std::wstring::npos ? std::wstring::npos : separator - 1);
    for (const wchar_t* known : kLineSwitches) {
        const std::wstring switchName = known;
        // With its separator the keyword names the switch whole; without,
        // the clipboard text goes on with the name.
        if (separator != std::wstring::npos ? EqualsNoCase(name, switchName)
                                            : EqualsNoCase(name, switchName.substr(0, name.size()))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::wstring PymMgr::ReadClipboardMatch(const std::wstring& keyword) {
    // The keyword and one token: letters, digits and "-_.=+:/@~", so the text
    // cannot add a second switch or a quote to the product's line, nor (with
    // the keyword rule above) give a value to a switch of the line. The text
    // itself is never logged.
    static const std::wstring kTokenCharacters = L"-_.=+:/@~";
    const auto isTokenCharacter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
               kTokenCharacters.find(c) != std::wstring::npos;
    };
    if (keyword.empty()) return std::wstring();
    for (wchar_t c : keyword) {
        if (!isTokenCharacter(c)) {
            if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] clipboard keyword refused: not one token.");
            return std::wstring();
        }
    }
    if (KeywordMayNameALineSwitch(keyword)) {
        if (g_pSimpleLog) g_pSimpleLog->Log(2, "[WARN] clipboard keyword refused: it may begin a switch of the line.");
        return std::wstring();
    }
    const std::string narrowKeyword = WideToAcp(keyword);
    bool longer = false;
    // Room for a line break after the token.
    std::string text = m_platform.ClipboardText(narrowKeyword.size() + kClipboardTokenMax + 2, &longer);
    if (longer) return std::wstring();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    if (text.compare(0, narrowKeyword.size(), narrowKeyword) != 0) return std::wstring();
    if (text.size() > narrowKeyword.size() + kClipboardTokenMax) return std::wstring();
    for (size_t i = narrowKeyword.size(); i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80 || !isTokenCharacter(static_cast<wchar_t>(text[i]))) {
            return std::wstring();
        }
    }
    return MbToWideLocale(text);
}
