// The test application the stand-in's web API knows (tools/standin/routes_webapi.cpp).
#pragma once

#include "foundation/settings.h"
#include "services/product_api.h"
#include "tools/standin/standin_fixture.h"

namespace webapi_test {

const char kKey[] = "3f9a1c7e5b2d8046a1c3e5f7.pymt";
const char kSecret[] = "PymStandInAppSecret0123456789abcde";
const char kTokenBody[] =
    "{\"grant_type\":\"client_credentials\",\"app_secret\":\"PymStandInAppSecret0123456789abcde\"}";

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
