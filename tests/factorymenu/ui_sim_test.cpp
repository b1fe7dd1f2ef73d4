// The screen and the input thread on a simulated handset: keys and taps injected as the
// simulator delivers them reach the menu engine and the key queue; the screenshot shows what
// the framebuffer presents, at both depths.
#include <atomic>
#include <string>
#include <thread>

#include "sim/sim.h"
#include "tests/factorymenu/ui_test_fixture.h"
#include "tests/support/temp_root.h"

namespace {

const char *const kRootMenu[] = {"- \xE6\x95\xB4\xE6\x9C\xBA\xE6\xB5\x8B\xE8\xAF\x95",
                                 "- \xE6\x89\x8B\xE6\x9C\xBA\xE5\x8D\x95\xE9\xA1\xB9",
                                 "- \xE6\xB5\x8B\xE8\xAF\x95\xE6\x8A\xA5\xE5\x91\x8A", nullptr};

void start_screen() {
    testing::internal::CaptureStderr();
    ui_init();
    testing::internal::GetCapturedStderr();
    ui_set_text_visible(1);
}

TEST(UiOnSimulator, VolumeDownMovesTheHighlightAndPowerChooses) {
    TempRoot root("default");
    start_screen();
    std::atomic<int> chosen{-100};
    std::thread menu([&] { chosen = ui_get_menu_selection("Menu", kRootMenu, 1, 0); });
    ASSERT_TRUE(wait_until([] { return key_queue_waiters() == 1; }));
    std::string error;
    ASSERT_EQ(sim_key(root.path(), "volumedown", &error), 0) << error;
    ASSERT_TRUE(root.wait_for_log("ui_update_menu: 1"));
    ASSERT_EQ(sim_key(root.path(), "power", &error), 0) << error;
    menu.join();
    EXPECT_EQ(chosen, 1);
    EXPECT_NE(root.log().find("HIGHLIGHT_DOWN"), std::string::npos);
}

TEST(UiOnSimulator, TapOnTheVirtualHomeKeyQueues172) {
    TempRoot root("default");
    start_screen();
    // The home key's centre in the default map (screen pixels, below the display).
    std::string error;
    ASSERT_EQ(sim_touch(root.path(), {{240, 894}}, &error), 0) << error;
    // The panel's own touch key may be queued until the lift drops it and queues the home key.
    int key = 0;
    EXPECT_TRUE(wait_until([&] {
        while (key_queue_count() > 0)
            if ((key = ui_wait_key()) == 172) return true;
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
    start_screen();
    ui_start_menu("\xE5\xB7\xA5\xE5\x8E\x82\xE6\xB5\x8B\xE8\xAF\x95", kRootMenu, 1);
    std::string png = root.host("/menu.png"), error;
    ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
    EXPECT_GT(root.read("/menu.png").size(), 1000u);
    // The framebuffer half on the display holds the bar of the selected row 3.
    const bool deep = fb_back_buffer()->format == DRAW_FORMAT_RGBA_8888;
    std::string fb = root.read("/dev/graphics/fb0");
    const int bpp = deep ? 4 : 2;
    size_t at = ((size_t)fb_active_half() * 480 * 854 + 110 * 480 + 470) * bpp;
    ASSERT_LT(at + bpp, fb.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(fb.data() + at);
    uint32_t got = deep ? (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]) : (uint32_t)(p[0] | p[1] << 8);
    EXPECT_EQ(got, GetParam().highlight);
}

INSTANTIATE_TEST_SUITE_P(Depths, UiScreenshot,
                         testing::Values(ShotCase{"default", RGB_HIGHLIGHT},
                                         ShotCase{"fb16", 0xCC76}),
                         [](const testing::TestParamInfo<ShotCase> &i) {
                             return std::string(i.param.scenario);
                         });

}  // namespace
