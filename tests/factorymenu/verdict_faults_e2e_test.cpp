// The real factorymenu in a served root whose verdict partition fails the way partitions do:
// full, remounted read-only, or its database locked by another connection. A verdict the
// partition refuses must reach the file once it takes writes again, a pass must never stand
// on disk over a later fail, and the menus must warn while anything is unsaved; a restart in
// between loses nothing. The receiver item serves as the operator's item: it takes its
// verdict from the menu (pass) and home (fail) keys.
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "factorymenu/results/engtest_db.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const int kPhoneMenuRow = 1;  // "- 手机单项测试" in the root menu
const int kReceiver = 7;      // "- 听筒", also its database id
const int kBottomRow = 23;    // the text row of the bottom band on the 854-line screen

struct Fault {
    const char *state;  // the productinfo setting
    const char *why;    // what the log gives as the reason of the failed write
};

class VerdictFaultsE2e : public ServedHandsetTest<::testing::TestWithParam<Fault>> {
  protected:
    std::unique_ptr<ChildProcess> menu;

    void TearDown() override {
        menu.reset();
        ServedHandsetTest::TearDown();
    }
    // (Re)starts the program and waits for its root menu.
    void start() {
        menu.reset();
        menu.reset(new ChildProcess({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()}));
        ASSERT_TRUE(wait_until([&] { return highlighted(0); }, 10000))
            << root.log() << menu->errors();
    }
    void set(const char *state) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "productinfo", state, &error), 0) << error;
    }
    int results() { return count_of(root.log(), "[show_phone_test_menu] result="); }
    bool notice_shown() { return row_pixels(root, kBottomRow, kRed) > 0; }
    // Runs the receiver item from its highlighted row and answers with `answer` once the item
    // shows its soft keys; returns when the single-item menu is back.
    void run_receiver(const char *answer) {
        int before = results();
        key("power");
        ASSERT_TRUE(wait_until([&] { return row_pixels(root, kBottomRow, kBarText) > 0; }))
            << root.log();
        key(answer);
        // A locked file makes the store wait out the busy time of its statements.
        ASSERT_TRUE(wait_until([&] { return results() > before; }, 15000)) << root.log();
        ASSERT_TRUE(wait_until([&] { return highlighted(kReceiver); }));
    }
    // From the root menu to the receiver's row, then a pass stored.
    void pass_receiver() {
        choose(kPhoneMenuRow);
        move_to(kReceiver);
        run_receiver("menu");
        ASSERT_EQ(stored(kReceiver), "2");
    }
};

TEST_P(VerdictFaultsE2e, AFailThatCouldNotBeWrittenReachesTheFileWhenRepeated) {
    const Fault &fault = GetParam();
    start();
    pass_receiver();

    set(fault.state);
    run_receiver("home");
    EXPECT_TRUE(wait_until([&] { return notice_shown(); })) << "the menu warns";
    EXPECT_NE(
        root.log().find(std::string("[pending_verdicts] TEST_RECEIVER=1 not saved: ") + fault.why),
        std::string::npos)
        << root.log();

    set("ok");
    EXPECT_EQ(stored(kReceiver), "2") << "the refused write left the file as it was";
    // The same verdict again: the table holds it already, the file does not.
    run_receiver("home");
    EXPECT_EQ(stored(kReceiver), "1");
    EXPECT_TRUE(wait_until([&] { return !notice_shown() && highlighted(kReceiver); }));

    start();
    EXPECT_TRUE(root.wait_for_log("<7>-TEST_RECEIVER,1")) << root.log();
    EXPECT_EQ(stored(kReceiver), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Partition, VerdictFaultsE2e,
    ::testing::Values(Fault{"full", "database or disk is full"},
                      Fault{"readonly", "attempt to write a readonly database"},
                      Fault{"locked", "database is locked"}),
    [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.state); });

class VerdictRestartE2e : public VerdictFaultsE2e {};

TEST_F(VerdictRestartE2e, AnUnsavedVerdictOutlivesARestartAndIsWrittenAtTheNextStart) {
    start();
    pass_receiver();
    set("full");
    run_receiver("home");

    // Still full at the next start: the verdict is shown as it stands, and so is the warning.
    start();
    EXPECT_TRUE(root.wait_for_log("[pending_verdicts] TEST_RECEIVER=1 is left from an earlier run"))
        << root.log();
    EXPECT_NE(root.log().find("<7>-TEST_RECEIVER,1"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return notice_shown(); }));
    EXPECT_EQ(stored(kReceiver), "2");

    set("ok");
    start();
    EXPECT_TRUE(root.wait_for_log("[pending_verdicts] TEST_RECEIVER=1 saved")) << root.log();
    EXPECT_EQ(stored(kReceiver), "1");
    EXPECT_FALSE(notice_shown());
}

TEST_F(VerdictRestartE2e, ACorruptDatabaseIsReportedOnTheMenus) {
    root.write(ENG_DB_PATH, "this is not a database" + std::string(4096, '#'));
    start();
    EXPECT_TRUE(wait_until([&] { return notice_shown(); })) << root.log();
    EXPECT_NE(root.log().find("[test_init]: cannot read the stored verdicts: "), std::string::npos)
        << root.log();
}

}  // namespace
