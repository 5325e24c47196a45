// The fixture of the GoogleTest suites of kit windows under Wine: the kit
// set up once for the program, with the skin archive of its resources.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "uikit/window.h"

namespace uikit_test {

struct KitWindowTest : testing::Test {
    static void SetUpTestSuite() {
        uikit::InitKit(GetModuleHandleW(nullptr));
        ASSERT_TRUE(uikit::LoadSkinArchive(GetModuleHandleW(nullptr), 133));
    }
};

}  // namespace uikit_test
