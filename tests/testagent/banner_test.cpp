// The agent's version and banner texts, with the release of a simulated handset.
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "platform/properties.h"
#include "testagent/handlers/banner.h"
#include "tests/support/temp_root.h"

namespace {

TEST(BannerTest, BannerAndVersion) {
    TempRoot root;
    EXPECT_STREQ(testGetVersion(), "v0.3.1");
    std::regex form(
        "AutoTest for android 4\\.4\\.2, [A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_match(testGetBanner(), form)) << testGetBanner();
    property_set("ro.build.version.release", "");
    EXPECT_EQ(std::string(testGetBanner()).rfind("AutoTest for android 2.3, ", 0), 0u)
        << testGetBanner();
}

}  // namespace
