// The product configuration: everything that makes this installer fetch and
// install one product, carried in the program's resources (type "XML", id
// 106; UTF-8, root element "Product") and read once at start-up.
//
// ParseProductConfig turns the document into the record (missing elements
// take their defaults, groups such as Dependent/item keep document order);
// the manager's LoadLocalXml (product_config.cpp) adds what follows from it:
// the config folder, the statistics, the channel record, the clipboard rule
// and the product-series post.
#pragma once

#include <string>
#include <vector>

class XmlCursor;

// A further product installed beside the main one, from the product
// configuration or the server (only the server's carries digests and size).
struct DependentItem {
    std::wstring ProductID;
    std::wstring ProductName;
    std::wstring ProductExe;
    std::wstring ProductArg;
    std::wstring ProductInstallArg;
    std::wstring ProductInsCmple;
    std::wstring Url_Down;     // 32-bit package
    std::wstring Url_Downx64;  // 64-bit package
    std::wstring ForceInstall = L"true";
    std::wstring md5;
    std::wstring history_md5_32;
    std::wstring md5_64;
    std::wstring history_md5_64;
    std::wstring filesize;
    std::wstring ForkInstall;
};

struct ProductConfig {
    std::wstring ProductSkin;
    std::wstring ProductBrand;
    std::wstring ProductName;
    std::wstring ProductExe;
    std::wstring ProductArg;
    std::wstring FoldBottom;
    std::wstring ServerHost;
    std::wstring ProductInstallArg;
    std::wstring ProductInsCmple;
    std::wstring ProductID;
    std::wstring AppID;
    std::wstring Channel;
    std::wstring Downurl_OnlyUseLocalUrl;
    std::wstring Downurl_Url_Down;
    std::wstring Downurl_x64_OnlyUseLocalUrl;
    std::wstring Downurl_x64_Url_Down;
    std::wstring Dotnetminver;
    std::wstring Dotneturl;
    std::wstring Installurl_OnlyUseLocalUrl;
    std::wstring Installurl_Url_Install;
    std::wstring Languages;
    std::wstring Url_License;
    std::wstring InstallTime;
    std::wstring AgreeUserLicense;
    std::wstring CustomInstallPath;
    std::wstring IsAllowInstallAdminPath;
    std::wstring StartupProduct;
    std::wstring Url_Jump;
    std::wstring InstallErrorUrl;
    std::wstring InstallSalvageTitle;
    std::wstring InstallSalvageContent;
    std::vector<DependentItem> Dependent;
    std::wstring UserAgreementUrl;
    std::wstring PrivacyAgreementUrl;
    std::wstring NotSupportWin32;
    std::wstring SceneCode;
    // The digests of the local packages: Downurl/Md5, Downurl_x64/Md5 and
    // Dotnetmd5, ","-separated lists checked like the server's. Without them
    // a package from a local URL has nothing to be verified against.
    std::wstring Downurl_Md5;
    std::wstring Downurl_x64_Md5;
    std::wstring Dotnetmd5;
    // Clipboard/Access and Clipboard/Keyword.
    std::wstring Clipboard_Access;
    std::wstring Clipboard_Keyword;
};

// Among the children of the cursor's current element, from the first child
// on, the first element named `name`: its text goes to `out` (left as it is
// when there is none). The cursor's current element is the same afterwards.
bool ReadChildElemText(XmlCursor& cursor, std::wstring& out, const std::wstring& name);

// The item that is the cursor's current element; the product configuration's
// items carry no digests and size (withDigests false), the server's do.
DependentItem ReadDependentItem(XmlCursor& cursor, bool withDigests);

// How ParseProductConfig ended.
enum class ProductConfigResult { kOk, kNotXml, kNoProduct };

// The document (UTF-8 bytes) into `config`, with the defaults of missing
// elements. `wow64` decides whether Downurl_x64 is read. `defaultServerHost`
// and `defaultLicenseUrl` stand in for a missing ServerHost and a missing or
// empty Url_License. Logs each dependent item ("[INFO] LoadLocalXml,
// dependent.item pid=[%s].").
ProductConfigResult ParseProductConfig(const std::string& utf8, bool wow64, const std::wstring& defaultServerHost,
                                       const std::wstring& defaultLicenseUrl, ProductConfig* config);

// Whether a dependent item enters the list: a ProductID and a package URL.
bool IsListedDependentItem(const DependentItem& item);

// The body of the product-series post: {"product_id":N, "client_sign":"S"},
// the id a JSON number and the identity a JSON string written by the JSON
// library (one blank after the comma). Empty when the id is not a task id
// (ParseTaskId): such an id is not posted.
std::string ProductSeriesBody(const std::wstring& productId, const std::wstring& clientSign);

// Posts the product-series record to the web API ("/v1/product/series",
// with a fresh access token); true when the reply's code is 0. Nothing is
// sent when the body is empty.
bool PostProductSeries(const std::wstring& productId, const std::wstring& clientSign);

// The setting of the licence page used when Url_License is missing or
// empty; a missing ServerHost takes the platform host setting of the
// install statistics ("platform.host").
extern const char kLicenseUrlSetting[];  // "product.license_url"
