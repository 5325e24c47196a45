/*
 * Decides what a page may ask of the installer and carries the request out. IsBridgePage compares
 * hosts taken out by UrlHost; HandleClientFunction tests the request text, extracts its URL, and
 * passes an acceptable one with a time parameter to the opener. It keeps no state, and
 * HandleClientFunction does not check the page itself, so its caller has to ask IsBridgePage
 * first.
 */
#include "app/script_bridge.h"

#include <algorithm>
#include <cwctype>

#include "foundation/process.h"
#include "foundation/text.h"
#include "installer/product_start.h"
#include "installer/pym_mgr.h"

namespace script_bridge {

// A const array at namespace scope is private to its source file by default; the extern
// declarations in the included header make these visible to others.
const wchar_t kRequestAction[] = L"\"action\":\"QV_APP_OPEN_BROWSER\"";
const wchar_t kRequestMode[] = L"\"mode\":\"h5_to_app\"";

const wchar_t kReplyOpened[] =
    L"{\"status\":200,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\",\"result\":\"ok\"}";
const wchar_t kReplyNotOpened[] =
    L"{\"status\":500,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\",\"result\":\"open "
    L"url err\"}";
const wchar_t kReplyUnsupported[] =
    L"{\"status\":404,\"msg\":\"\",\"sesssion_id\":\"1234567\",\"action\":\"QV_APP_OPEN_BROWSER\",\"result\":"
    L"\"unsupported method\"}";

const wchar_t kShowContentFunction[] = L"QVAppInvoke";
const wchar_t kShowContentArgument[] =
    L"{\"action\":\"QV_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":\"1.0\","
    L"\"params\":{}}";

bool ManagerUrlOpener::Open(const std::wstring& url) { return m_manager.OpenUrlWithPreferredBrowser(url, false); }

std::wstring GetJsonStringValue(const std::wstring& text, const std::wstring& key) {
    // For key "url" the pattern has 7 characters. In {"url":"b"} it is found at 1, so the value
    // starts at 8 and ends before the quote at 9.
    const std::wstring pattern = L"\"" + key + L"\":\"";
    const size_t at = text.find(pattern);
    if (at == std::wstring::npos) return std::wstring();
    const size_t start = at + pattern.size();
    const size_t end = text.find(L'"', start);
    if (end == std::wstring::npos) return std::wstring();
    return text.substr(start, end - start);
}

std::wstring UrlHost(const std::wstring& url) {
    std::wstring rest;
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
        const std::wstring prefix = scheme;
        // The size test keeps std::equal inside the URL and demands something after the scheme. At
        // most one prefix can match, since they differ at the fifth character.
        if (url.size() > prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), url.begin(),
                       [](wchar_t a, wchar_t b) { return a == static_cast<wchar_t>(std::towlower(b)); })) {
            rest = url.substr(prefix.size());
        }
    }
    // A backslash ends the host too, as browsers read it like a slash. With no scheme matched,
    // rest is empty and so is the result.
    const size_t end = rest.find_first_of(L"/?#\\");
    std::wstring authority = rest.substr(0, end);
    if (authority.find(L'@') != std::wstring::npos) return std::wstring();
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) return std::wstring();
        // An IPv6 address contains colons itself, so it is cut after its bracket: "[::1]:8080"
        // gives "[::1]".
        authority = authority.substr(0, close + 1);
    } else {
        authority = authority.substr(0, authority.find(L':'));
    }
    for (wchar_t& c : authority) c = static_cast<wchar_t>(std::towlower(c));
    return authority;
}

bool IsBridgePage(const std::wstring& pageUrl, const std::wstring& bannerUrl, const std::wstring& licenseUrl) {
    const std::wstring page = UrlHost(pageUrl);
    // Without this test, an empty page host would equal the empty host of an address that is not
    // configured.
    if (page.empty()) return false;
    return page == UrlHost(bannerUrl) || page == UrlHost(licenseUrl);
}

std::wstring HandleClientFunction(const std::wstring& request, IUrlOpener& opener, uint32_t nowSeconds) {
    if (request.find(kRequestAction) == std::wstring::npos || request.find(kRequestMode) == std::wstring::npos) {
        return kReplyUnsupported;
    }
    const std::wstring url = GetJsonStringValue(request, L"url");
    // The opener is reached only after IsPageUrl accepts; a request without a "url" member gives
    // an empty text and stops there.
    if (IsPageUrl(url) && opener.Open(AppendTimestampParamAt(url, nowSeconds))) return kReplyOpened;
    return kReplyNotOpened;
}

}  // namespace script_bridge
