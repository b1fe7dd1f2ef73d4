// The test report on a real framebuffer in a fresh root: fifteen white "not tested" lines on a
// fresh database, red and green lines for stored fails and passes, and a stored value outside
// the verdicts shown as not tested; any key ends it.
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "factorymenu/core/auto_test.h"
#include "factorymenu/core/test_table.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

class ReportScreen : public ::testing::Test {
  protected:
    TempRoot root;
    void SetUp() override {
        ensure_productinfo(root);
        ui_init();
        ASSERT_NE(fb_back_buffer(), nullptr);
        ui_clear_key_queue();
    }

    // Shows the report and returns the colour of each item's line ('w', 'r', 'g' or '?'),
    // read while the report waits for its key.
    std::string report_colours() {
        std::thread report([] { EXPECT_EQ(show_test_report(), 0); });
        EXPECT_TRUE(wait_until([] { return key_queue_waiters() == 1; }));
        std::string out;
        for (int i = 0; i < TEST_ITEM_COUNT; i++) {
            int white = row_pixels(root, 2 + i, kWhite), red = row_pixels(root, 2 + i, kRed),
                green = row_pixels(root, 2 + i, kGreen);
            out += (white && !red && !green)   ? 'w'
                   : (red && !white && !green) ? 'r'
                   : (green && !white && !red) ? 'g'
                                               : '?';
        }
        key_queue_push(116);
        report.join();
        return out;
    }
};

TEST_F(ReportScreen, FreshAndFilledDatabase) {
    test_init();
    EXPECT_EQ(report_colours(), "wwwwwwwwwwwwwww");
    EXPECT_EQ(screen_pixel(root, 5, 5), kBar);  // the title bar
    EXPECT_EQ(row_pixels(root, 17, kWhite), 0);
    EXPECT_NE(root.log().find("<14>-TEST_WIFI,0"), std::string::npos);

    db_exec(root,
            "UPDATE factorytest SET value=1 WHERE name='TEST_TP';"
            "UPDATE factorytest SET value=2 WHERE name='TEST_KEY';"
            "UPDATE factorytest SET value=7 WHERE name='TEST_FM';"
            "UPDATE factorytest SET value=1 WHERE name='TEST_SDCARD';"
            "UPDATE factorytest SET value=2 WHERE name='TEST_WIFI';");
    test_init();
    EXPECT_EQ(report_colours(), "rgwwwwwwwwwrwwg");
    std::string log = root.log();
    EXPECT_NE(log.find("<0>-TEST_TP,1"), std::string::npos);
    EXPECT_NE(log.find("<9>-TEST_FM,0"), std::string::npos);
}

}  // namespace
