// The test report on a real framebuffer in a fresh root: fifteen white "not tested" lines on a
// fresh database, red and green lines for stored fails and passes, and a stored value outside
// the verdicts shown as not tested; any key ends it.
#include <algorithm>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <vector>

#include "factorymenu/core/whole_phone.h"
#include "factorymenu/core/pending_verdicts.h"
#include "factorymenu/core/tables.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

class ReportScreen : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;
    void SetUp() override {
        ensure_productinfo(root);
        pending_verdicts_reset();
        ASSERT_NE(fb_back_buffer(), nullptr);
    }

    // The x after the last pixel of a colour in a text row of the back buffer (0 when none).
    static int ink_end(int row, Rgb colour) {
        const PixelView back = back_buffer();
        int end = 0;
        for (int y = row * 35 + 1; y < row * 35 + 35; y++)
            for (int x = 0; x < back.width(); x++)
                if (back.at(x, y) == colour && x + 1 > end) end = x + 1;
        return end;
    }
    // Shows the report and returns the colour of each item's line ('w', 'r', 'g' or '?'),
    // read while the report waits for its key; *ends gets where each line's ink ends.
    std::string report_colours(std::vector<int> *ends = nullptr) {
        ItemRun report(show_test_report);
        EXPECT_TRUE(report.waits_for_key());
        if (ends)
            for (int i = 0; i < TEST_ITEM_COUNT; i++)
                ends->push_back(std::max(ink_end(2 + i, kRed), ink_end(2 + i, kGreen)));
        std::string out;
        for (int i = 0; i < TEST_ITEM_COUNT; i++) {
            int white = row_pixels(root, 2 + i, kWhite), red = row_pixels(root, 2 + i, kRed),
                green = row_pixels(root, 2 + i, kGreen);
            out += (white && !red && !green)   ? 'w'
                   : (red && !white && !green) ? 'r'
                   : (green && !white && !red) ? 'g'
                                               : '?';
        }
        EXPECT_EQ(report.answer(KEY_POWER), 0);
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

// A verdict the database does not hold yet ends in "*": " 按键: 失败" ends at x 170, the mark
// takes one more cell; " 触摸屏: 失败", on disk, ends within 199.
TEST_F(ReportScreen, VerdictsNotOnDiskAreMarked) {
    test_init();
    ASSERT_EQ(test_store_result(ITEM_TP, RESULT_FAIL), 1);
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "productinfo", "full", &error), 0) << error;
    ASSERT_EQ(test_store_result(ITEM_KEY, RESULT_FAIL), -1);
    std::vector<int> ends;
    EXPECT_EQ(report_colours(&ends), "rrwwwwwwwwwwwww");
    EXPECT_GT(ends[1], 170) << "the mark";
    EXPECT_LE(ends[0], 199);
    EXPECT_GT(ends[0], 170);

    ASSERT_EQ(sim_set(root.path(), "productinfo", "ok", &error), 0) << error;
    ASSERT_EQ(test_store_result(ITEM_KEY, RESULT_FAIL), 1);
    ends.clear();
    report_colours(&ends);
    EXPECT_LE(ends[1], 170) << "saved now";
}

}  // namespace
