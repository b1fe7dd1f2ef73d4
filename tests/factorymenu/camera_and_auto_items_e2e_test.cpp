// The real factorymenu in the default simulated handset, driven by the simulated keys: the
// FM radio, charging and acceleration sensor items reach their verdicts by themselves, the two
// camera items by the operator's key while their live preview is on the display (and in a
// screenshot), and each verdict is stored.
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/core/tables.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const int kPhoneMenuRow = 1;
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

struct E2eItem {
    const char *name;
    int row;          // in the single-item menu, also the database id
    const char *key;  // the operator's verdict, or nullptr when the item decides
    bool preview;     // a camera preview must be on the display first
};

class AutoItemsE2eTest : public ServedHandsetTest<::testing::TestWithParam<E2eItem>> {};

TEST_P(AutoItemsE2eTest, ReachesItsVerdictAndStoresIt) {
    const E2eItem &item = GetParam();
    ChildProcess menu({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()});
    ASSERT_TRUE(root.wait_for_log("==== factory test start ====")) << menu.errors();
    choose(kPhoneMenuRow);
    choose(item.row);

    if (item.key) {
        ASSERT_TRUE(root.wait_for_log("start preview with")) << root.log();
    }
    if (item.preview) {
        // The preview's colour bars cover the rows under the title.
        ASSERT_TRUE(wait_until([&] {
            for (const Rgb &bar : kBars)
                if (screen_pixel(root, 240, 200) == bar) return true;
            return false;
        })) << root.log();
        std::string png = root.host("/preview.png"), error;
        ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
        EXPECT_GT(root.read("/preview.png").size(), 1000u);
    }
    if (item.key) key(item.key);
    EXPECT_TRUE(wait_until([&] { return stored(item.row) == "2"; }, 10000)) << root.log();
    // Back in the single-item menu, on the item's row.
    EXPECT_TRUE(wait_until([&] { return highlighted(item.row); }));
    EXPECT_TRUE(menu.running()) << menu.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Items, AutoItemsE2eTest,
    ::testing::Values(E2eItem{"front_camera", ITEM_FCAMERA, "menu", true},
                      E2eItem{"back_camera", ITEM_BCAMERA, "menu", true},
                      E2eItem{"acceleration_sensor", ITEM_GSENSOR, nullptr, false},
                      E2eItem{"fm_radio", ITEM_FM, nullptr, false},
                      E2eItem{"charging", ITEM_CHARGE, nullptr, false}),
    [](const ::testing::TestParamInfo<E2eItem> &info) { return std::string(info.param.name); });

}  // namespace
