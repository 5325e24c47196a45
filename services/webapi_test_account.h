// The test application the stand-in's web API knows (tools/standin/routes_webapi.cpp).
#pragma once

#include <string>
#include <vector>

#include "foundation/settings.h"
#include "services/product_api.h"
#include "tools/standin/standin_fixture.h"

namespace webapi_test {

const char kKey[] = "3f9a1c7e5b2d8046a1c3e5f7.pymt";
const char kSecret[] = "PymStandInAppSecret0123456789abcde";
const char kTokenBody[] =
    "{\"grant_type\":\"client_credentials\",\"app_secret\":\"PymStandInAppSecret0123456789abcde\"}";

// How often `piece` stands in `text` (overlapping occurrences counted).
inline size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The headers the client sets itself, as "Name: value", in the order sent;
// with dropParameters a value ends before its first ";" (the multipart
// boundary).
inline std::vector<std::string> OwnHeaders(const standin::SeenRequest& r, bool dropParameters = false) {
    std::vector<std::string> out;
    for (const auto& h : r.headers) {
        if (h.first == "Authorization" || h.first == "Content-Type" || h.first.rfind("X-", 0) == 0) {
            out.push_back(h.first + ": " + (dropParameters ? h.second.substr(0, h.second.find(';')) : h.second));
        }
    }
    return out;
}

// The stand-in, with the test application's key and secret set; every
// web-API setting is reset afterwards.
class WebApiTest : public standin::StandInTest {
protected:
    void SetUp() override {
        standin::StandInTest::SetUp();
        settings::Set(kProductApiAppKeyKey, kKey);
        settings::Set(kProductApiAppSecretKey, kSecret);
    }
    void TearDown() override {
        for (const char* key :
             {kProductApiHostKey, kProductApiAltHostKey, kProductApiAppKeyKey, kProductApiAppSecretKey}) {
            settings::Set(key, "");
        }
        standin::StandInTest::TearDown();
    }
};

}  // namespace webapi_test
