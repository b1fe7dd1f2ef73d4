// The vibrator and backlight test on the default handset's sysfs files: the vibration time,
// the halving display and key backlight levels as the files show them over time, the final
// levels, keys pressed during the dimming, and missing or unreadable files.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/items/vibrator_backlight_item.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

class VibratorBacklightTest : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;

    // Runs the test while watching two files: each distinct value they took, in order, until
    // the verdict wait starts; then gives `key`.
    TestResult run_watching(const char *a, const char *b, std::vector<int> *seen_a,
                            std::vector<int> *seen_b, int key, int early_key = 0) {
        ItemRun run(test_vb_bl_start);
        auto note = [&](const char *file, std::vector<int> *seen) {
            std::string text = root.read(file);
            if (text.empty()) return;  // between the file's truncation and the write
            int v = atoi(text.c_str());
            if (seen->empty() || seen->back() != v) seen->push_back(v);
        };
        bool early_sent = false;
        while (key_queue_waiters() == 0 && !run.done()) {
            note(a, seen_a);
            note(b, seen_b);
            if (early_key && !early_sent && root.log().find("key_max=") != std::string::npos) {
                key_queue_push(early_key);  // during the dimming: dropped by the verdict wait
                early_sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        note(a, seen_a);
        note(b, seen_b);
        key_queue_push(key);
        EXPECT_TRUE(run.ends());
        return run.result();
    }
};

TEST_F(VibratorBacklightTest, HalvesBothBacklightsWhileVibratingThenRestores) {
    std::vector<int> lcd, keys;
    EXPECT_EQ(run_watching(LCD_BACKLIGHT_PATH, KEY_BACKLIGHT_PATH, &lcd, &keys, VERDICT_KEY_PASS,
                           VERDICT_KEY_FAIL),
              RESULT_PASS);
    EXPECT_EQ(lcd, (std::vector<int>{255, 127, 63, 31, 15, 255}));
    EXPECT_EQ(keys, (std::vector<int>{0, 255, 127, 63, 31, 15, 0}));
    EXPECT_EQ(root.read(LCD_BACKLIGHT_PATH), "255");  // no line feed
    EXPECT_EQ(root.read(VIBRATOR_PATH), "2500");
    EXPECT_NE(root.log().find("[test_vb_bl_start]: key_max=255, lcd_max=255"), std::string::npos);
    // The three texts in the title bar's text colour, and the soft-key bar.
    for (int row = 3; row <= 5; row++) EXPECT_GT(row_pixels(root, row, kBarText), 0) << row;
    EXPECT_EQ(row_pixels(root, 6, kBarText), 0);
    EXPECT_EQ(screen_pixel(root, 240, 850), kBar);
}

TEST_F(VibratorBacklightTest, MissingKeyBacklightAndUnreadableMaximumAreLoggedAndSkipped) {
    remove_tree(root.host("/sys/class/leds/keyboard-backlight"));
    root.write(LCD_BACKLIGHT_MAX_PATH, "");
    std::vector<int> lcd, vibrator;
    EXPECT_EQ(run_watching(LCD_BACKLIGHT_PATH, VIBRATOR_PATH, &lcd, &vibrator, VERDICT_KEY_FAIL),
              RESULT_FAIL);
    EXPECT_EQ(lcd, (std::vector<int>{255, 0}));  // every level of a maximum of 0 is 0
    EXPECT_EQ(vibrator.back(), 2500);
    std::string log = root.log();
    EXPECT_NE(log.find("[max_key_backlight]: open " KEY_BACKLIGHT_MAX_PATH " fail"),
              std::string::npos);
    EXPECT_NE(log.find("[max_lcd_backlight]: read fail, ret=0"), std::string::npos);
    EXPECT_NE(log.find("key_max=-1, lcd_max=0"), std::string::npos);
    // Five dimming steps and the final switch-off, each logged.
    EXPECT_EQ(count_of(log, "[en_key_backlight]: open " KEY_BACKLIGHT_PATH " fail"), 6);
    EXPECT_EQ(max_key_backlight(), -1);
    EXPECT_EQ(en_key_backlight(1), -1);
    EXPECT_EQ(en_lcd_backlight(100), 0);
    EXPECT_EQ(root.read(LCD_BACKLIGHT_PATH), "100");
}

}  // namespace
