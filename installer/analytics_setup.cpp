// The analytics wrapper's set-up: its servers, the distinct id and the
// product facts every event carries.
#include "foundation/lang_mgr.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "installer/pym_mgr.h"
#include "services/analytics_client.h"
#include "services/sensors_mgr.h"

void PymMgr::InitAnalytics(const std::string& project, const std::string& tid) {
    const ProductConfig& p = m_productConfig;
    const std::string clientSign = WideToAcp(m_platform.ClientSign(p.ProductBrand));
    const std::string ownVersion = WideToAcp(GetPymVersion(true));
    const std::string productId = WideToAcp(p.ProductID);
    const std::string serverVersion = WideToAcp(GetServerRuntime().version);
    const std::string channel = WideToAcp(p.Channel);
    const std::string scene = WideToAcp(p.SceneCode);
    const std::string brand = WideToAcp(p.ProductBrand);
    const std::string lang = WideToAcp(LangMgr(m_platform.Locales()).GetLangCode(GetSelectLang()));

    // The main and the alternate server, each a setting of scheme, host and
    // port ("https://" + host + ":8106" for the maker's).
    std::vector<std::string> servers;
    for (const char* key : {"analytics.server1", "analytics.server2"}) {
        const std::string server = settings::Get(key);
        if (!server.empty()) servers.push_back(server + "/sa?project=" + AnalyticsClient::PercentEncode(project));
    }
    m_sensors.Init(servers, clientSign, tid);
    if (!m_sensors.Inited()) return;
    m_sensors.RegisterSuperProperty("downloader_ver", ownVersion);
    m_sensors.RegisterSuperProperty("scene_code", scene);
    m_sensors.RegisterProductProperties(productId, serverVersion, channel, brand, lang);
}
