// The charging test in a fresh simulated handset: chargers, voltages and the current are set
// with the simulator's own settings (as `handset-sim set` does) while the worker runs; checks
// go through the screen, the verdict and the worker's counting in the log. The worker's
// "second" is shortened so that runs of several seconds stay quick.
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/items/charge_item.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

// The pass length is set through a global call and not per handset, so SetUp shortens it and
// TearDown puts a full second back for whatever runs next in the process.
class ChargeTest : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;
    void SetUp() override {
        ASSERT_NE(fb_back_buffer(), nullptr);
        charge_set_pass_ms(20);
    }
    // GoogleTest also calls this after a fatal failure in SetUp or in the test body, so the short
    // pass does not leak into later tests.
    void TearDown() override { charge_set_pass_ms(1000); }
    // The ASSERT only leaves this helper: a refused setting is recorded as a failure, but the
    // calling test goes on.
    void set(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    // The counters the worker logged in each pass, as "cnt=A;cnt1=B;cnt2=C".
    std::vector<std::string> passes() {
        // The search text needs the space after the semicolon, so ";cnt1=" and ";cnt2=" do not
        // match and each line counts once. The copy starts 2 characters past the match and stops
        // before the newline: "; cnt=1;cnt1=0;cnt2=0" becomes "cnt=1;cnt1=0;cnt2=0".
        std::vector<std::string> out;
        std::string log = root.log();
        for (size_t at = log.find("; cnt="); at != std::string::npos;
             at = log.find("; cnt=", at + 1))
            out.push_back(log.substr(at + 2, log.find('\n', at) - at - 2));
        return out;
    }
    // Waits until the worker has logged its n-th pass.
    bool wait_passes(size_t n) {
        // Counts from the start of the log, so n is the total for the test and not the number of
        // further passes. At least n is accepted because several passes may be logged between two
        // polls.
        return wait_until([&] { return passes().size() >= n; });
    }
};

TEST_F(ChargeTest, UsbAt450mAPassesByItselfAfterThreeSeconds) {
    EXPECT_EQ(test_charge_start(), RESULT_PASS);
    // Comparing the whole list also shows that the worker stopped after its third good pass.
    EXPECT_EQ(passes(), (std::vector<std::string>{"cnt=1;cnt1=0;cnt2=0", "cnt=2;cnt1=0;cnt2=0",
                                                  "cnt=3;cnt1=0;cnt2=0"}));
    EXPECT_TRUE(row_shows(3, UI_COLOR_WHITE, "电池电压:3.90 V"));
    EXPECT_TRUE(row_shows(4, UI_COLOR_GREEN, "当前正在充电..."));
    EXPECT_TRUE(row_shows(5, UI_COLOR_WHITE, "充电器类型:USB"));
    EXPECT_TRUE(row_shows(6, UI_COLOR_WHITE, "充电电压:5.00 V"));
    EXPECT_TRUE(row_shows(7, UI_COLOR_WHITE, "充电电流:450mA"));
    EXPECT_TRUE(row_shows(8, UI_COLOR_GREEN, "测试成功!"));
    EXPECT_NE(root.log().find("[charge_get_chrcur]: current=450;"), std::string::npos);
    EXPECT_NE(root.log().find("test_charge_start end"), std::string::npos);
    // The automatic verdict must have been taken from the queue, with nothing left behind.
    EXPECT_EQ(key_queue_count(), 0);
}

struct LowCurrent {
    const char *name;
    const char *charger_mv;
    const char *counts;  // of the third pass
    // Whether the red hint is drawn; it takes a row and moves the verdict down by one.
    bool hint;
};

class ChargeLowCurrentTest : public ChargeTest, public ::testing::WithParamInterface<LowCurrent> {};

// A current of 50 mA is low at each voltage, but the voltage chooses the counter: from 4150 mV up
// the pass counts in cnt1 and the hint appears, below that it counts in cnt2 without a hint. Three
// passes in either counter fail the item.
TEST_P(ChargeLowCurrentTest, ThreeLowSecondsFail) {
    const LowCurrent &c = GetParam();
    set("current_ma", "50");
    set("charger_mv", c.charger_mv);
    EXPECT_EQ(test_charge_start(), RESULT_FAIL);
    ASSERT_EQ(passes().size(), 3u);
    EXPECT_EQ(passes()[2], c.counts);
    EXPECT_TRUE(row_shows(7, UI_COLOR_WHITE, "充电电流:50mA"));
    // With the hint on row 8, the increment below moves the expected verdict to row 9.
    int verdict_row = 8;
    if (c.hint) {
        EXPECT_TRUE(row_shows(verdict_row++, UI_COLOR_RED, "请插入未充满的电池进行测试"));
    }
    EXPECT_TRUE(row_shows(verdict_row, UI_COLOR_RED, "测试失败!"));
}

// 4150 and 4149 sit on both sides of the limit, which itself belongs to the hint side.
INSTANTIATE_TEST_SUITE_P(
    ChargerVoltages, ChargeLowCurrentTest,
    ::testing::Values(LowCurrent{"full_battery_4200mV", "4200", "cnt=0;cnt1=3;cnt2=0", true},
                      LowCurrent{"exactly_4150mV", "4150", "cnt=0;cnt1=3;cnt2=0", true},
                      LowCurrent{"below_4150mV", "4149", "cnt=0;cnt1=0;cnt2=3", false}),
    [](const ::testing::TestParamInfo<LowCurrent> &info) { return std::string(info.param.name); });

// The settings change while the worker pauses after a pass; its passes are long enough here
// for the change to land before the next one.
class ChargeSequenceTest : public ChargeTest {
  protected:
    // The base SetUp must come first: it sets 20 ms, which would otherwise replace the longer
    // pass.
    void SetUp() override {
        ChargeTest::SetUp();
        charge_set_pass_ms(400);
    }
};

// Two good passes bring cnt to 2, the pass without a charger sets it to 0, and three new good ones
// are needed. That makes six passes, not four.
TEST_F(ChargeSequenceTest, SecondWithoutChargerRestartsTheGoodSeconds) {
    ItemRun run(test_charge_start);
    ASSERT_TRUE(wait_passes(2));
    set("usb", "0");
    ASSERT_TRUE(wait_passes(3));
    set("usb", "1");
    ASSERT_TRUE(run.ends(10000));
    EXPECT_EQ(run.result(), RESULT_PASS);
    EXPECT_EQ(passes(), (std::vector<std::string>{"cnt=1;cnt1=0;cnt2=0", "cnt=2;cnt1=0;cnt2=0",
                                                  "cnt=0;cnt1=0;cnt2=0", "cnt=1;cnt1=0;cnt2=0",
                                                  "cnt=2;cnt1=0;cnt2=0", "cnt=3;cnt1=0;cnt2=0"}));
}

// The first pass sees the 50 mA set before the run, and currents[i] applies from pass i + 2. The
// passes are low, good, low, good, low, so cnt2 goes 1, 1, 2, 2, 3 and fails the item while cnt
// stands at 2. Neither kind of pass resets the other's counter.
TEST_F(ChargeSequenceTest, LowSecondsAreNotForgottenBetweenGoodOnes) {
    set("current_ma", "50");
    set("charger_mv", "4000");
    ItemRun run(test_charge_start);
    const char *currents[] = {"450", "50", "450", "50"};
    for (size_t i = 0; i < 4; i++) {
        ASSERT_TRUE(wait_passes(i + 1));
        set("current_ma", currents[i]);
    }
    ASSERT_TRUE(run.ends(10000));
    EXPECT_EQ(run.result(), RESULT_FAIL);
    EXPECT_EQ(passes(), (std::vector<std::string>{"cnt=0;cnt1=0;cnt2=1", "cnt=1;cnt1=0;cnt2=1",
                                                  "cnt=1;cnt1=0;cnt2=2", "cnt=2;cnt1=0;cnt2=2",
                                                  "cnt=2;cnt1=0;cnt2=3"}));
}

// USB is switched off so that mains is the only charger present.
TEST_F(ChargeTest, MainsChargerShowsItsOwnTypeLine) {
    set("usb", "0");
    set("ac", "1");
    EXPECT_EQ(test_charge_start(), RESULT_PASS);
    EXPECT_TRUE(row_shows(5, UI_COLOR_WHITE, "Charger Type: AC"));
    EXPECT_TRUE(row_shows(6, UI_COLOR_WHITE, "充电电压:5.00 V"));
}

// The charger voltage stays at its default of 5.00 V, above the 4150 mV limit, so the low passes
// go to cnt1 and the hint is shown.
TEST_F(ChargeTest, NegativeCurrentIsShownWithoutUnitAndCountsAsLow) {
    set("current_ma", "-120");
    EXPECT_EQ(test_charge_start(), RESULT_FAIL);
    EXPECT_TRUE(row_shows(7, UI_COLOR_WHITE, "充电电流:-120"));
    EXPECT_TRUE(row_shows(8, UI_COLOR_RED, "请插入未充满的电池进行测试"));
    EXPECT_EQ(passes().back(), "cnt=0;cnt1=3;cnt2=0");
}

// The key that ends the item after the refused menu key, and the result it must give.
struct KeyCase {
    const char *name;
    int key;
    TestResult result;
};

class ChargeNoChargerTest : public ChargeTest, public ::testing::WithParamInterface<KeyCase> {};

// Without a charger no counter moves, so the item cannot end by itself and only an accepted key
// stops it.
TEST_P(ChargeNoChargerTest, MenuKeyIsRefusedWhileNotCharging) {
    set("usb", "0");
    ItemRun run(test_charge_start);
    ASSERT_TRUE(wait_passes(2));
    // The key is pushed only once the item waits for it, because the start of a verdict wait
    // empties the queue.
    ASSERT_TRUE(run.waits_for_key());
    key_queue_push(VERDICT_KEY_PASS);
    // An empty queue shows that the item took the pass key; the further passes and the renewed
    // wait then show that it did not accept it.
    ASSERT_TRUE(wait_until([] { return key_queue_count() == 0; }));
    ASSERT_TRUE(wait_passes(4));
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());
    ASSERT_EQ(run.answer(GetParam().key), GetParam().result);
    // The worker clears its rows after its last pass; the display keeps that pass's frame.
    EXPECT_GT(row_pixels(root, 4, kRed), 0);
    EXPECT_EQ(row_pixels(root, 5, kWhite), 0);  // no charger lines
    for (const std::string &p : passes()) EXPECT_EQ(p, "cnt=0;cnt1=0;cnt2=0");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChargeNoChargerTest,
    ::testing::Values(KeyCase{"home_fails", VERDICT_KEY_FAIL, RESULT_FAIL},
                      KeyCase{"back_leaves", VERDICT_KEY_NONE, RESULT_UNTESTED}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_F(ChargeTest, UnreadableFilesReadAsZero) {
    remove_tree(root.host("/sys/class/power_supply"));
    EXPECT_FLOAT_EQ(charge_get_batvol(), 0.0f);
    EXPECT_EQ(charge_get_usbin(), 0);
    // The buffer starts as "x", so the empty string checked below can only come from the call
    // clearing it.
    char current[CHARGE_CURRENT_SIZE] = {'x', 0};
    EXPECT_EQ(charge_get_chrcur(current, sizeof current), 0);
    EXPECT_STREQ(current, "");
}

}  // namespace
