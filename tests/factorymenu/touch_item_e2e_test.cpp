// The real factorymenu in a served default handset: the touch panel item chosen from the
// single-item menu passes by itself when a finger traces the screen's edge through every
// cell, and the pass is stored.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

TEST(TouchItemE2e, TracingTheScreenEdgePassesAndIsStored) {
    TempRoot root;
    ensure_productinfo(root);
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    {
        ChildProcess menu({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()});
        ASSERT_TRUE(root.wait_for_log("==== factory test start ====")) << menu.errors();
        auto key = [&](const char *name) {
            ASSERT_EQ(sim_key(root.path(), name, &error), 0) << error;
        };
        // Menus start at text row 2; keys count once the menu is on the display.
        auto highlighted = [&](int row) {
            return wait_until(
                [&] { return screen_pixel(root, 477, (2 + row) * 35 + 10) == kHighlight; });
        };
        ASSERT_TRUE(highlighted(0)) << root.log();
        key("volumedown");
        ASSERT_TRUE(highlighted(1));
        key("power");  // the single-item menu, on its first row: the touch panel
        ASSERT_TRUE(highlighted(0));
        key("power");
        ASSERT_TRUE(root.wait_for_log("[tp_thread]tp width=960, height=1708")) << root.log();

        // 480 x 854: cells of 80 x 56; through the middle of each, clockwise from the top left.
        std::vector<std::pair<int, int>> trace = {{40, 10}};
        for (int i = 0; i < 15; i++) trace.push_back({40, i * 56 + 28});
        for (int j = 1; j <= 4; j++) trace.push_back({j * 80 + 40, 14 * 56 + 28});
        for (int i = 14; i >= 0; i--) trace.push_back({440, i * 56 + 28});
        for (int j = 4; j >= 1; j--) trace.push_back({j * 80 + 40, 28});
        ASSERT_EQ(sim_touch(root.path(), trace, &error), 0) << error;

        ASSERT_TRUE(root.wait_for_log("[show_phone_test_menu] result=2", 10000)) << root.log();
        EXPECT_NE(root.log().find("rect_cnt=42"), std::string::npos);
        EXPECT_TRUE(wait_until([&] {
            std::vector<DbRow> rows = db_rows(root);
            return !rows.empty() && rows[0].name == "TEST_TP" && rows[0].value == "2";
        }));
        menu.stop();
    }
    sim_serve_stop(server);
}

}  // namespace
