// A test fixture around the stand-in: ready, its record cleared, and its
// test authority trusted for the length of each test.
#pragma once

#include <gtest/gtest.h>

#include "foundation/http.h"
#include "tools/standin/standin_client.h"

namespace standin {

class StandInTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        server.Reset();
        SetHttpCaBundle(server.CaBundle());
    }
    void TearDown() override { SetHttpCaBundle(""); }

    static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

    StandIn server;
};

}  // namespace standin
