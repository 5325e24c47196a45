// The script bridge of the web views: what a page's script may ask of the
// installer through window.external, and the call the installer makes into
// the banner page.
//
// A page calls QVClientFunction with a JSON text. The one request the
// installer knows asks it to open a URL in the user's browser; the answer
// is one of three fixed JSON texts. The rules here are portable and decide
// everything: whether the page may ask at all (its top-level document must
// be on the host of the configured banner or licence page, so a page the
// view was led to elsewhere cannot open anything), what the request says,
// which URL may be opened (http or https, no blank, quote or control
// character, so it stays one argument wherever it is handed on) and how
// the cache-defeating "_t=" parameter joins it (before a "#fragment"). The
// dispatch interface that carries the calls is Windows code
// (script_external.h).
#pragma once

#include <cstdint>
#include <string>

class PymMgr;

namespace script_bridge {

// The script names of window.external and their dispatch ids.
constexpr const wchar_t* kClientFunctionName = L"QVClientFunction";
constexpr const wchar_t* kClientLabelName = L"QVClientLabel";
constexpr long kClientFunctionId = 500;
constexpr long kClientLabelId = 501;

// The request's two tests (exact substrings, quotes included) and its member.
extern const wchar_t kRequestAction[];  // "action":"QV_APP_OPEN_BROWSER"
extern const wchar_t kRequestMode[];    // "mode":"h5_to_app"

// The replies, exactly as the pages expect them ("sesssion_id" included).
extern const wchar_t kReplyOpened[];
extern const wchar_t kReplyNotOpened[];
extern const wchar_t kReplyUnsupported[];

// The banner call: the page's function and its one argument.
extern const wchar_t kShowContentFunction[];  // "QVAppInvoke"
extern const wchar_t kShowContentArgument[];

// Opens a URL for a page; true when it was handed on.
class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    virtual bool Open(const std::wstring& url) = 0;
};

// Opens through the manager's page opening: the preferred browser with the
// URL as one quoted argument, or the shell's "Open" when there is none.
class ManagerUrlOpener : public IUrlOpener {
public:
    explicit ManagerUrlOpener(PymMgr& manager) : m_manager(manager) {}
    bool Open(const std::wstring& url) override;

private:
    PymMgr& m_manager;
};

// The string value of key in a JSON text: after the first quote-key-quote-
// colon-quote up to the next quote; empty when the pattern or the closing
// quote is missing. No unescaping, no blanks allowed around the colon.
std::wstring GetJsonStringValue(const std::wstring& text, const std::wstring& key);

// The host of an http or https URL, in lower case: between "://" and the
// first "/", "?" or "#", without a port. Empty for other schemes, for a
// host with user information ("@") and for an empty host.
std::wstring UrlHost(const std::wstring& url);

// True when the page's top-level URL is on the host of the banner or the
// licence URL (either may be empty, and an empty one allows nothing).
bool IsBridgePage(const std::wstring& pageUrl, const std::wstring& bannerUrl, const std::wstring& licenseUrl);

// The reply to a request text: the opened reply when it holds both tests
// and its "url" is openable and the opener took it (with the time
// parameter), the not-opened reply when it holds both tests otherwise, the
// unsupported reply for anything else. Openable: IsPageUrl (http:// or
// https:// with something after it, and no blank, double quote or control
// character).
std::wstring HandleClientFunction(const std::wstring& request, IUrlOpener& opener, uint32_t nowSeconds);

}  // namespace script_bridge
