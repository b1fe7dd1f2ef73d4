// The key test on a real framebuffer in a fresh root, fed through the key queue: names turn
// green one by one, repeated and foreign keys change nothing, and the sixth key ends it with a
// pass and the success line one empty row below the list.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>

#include "factorymenu/items/items.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

const int kFirstNameRow = 3;
const int kCodes[6] = {KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_POWER,
                       KEY_MENU,       KEY_BACK,     KEY_HOMEPAGE};  // in the order of the list

class KeyItemTest : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;  // the screen geometry; its input thread gets no events in this root
    void SetUp() override { ASSERT_NE(fb_back_buffer(), nullptr); }

    // Rows whose name shows in each colour: (red rows, green rows) as bit masks.
    std::pair<int, int> name_colours() {
        int red = 0, green = 0;
        for (int i = 0; i < 6; i++) {
            if (row_pixels(root, kFirstNameRow + i, kRed) > 0) red |= 1 << i;
            if (row_pixels(root, kFirstNameRow + i, kGreen) > 0) green |= 1 << i;
        }
        return {red, green};
    }
};

TEST_F(KeyItemTest, TicksEachKeyOnceAndPassesAfterTheSixth) {
    // Keys already queued count; a repeat and a key outside the list change nothing.
    for (int code : {KEY_BACK, KEY_BACK, KEY_CAMERA, KEY_VOLUMEDOWN}) key_queue_push(code);
    ItemRun run(test_key_start);

    const int ticked = (1 << 4) | (1 << 0);  // back, volume down
    EXPECT_TRUE(root.wait_for_log("[test_key_start]:key = 114"));
    EXPECT_TRUE(wait_until([&] {
        return name_colours() == std::make_pair(0x3f & ~ticked, ticked);
    })) << name_colours().first
        << " " << name_colours().second;
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());
    EXPECT_NE(root.log().find("[test_key_start]:key = 212"), std::string::npos);
    EXPECT_EQ(count_of(root.log(), "[test_key_start]:key = 158"), 2);

    for (int code : {KEY_VOLUMEUP, KEY_POWER, KEY_POWER, KEY_MENU}) key_queue_push(code);
    EXPECT_TRUE(root.wait_for_log("[test_key_start]:key = 139"));
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done()) << "passed without the home key";

    key_queue_push(KEY_HOMEPAGE);
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.result(), RESULT_PASS);
    EXPECT_EQ(name_colours(), std::make_pair(0, 0x3f));
    EXPECT_GT(row_pixels(root, 2, kWhite), 0);                  // the instruction
    EXPECT_EQ(row_pixels(root, kFirstNameRow + 6, kGreen), 0);  // the empty row
    EXPECT_GT(row_pixels(root, kFirstNameRow + 7, kGreen), 0);  // "测试成功!"
    EXPECT_EQ(screen_pixel(root, 5, 5), kBar);
    EXPECT_NE(root.log().find("[test_key_start]: start"), std::string::npos);
    EXPECT_EQ(key_queue_count(), 0);
}

TEST_F(KeyItemTest, EveryRunStartsUnticked) {
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (int code : kCodes) key_queue_push(code);
        EXPECT_EQ(test_key_start(), RESULT_PASS);
    }
    // A third run with five keys must still wait for the sixth.
    for (int i = 0; i < 5; i++) key_queue_push(kCodes[i]);
    ItemRun run(test_key_start);
    EXPECT_TRUE(wait_until([&] { return name_colours() == std::make_pair(0x20, 0x1f); }));
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());
    key_queue_push(kCodes[5]);
    EXPECT_EQ(run.result(), RESULT_PASS);
}

}  // namespace
