// The headset test in a served default handset: the jack followed on screen as a headset is
// plugged in and out (with and without microphone), the loop requests the simulated modem
// hears, the button line for press, repeat, release and foreign keys, the menu key refused
// while nothing is plugged in, and a missing switch or button device.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/items/loopback_headset_item.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "platform/properties.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/input_reports.h"
#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

const char kLoopOff[] = "AT+SPVLOOP=0,0,0,0,0,0";
const char kLoopMic[] = "AT+SPVLOOP=1,2,8,2,3,0";
const char kLoopNoMic[] = "AT+SPVLOOP=1,4,8,2,3,0";
const int kButtonRow = 6;

class HeadsetTest : public ::testing::Test {
  protected:
    ModemRoot modem;
    const TempRoot &root = modem.root;
    UiSession screen;

    void SetUp() override {
        ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
        modem_info_thread(nullptr);  // opens the AT channel as the start-up does
    }

    void set_headset(const char *state) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "headset", state, &error), 0) << error;
    }
    std::vector<std::string> loops() const {
        std::vector<std::string> out;
        for (const std::string &line : modem.received())
            if (line.find("AT+SPVLOOP=") != std::string::npos)
                out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
    bool loops_are(const std::vector<std::string> &want) {
        return wait_until([&] { return loops() == want; });
    }
    int logged(const std::string &text) const { return count_of(root.log(), text); }
    // White ink of the button line: only its state word ("按下" or "释放") ever changes.
    int button_word_ink() const { return DisplayFrame(root).row_count(kButtonRow, kWhite); }
    // The soft-key bar's pass label (left) and fail label (middle).
    int pass_label() const { return DisplayFrame(root).count(0, 854 - 35, 100, 854, kBarText); }
    int fail_label() const { return DisplayFrame(root).count(180, 854 - 35, 300, 854, kBarText); }
    void press_button(int code, int value) {
        const std::string node = input_node_named(root, "headset-keyboard");
        send_reports(root, node, {key_ev((uint16_t)code, value), syn_ev()});
    }
};

TEST_F(HeadsetTest, FollowsPlugUnplugAndTheButtonOnScreen) {
    set_headset("0");
    ItemRun run(test_headset_start);
    ASSERT_TRUE(loops_are({kLoopOff})) << root.log();
    ASSERT_TRUE(wait_until(
        [&] { return DisplayFrame(root).row_count(3, kWhite) > 0 && fail_label() > 0; }));
    EXPECT_EQ(DisplayFrame(root).row_count(4, kWhite), 0);
    EXPECT_EQ(pass_label(), 0);
    // Without a headset the menu key does not pass: it is taken, and the item waits on.
    ASSERT_TRUE(run.waits_for_key());
    key_queue_push(VERDICT_KEY_PASS);
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());

    set_headset("1");
    ASSERT_TRUE(loops_are({kLoopOff, kLoopMic})) << root.log();
    ASSERT_TRUE(wait_until([&] { return pass_label() > 0; }));
    DisplayFrame plugged(root);
    for (int row = 3; row <= kButtonRow; row++) EXPECT_GT(plugged.row_count(row, kWhite), 0) << row;
    const int released = button_word_ink();
    ASSERT_GT(released, 0);

    // Pressed, auto-repeated, a foreign key, released.
    press_button(KEY_MEDIA, 1);
    ASSERT_TRUE(wait_until([&] { return button_word_ink() != released; })) << root.log();
    const int pressed = button_word_ink();
    EXPECT_EQ(logged("[headset_keypressed]: ret=1"), 1);
    press_button(KEY_MEDIA, 2);
    press_button(KEY_VOLUMEUP, 1);
    ASSERT_TRUE(wait_until([&] { return logged("[headset_keypressed]: ret=-1") >= 3; }));
    EXPECT_EQ(logged("[headset_keypressed]: ret=2"), 1);
    EXPECT_EQ(button_word_ink(), pressed);
    EXPECT_NE(root.log().find("[headset_keypressed]: type=1; value=1; code=115"),
              std::string::npos);
    press_button(KEY_END, 0);  // the end key is the button too
    ASSERT_TRUE(wait_until([&] { return button_word_ink() == released; }));
    // The simulator's button: a press and a release.
    std::string error;
    ASSERT_EQ(sim_key(root.path(), "media", &error), 0) << error;
    ASSERT_TRUE(wait_until([&] {
        return logged("[headset_keypressed]: ret=1") == 2 &&
               logged("[headset_keypressed]: ret=0") == 2;
    })) << root.log();
    EXPECT_TRUE(wait_until([&] { return button_word_ink() == released; }));

    set_headset("0");
    ASSERT_TRUE(loops_are({kLoopOff, kLoopMic, kLoopOff}));
    ASSERT_TRUE(wait_until(
        [&] { return DisplayFrame(root).row_count(4, kWhite) == 0 && pass_label() == 0; }));
    EXPECT_GT(DisplayFrame(root).row_count(3, kWhite), 0);  // "请插入耳机!"
    EXPECT_EQ(DisplayFrame(root).row_count(kButtonRow, kWhite), 0);

    set_headset("2");
    ASSERT_TRUE(loops_are({kLoopOff, kLoopMic, kLoopOff, kLoopNoMic}));
    ASSERT_TRUE(wait_until([&] { return DisplayFrame(root).row_count(kButtonRow, kWhite) > 0; }));
    ASSERT_EQ(run.answer(VERDICT_KEY_PASS), RESULT_PASS);
    // The worker switches the loop off as it ends.
    EXPECT_EQ(loops(),
              (std::vector<std::string>{kLoopOff, kLoopMic, kLoopOff, kLoopNoMic, kLoopOff}));
    EXPECT_NE(root.log().find("[at_cmd_audio_loop]:en:1,mode:4,vol:8,type:2,format:3,delay:0"),
              std::string::npos);
}

TEST_F(HeadsetTest, HomeAndBackWorkWithoutAHeadset) {
    set_headset("0");
    for (int key : {VERDICT_KEY_FAIL, VERDICT_KEY_NONE}) {
        ItemRun run(test_headset_start);
        ASSERT_TRUE(wait_until([&] { return logged("[headset_check_thread]:0-0") > 0; }));
        ASSERT_EQ(run.answer(key), key == VERDICT_KEY_FAIL ? RESULT_FAIL : RESULT_UNTESTED);
    }
}

TEST_F(HeadsetTest, MissingSwitchOrButtonEndsTheWorkerAndAcceptsEveryVerdict) {
    const struct {
        const char *remove;  // the sidecar or file that goes
        const char *logged;
    } cases[] = {
        {"/sim/dev/input/event2/name", "[headset_check_thread]: open headset-keyboard fail"},
        {HEADSET_STATE_PATH, "[headset_check_thread]: open " HEADSET_STATE_PATH " fail"},
    };
    ASSERT_EQ(input_node_named(root, "headset-keyboard"), "/dev/input/event2");
    for (const auto &c : cases) {
        remove_tree(root.host(c.remove));
        size_t before = loops().size();
        ItemRun run(test_headset_start);
        ASSERT_TRUE(root.wait_for_log(c.logged)) << root.log();
        ASSERT_TRUE(wait_until([&] { return loops().size() == before + 1; }));
        EXPECT_EQ(loops().back(), kLoopOff);
        ASSERT_EQ(run.answer(VERDICT_KEY_PASS), RESULT_PASS) << c.remove;
        EXPECT_EQ(DisplayFrame(root).row_count(3, kWhite), 0) << "only the title is shown";
    }
}

}  // namespace
