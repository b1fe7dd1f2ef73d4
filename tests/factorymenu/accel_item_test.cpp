// The acceleration sensor test in a fresh simulated handset: the axis values are set through
// the simulator's "accel" setting while the worker reads, and the test is checked through the
// screen, the verdict and the driver's enable state.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "factorymenu/items/accel_item.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

struct Bound {
    int value;
    int expected;
};

// GoogleTest builds a new fixture for each value, so each case searches the log of its own root.
class GsensorCheckTest : public ::testing::TestWithParam<Bound> {
  protected:
    TempRoot root;
};

TEST_P(GsensorCheckTest, AcceptsOnlyPlausibleMagnitudes) {
    EXPECT_EQ(gsensor_check(GetParam().value), GetParam().expected);
    // The log must carry the signed value even when it is rejected; the newline keeps a value of 6
    // from matching 64.
    EXPECT_NE(root.log().find("gsensor_check ++ 111 " + std::to_string(GetParam().value) + "\n"),
              std::string::npos);
}

// The pairs straddle each edge: 5 fails and 6 passes, 254 passes and 255 fails, 964 fails and 965
// passes, 1083 passes and 1084 fails. The negative values show that the sign does not matter, only
// the magnitude.
INSTANTIATE_TEST_SUITE_P(Bounds, GsensorCheckTest,
                         ::testing::Values(Bound{0, -1}, Bound{5, -1}, Bound{6, 0}, Bound{64, 0},
                                           Bound{254, 0}, Bound{255, -1}, Bound{964, -1},
                                           Bound{965, 0}, Bound{980, 0}, Bound{1083, 0},
                                           Bound{1084, -1}, Bound{-6, 0}, Bound{-1000, 0},
                                           Bound{-1084, -1}),
                         [](const ::testing::TestParamInfo<Bound> &info) {
                             // GoogleTest allows no minus sign in a test name, so -6 becomes
                             // "minus_6", which also stays distinct from "6".
                             int v = info.param.value;
                             return (v < 0 ? "minus_" : "") + std::to_string(v < 0 ? -v : v);
                         });

// Rows of the screen: information from row 2, the axes on rows 7 to 9 (an empty information
// text takes no row, so they stay there without the sensor too).
enum : int { INFO_ROW = 3, X_ROW = 7, Y_ROW = 8, Z_ROW = 9, RESULT_ROW = 15 };

class AccelTest : public ::testing::Test {
  protected:
    // Declared before the screen: members are built in this order and destroyed in reverse, so the
    // root outlives the UI session.
    TempRoot root;
    UiSession screen;
    void SetUp() override { ASSERT_NE(fb_back_buffer(), nullptr); }
    // Returns void because ASSERT_EQ needs it; a failure here leaves only this helper, and the
    // calling test body runs on.
    void set_axes(const char *xyz) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "accel", xyz, &error), 0) << error;
    }
    // The newline closes the z value, so "z=35" does not count a reading of "z=350".
    int reads(const std::string &line) { return count_of(root.log(), line + "\n"); }
};

TEST_F(AccelTest, PlausibleXPassesByItself) {
    // Magnitude 64 lies within 6 to 254, so X passes on the first reading and the call returns
    // without a key; the zeros on Y and Z get no PASS mark.
    set_axes("-64,0,0");
    EXPECT_EQ(test_gsensor_start(), RESULT_PASS);
    EXPECT_EQ(reads("x=-64,y=0,z=0"), 1);
    EXPECT_NE(root.log().find("[gsensor_thread] x_pass\n"), std::string::npos);
    EXPECT_TRUE(row_shows(2, UI_COLOR_WHITE, "传感器设备信息:"));
    EXPECT_TRUE(row_shows(INFO_ROW, UI_COLOR_WHITE, "MXC622X"));
    EXPECT_TRUE(row_shows(X_ROW, UI_COLOR_GREEN, "X轴:  PASS = -64"));
    EXPECT_TRUE(row_shows(Y_ROW, UI_COLOR_GREEN, "Y轴:  0"));
    EXPECT_TRUE(row_shows(Z_ROW, UI_COLOR_GREEN, "Z轴:  0"));
    EXPECT_TRUE(row_shows(RESULT_ROW, UI_COLOR_GREEN, "测试成功!"));
    EXPECT_EQ(root.read("/sim/dev/mxc622x/enable"), "0\n");
    EXPECT_NE(root.log().find("[gsensor_thread] return"), std::string::npos);
    EXPECT_EQ(key_queue_count(), 0);
}

TEST_F(AccelTest, DefaultHandsetPassesOnY) {
    // X is below 6 and fails, 980 lies within 965 to 1083, and 35 within 6 to 254. Z is still
    // marked although Y already decides the test.
    set_axes("3,980,35");
    EXPECT_EQ(test_gsensor_start(), RESULT_PASS);
    EXPECT_TRUE(row_shows(X_ROW, UI_COLOR_GREEN, "X轴:  3"));
    EXPECT_TRUE(row_shows(Y_ROW, UI_COLOR_GREEN, "Y轴:  PASS = 980"));
    EXPECT_TRUE(row_shows(Z_ROW, UI_COLOR_GREEN, "Z轴:  PASS = 35"));
}

TEST_F(AccelTest, OnlyZPassingKeepsTheTestRunning) {
    set_axes("3,-2,1000");
    // Z alone does not end the test, so the item runs beside the test body instead of blocking it.
    ItemRun run(test_gsensor_start);
    ASSERT_TRUE(wait_until([&] { return reads("x=3,y=-2,z=1000") >= 3; }));
    // One line after at least three passing readings: the pass is logged on the first one only.
    EXPECT_EQ(count_of(root.log(), "[gsensor_thread] z_pass\n"), 1);
    EXPECT_EQ(count_of(root.log(), "x_pass"), 0);
    EXPECT_EQ(count_of(root.log(), "y_pass"), 0);
    EXPECT_EQ(root.read("/sim/dev/mxc622x/enable"), "1\n");

    // A plausible Y later on ends it.
    set_axes("3,200,1000");
    // No key was pushed, so only Y's change from -2 to 200 can end the run.
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.result(), RESULT_PASS);
    EXPECT_TRUE(row_shows(Y_ROW, UI_COLOR_GREEN, "Y轴:  PASS = 200"));
    EXPECT_TRUE(row_shows(Z_ROW, UI_COLOR_GREEN, "Z轴:  1000"));  // marked once only
}

TEST_F(AccelTest, HomeFailsWhateverTheReadings) {
    set_axes("0,0,0");
    ItemRun run(test_gsensor_start);
    // Waiting for two readings shows the worker running before the key arrives, so the key is what
    // ends it.
    ASSERT_TRUE(wait_until([&] { return reads("x=0,y=0,z=0") >= 2; }));
    key_queue_push(VERDICT_KEY_FAIL);
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.result(), RESULT_FAIL);
    // The sensor is switched off after a failed verdict too.
    EXPECT_EQ(root.read("/sim/dev/mxc622x/enable"), "0\n");
}

struct NoDevice {
    const char *name;
    const char *remove;  // handset path removed, or nullptr
    const char *fail;    // sidecar that makes a request fail, or nullptr
};

// Takes WithParamInterface rather than TestWithParam, because AccelTest already brings the
// ::testing::Test base.
class AccelNoDeviceTest : public AccelTest, public ::testing::WithParamInterface<NoDevice> {};

TEST_P(AccelNoDeviceTest, OperatorDecidesAfterTheOpenFailure) {
    // The fault has to be in place before the item starts and opens the sensor.
    if (GetParam().remove) unlink(root.host(GetParam().remove).c_str());
    if (GetParam().fail) root.write(GetParam().fail, "1\n");
    ItemRun run(test_gsensor_start);
    // The readings go on as zeros after the failure, and zero never passes, so the verdict is left
    // to a key.
    ASSERT_TRUE(wait_until([&] { return reads("x=0,y=0,z=0") >= 3; }));
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());
    key_queue_push(VERDICT_KEY_PASS);
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.result(), RESULT_PASS);
    EXPECT_TRUE(row_shows(2, UI_COLOR_RED, "打开传感器失败!!!"));
    // The error text pushes this heading from row 2 to row 3, while the empty information text
    // takes no row, so the axes still start on row 7.
    EXPECT_TRUE(row_shows(3, UI_COLOR_WHITE, "传感器设备信息:"));
    EXPECT_TRUE(row_empty(4));  // no information text
    EXPECT_TRUE(row_shows(X_ROW, UI_COLOR_GREEN, "X轴:  0"));
    // A pass given by key draws no success text, unlike the automatic one.
    EXPECT_TRUE(row_empty(RESULT_ROW));
}

// One case has no device node, the other has the node but a failing enable request; both must lead
// to the same screen.
INSTANTIATE_TEST_SUITE_P(
    Devices, AccelNoDeviceTest,
    ::testing::Values(NoDevice{"no_node", "/dev/mxc622x", nullptr},
                      NoDevice{"enable_fails", nullptr, "/sim/dev/mxc622x/fail-enable"}),
    [](const ::testing::TestParamInfo<NoDevice> &info) { return std::string(info.param.name); });

}  // namespace
