#include "foundation/settings.h"

#include <map>
#include <mutex>

namespace settings {
namespace {

std::mutex g_lock;

std::map<std::string, std::string>& Values() {
    static std::map<std::string, std::string> values;
    return values;
}

}  // namespace

std::string Get(const std::string& key) {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = Values().find(key);
    return it == Values().end() ? std::string() : it->second;
}

void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(g_lock);
    Values()[key] = value;
}

}  // namespace settings
