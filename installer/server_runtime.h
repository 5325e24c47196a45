// The server's runtime configuration: the current facts about the product
// (package URLs and digests, version, .NET requirement, pages, install-folder
// rules, further products), fetched once on the Prepare thread. Its reply is
// an XML document with root "qvrp"; ParseServerRuntime reads it, the
// manager's LoadServerXml (server_runtime.cpp) fetches it, checks every value
// that reaches a command line, a path or a request, merges the server's
// items into the product's list and then fetches the track id.
//
// The request goes to the static file beside the local package
// (Downurl/Url_Down's folder + "/xml/" + AppID + "_" + Channel + ".xml")
// when AppID and Channel are set, else to the platform service's query. It
// is made over https only (plain http only when the setting
// "runtime.allow_http" is "1", which only a test's settings set), and every
// value it carries is percent-encoded.
#pragma once

#include <string>
#include <vector>

#include "installer/product_config.h"

struct ServerRuntime {
    std::wstring name;
    std::wstring version;
    std::wstring process_name;
    std::wstring install_url;
    std::wstring download_url;
    std::wstring download_url_with_framework;
    std::wstring download_url_net;
    std::wstring download_url_net_with_framework;
    std::wstring download_url_x64;
    std::wstring banner_url;
    std::wstring oiap_url;
    std::wstring md5;
    std::wstring history_md5_32;
    std::wstring md5_64;
    std::wstring history_md5_64;
    std::wstring filesize;
    std::wstring netfx_minver;
    std::wstring netfxlite_url;
    std::wstring languages;
    std::wstring Url_Jump;
    std::wstring install_error_url;
    std::wstring custom_install_path;
    std::wstring is_allow_install_admin_path;
    std::wstring user_agreement_url;
    std::wstring privacy_agreement_url;
    std::wstring not_support_win32;
    // The digest list of the .NET installer at netfxlite_url, when the
    // server gives one ("netfxlite_md5").
    std::wstring netfxlite_md5;

    // JoinNonEmpty(md5, history_md5_32, history_md5_64, md5_64).
    std::wstring HistoryMd5List() const;
};

// What a reply held.
struct ServerRuntimeReply {
    bool hasDocument = false;          // qvrp/downloader was there
    bool hasRuntime = false;           // and downloader/runtime
    std::vector<DependentItem> items;  // downloader/bind/item, document order, unchecked
};

// Reads the reply into `runtime` (absent elements leave their field as it
// is) and lists the bind items. Logs "[INFO] LoadServerXml downloader.runtime."
// and each item's id as the reply is read.
ServerRuntimeReply ParseServerRuntime(const std::string& utf8, ServerRuntime* runtime);

// The URL the runtime configuration is asked at (see the file's comment).
std::wstring ServerRuntimeUrl(const ProductConfig& product, const std::wstring& clientSign,
                              const std::wstring& pymVersion, bool wow64);
// Whether the request may go to that URL: https, or http when the setting
// allows it.
bool IsAllowedRuntimeUrl(const std::wstring& url);

// The track-id endpoint: the product-web host setting + "/api/v1/prodweb/trk"
// + "?pid=" + the product id (percent-encoded) + "&os=Windows".
std::wstring TrackIdUrl(const std::wstring& productId);
// The track id of a reply that holds "\"code\":0": the text after
// "\"data\":\"" up to the next double quote; empty otherwise.
std::string TrackIdFromReply(const std::string& reply);

extern const char kProdWebHostSetting[];       // "prodweb.host"
extern const char kRuntimeAllowHttpSetting[];  // "runtime.allow_http"
