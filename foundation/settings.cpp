#include "foundation/settings.h"

#include <mutex>

namespace settings {
namespace {

std::mutex g_lock;

std::map<std::string, std::string>& Values() {
    static std::map<std::string, std::string> values;
    return values;
}

}  // namespace

const char kCaBundleKey[] = "http.ca_bundle";

std::string Get(const std::string& key) {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = Values().find(key);
    return it == Values().end() ? std::string() : it->second;
}

void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(g_lock);
    Values()[key] = value;
}

void SetMany(const std::map<std::string, std::string>& values) {
    for (const auto& value : values) Set(value.first, value.second);
}

const std::map<std::string, std::string>& BuiltInSettings() {
    // The maker's services. The web API's account values identify this
    // program to the token service; they are no user's secret.
    static const std::map<std::string, std::string> values = {
        {"webapi.host", "https://api.brantivo.com"},
        {"webapi.alt_host", "https://api2.brantivo.com"},
        {"webapi.app_key", "7c41e9a2d05b3f68c1a4e7d2.pym"},
        {"webapi.app_secret", "Brv9pYm2Qx7tL4kZ8wN3cR6sD1fH5jG0"},
        {"platform.host", "https://platform.brantivo.com/"},
        {"prodweb.host", "https://prodweb.brantivo.com"},
        {"product.license_url", "https://www.brantivo.com/salvadex/license.html"},
        {"analytics.server1", "https://sa.brantivo.com:8106"},
        {"analytics.server2", "https://sa2.brantivo.com:8106"},
        {"analytics.project", "UA_Pym_Web"},
        {kCaBundleKey, ""},
    };
    return values;
}

void UseBuiltInSettings() { SetMany(BuiltInSettings()); }

}  // namespace settings
