// The test application the stand-in's web API knows (tools/standin/routes_webapi.cpp).
#pragma once

namespace webapi_test {

const char kKey[] = "3f9a1c7e5b2d8046a1c3e5f7.pymt";
const char kSecret[] = "PymStandInAppSecret0123456789abcde";
const char kTokenBody[] =
    "{\"grant_type\":\"client_credentials\",\"app_secret\":\"PymStandInAppSecret0123456789abcde\"}";

}  // namespace webapi_test
