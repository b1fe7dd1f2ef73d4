// The real factorymenu in a served two-channel handset: the modem start-up sequence as the
// simulated modem heard it, and the SIM item judging itself from the single-item menu, with
// the verdict stored.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/modem_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

constexpr int kSimRow = 12;  // item index and single-item menu row of the SIM card test

class ModemE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_productinfo(root);
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void TearDown() override {
        if (server) sim_serve_stop(server);
    }
    void sim(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    // The database may be busy for a moment while the program writes: poll it.
    bool stored(const char *value) {
        return wait_until([&] {
            std::vector<DbRow> rows = db_rows(root);
            return rows.size() > kSimRow && rows[kSimRow].value == value;
        });
    }
    // The highlight bar sits on menu row `selected` (menus start at text row 2).
    bool highlighted(int selected) {
        long width = fb_sidecar(root, "xres");
        return screen_pixel(root, (int)width - 3, (2 + selected) * 35 + 10) == kHighlight;
    }

    TempRoot root;
    SimServer *server = nullptr;
};

void press(const TempRoot &root, const char *key) {
    std::string error;
    ASSERT_EQ(sim_key(root.path(), key, &error), 0) << error;
}

TEST_F(ModemE2e, StartupSequenceAndTheSimItemJudgingItself) {
    ChildProcess menu({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()});
    ASSERT_TRUE(root.wait_for_log("get cali info[")) << root.log() << menu.errors();
    EXPECT_EQ(modem_received(root), two_channel_startup());

    // Root menu row 1 opens the single-item menu; row 12 is the SIM card test.
    ASSERT_TRUE(wait_until([&] { return highlighted(0); }));
    press(root, "volumedown");
    ASSERT_TRUE(wait_until([&] { return highlighted(1); }));
    press(root, "power");
    ASSERT_TRUE(root.wait_for_log("select menu = <- 手机单项测试>"));
    for (int row = 1; row <= kSimRow; row++) {
        ASSERT_TRUE(wait_until([&] { return highlighted(row - 1); })) << row;
        press(root, "volumedown");
    }
    ASSERT_TRUE(wait_until([&] { return highlighted(kSimRow); }));
    press(root, "power");
    ASSERT_TRUE(root.wait_for_log("[show_phone_test_menu] result=2")) << root.log();
    EXPECT_TRUE(stored("2"));

    // A card in state 1 fails by itself; the menu comes back on the same row.
    sim("sim0", "locked");
    ASSERT_TRUE(wait_until([&] { return highlighted(kSimRow); }));
    press(root, "power");
    ASSERT_TRUE(root.wait_for_log("[show_phone_test_menu] result=1")) << root.log();
    EXPECT_TRUE(stored("1"));
    EXPECT_NE(root.log().find("get sim0, state=1, pin=1, type=1"), std::string::npos);
}

}  // namespace
