// The screen and the input thread on a simulated handset: keys and taps injected as the
// simulator delivers them reach the menu engine and the key queue; the screenshot shows what
// the framebuffer presents, at both depths.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <memory>
#include <string>

#include "sim/sim.h"
#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/screen_pixels.h"
#include "tests/support/temp_root.h"

namespace {

const char *const kRootMenu[] = {"- \xE6\x95\xB4\xE6\x9C\xBA\xE6\xB5\x8B\xE8\xAF\x95",
                                 "- \xE6\x89\x8B\xE6\x9C\xBA\xE5\x8D\x95\xE9\xA1\xB9",
                                 "- \xE6\xB5\x8B\xE8\xAF\x95\xE6\x8A\xA5\xE5\x91\x8A", nullptr};

// The screen started as the program starts it, with its text layer shown.
class SimScreen {
  public:
    SimScreen() {
        testing::internal::CaptureStderr();
        session_ = std::make_unique<UiSession>();
        testing::internal::GetCapturedStderr();
        ui_set_text_visible(1);
    }

  private:
    std::unique_ptr<UiSession> session_;
};

int choose_in_root_menu() {
    return ui_get_menu_selection("Menu", kRootMenu, 1, 0);
}

TEST(UiOnSimulator, VolumeDownMovesTheHighlightAndPowerChooses) {
    TempRoot root("default");
    SimScreen screen;
    ItemRun menu(choose_in_root_menu);
    ASSERT_TRUE(menu.waits_for_key());
    std::string error;
    ASSERT_EQ(sim_key(root.path(), "volumedown", &error), 0) << error;
    ASSERT_TRUE(root.wait_for_log("ui_update_menu: 1"));
    ASSERT_EQ(sim_key(root.path(), "power", &error), 0) << error;
    EXPECT_EQ(menu.result(), 1);
    EXPECT_NE(root.log().find("HIGHLIGHT_DOWN"), std::string::npos);
}

TEST(UiOnSimulator, TapOnTheVirtualHomeKeyQueuesHome) {
    TempRoot root("default");
    SimScreen screen;
    // The home key's centre in the default map (screen pixels, below the display).
    std::string error;
    ASSERT_EQ(sim_touch(root.path(), {{240, 894}}, &error), 0) << error;
    // The panel's own touch key may be queued until the lift drops it and queues the home key.
    int key = 0;
    EXPECT_TRUE(wait_until([&] {
        while (key_queue_count() > 0)
            if ((key = ui_wait_key()) == KEY_HOMEPAGE) return true;
        return false;
    })) << key;
    EXPECT_TRUE(
        root.wait_for_log("[Touch] Loading virtual keys file: "
                          "/sys/board_properties/virtualkeys.focaltech_ts"));
}

struct ShotCase {
    const char *scenario;
    uint32_t highlight;  // the highlight bar's colour as the screenshot shows it
};

void PrintTo(const ShotCase &c, std::ostream *os) {
    *os << c.scenario;
}

class UiScreenshot : public testing::TestWithParam<ShotCase> {};

TEST_P(UiScreenshot, ShowsTheMenu) {
    TempRoot root(GetParam().scenario);
    SimScreen screen;
    ui_start_menu("\xE5\xB7\xA5\xE5\x8E\x82\xE6\xB5\x8B\xE8\xAF\x95", kRootMenu, 1);
    std::string png = root.host("/menu.png"), error;
    ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
    EXPECT_GT(root.read("/menu.png").size(), 1000u);
    // The framebuffer half on the display holds the bar of the selected row 3.
    DisplayFrame shown(root, fb_active_half());
    ASSERT_TRUE(shown.contains(470, 110));
    EXPECT_EQ(shown.raw(470, 110), GetParam().highlight);
}

INSTANTIATE_TEST_SUITE_P(Depths, UiScreenshot,
                         testing::Values(ShotCase{"default", RGB_HIGHLIGHT},
                                         ShotCase{"fb16", 0xCC76}),
                         [](const testing::TestParamInfo<ShotCase> &i) {
                             return std::string(i.param.scenario);
                         });

}  // namespace
