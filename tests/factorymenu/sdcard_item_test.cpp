// The memory card item in a fresh simulated handset, with the root's own mount and umount
// stand-ins: a healthy card, no card, a write-protected and a full card, a card mounted
// already, and the whole-phone test's quick check, which only opens the block device.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/shell.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

const char kCardFile[] = "/sim/sdcard/card/test.txt";  // the card's own copy of the file

class SdcardItem : public ::testing::Test {
  protected:
    TempRoot root;
    std::unique_ptr<UiSession> screen;
    void SetUp() override {
        testing::internal::CaptureStderr();  // the stand-ins' complaints, for the failing cases
        screen = std::make_unique<UiSession>();
        ASSERT_NE(fb_back_buffer(), nullptr);
    }
    void TearDown() override {
        screen.reset();
        testing::internal::GetCapturedStderr();
    }

    void set(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    bool mounted() { return root.read("/proc/mounts").find(" /sdcard ") != std::string::npos; }
    // The colour a text row shows: green, red or neither.
    char row_colour(int row) {
        if (row_pixels(root, row, kGreen) > 0) return 'g';
        if (row_pixels(root, row, kRed) > 0) return 'r';
        return '-';
    }
    std::string colours(int first, int last) {
        std::string out;
        for (int r = first; r <= last; r++) out += row_colour(r);
        return out;
    }
};

std::string pattern() {
    std::string p(512, '\0');
    for (int i = 0; i < 512; i++) p[(size_t)i] = (char)i;
    return p;
}

TEST_F(SdcardItem, HealthyCardIsMountedWrittenReadBackAndUnmounted) {
    EXPECT_EQ(test_sdcard_start(), RESULT_PASS);
    // detected, capacity title, the size, read/write passed, test passed
    EXPECT_EQ(colours(3, 8), "ggggg-");
    EXPECT_GT(row_pixels(root, 2, kWhite), 0);  // "存储卡测试开始："
    EXPECT_NE(root.log().find("[test_sdcard_start]: capacity 7580 MB"), std::string::npos)
        << root.log();
    EXPECT_EQ(root.read(kCardFile), pattern());
    // Unmounted at the end: the card's file is gone from the mount point.
    EXPECT_FALSE(mounted()) << root.read("/proc/mounts");
    EXPECT_EQ(root.read("/sdcard/test.txt"), "");
}

TEST_F(SdcardItem, FailuresShowTheirOwnLineAndEndInFailure) {
    struct Case {
        const char *setting, *value;
        const char *expect_colours;  // rows 3 on
        const char *logged;
    } cases[] = {
        {"sdcard", "0", "rr-", "open /dev/block/mmcblk1p1 fail"},
        {"sdcard.write", "protected", "gggrr-", "[sdcard_rw]: create /sdcard/test.txt fail"},
        {"sdcard.write", "full", "gggrr-", "[sdcard_rw]: create /sdcard/test.txt fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        set("sdcard", "1");
        set("sdcard.write", "ok");
        set(c.setting, c.value);
        size_t before = root.log().size();
        EXPECT_EQ(test_sdcard_start(), RESULT_FAIL);
        EXPECT_EQ(colours(3, 2 + (int)strlen(c.expect_colours)), c.expect_colours);
        EXPECT_NE(root.log().find(c.logged, before), std::string::npos) << root.log();
        EXPECT_EQ(root.read(kCardFile), "");
        EXPECT_FALSE(mounted());
    }
}

TEST_F(SdcardItem, CardMountedAlreadyPassesToo) {
    ASSERT_EQ(shell_system("mount -t vfat /dev/block/mmcblk1p1  /sdcard"), 0);
    ASSERT_TRUE(mounted());
    EXPECT_EQ(test_sdcard_start(), RESULT_PASS);
    EXPECT_EQ(root.read(kCardFile), pattern());
}

TEST_F(SdcardItem, QuickCheckOnlyMountsAndOpensTheDevice) {
    // A write-protected card still passes: nothing is written or read.
    set("sdcard.write", "protected");
    EXPECT_EQ(sdcard_result(), RESULT_PASS);
    EXPECT_TRUE(mounted());
    EXPECT_EQ(root.read(kCardFile), "");
    EXPECT_EQ(sdcard_result(), RESULT_PASS);  // mounted already

    set("sdcard", "0");
    EXPECT_EQ(sdcard_result(), RESULT_FAIL);
}

}  // namespace
