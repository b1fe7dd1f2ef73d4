// The receiver playback test with the simulator's mixer and player: the card number from the
// sound directory's link, the mixer commands around every playback, the final receiver-off
// command, and a card that is not there.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/items/receiver_item.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ReceiverTest : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;

    void link_card(const std::string &target) {
        std::string link = root.host("/proc/asound/" RECEIVER_CARD_NAME);
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    std::vector<std::string> mixer_log() const {
        return lines_of(root.read("/sim/audio/mixer.log"));
    }
    std::vector<std::string> playback_log() const {
        return lines_of(root.read("/sim/audio/playback.log"));
    }
};

TEST_F(ReceiverTest, CardNumberFromTheLinkTarget) {
    const struct {
        const char *target;  // nullptr: no link
        int card;
    } cases[] = {
        {"card0", 0},  {"card7", 7}, {"card10", -1}, {"card", -1},
        {"cardX", -1}, {"pcm0", -1}, {nullptr, -1},
    };
    for (const auto &c : cases) {
        if (c.target)
            link_card(c.target);
        else
            unlink(root.host("/proc/asound/" RECEIVER_CARD_NAME).c_str());
        EXPECT_EQ(get_card_num_by_name(RECEIVER_CARD_NAME), c.card) << (c.target ? c.target : "-");
    }
    EXPECT_NE(root.log().find("get_card_num_by_name: open card10 len 6"), std::string::npos);
    EXPECT_NE(root.log().find("get_card_num_by_name: open  len -1"), std::string::npos);
}

TEST_F(ReceiverTest, PlaysThroughTheReceiverUntilTheVerdictThenSwitchesItOff) {
    ItemRun run(test_receiver_start);
    ASSERT_TRUE(wait_until([&] { return playback_log().size() >= 1; })) << root.log();
    ASSERT_TRUE(run.waits_for_key());
    EXPECT_GT(row_pixels(root, 3, kWhite), 0);  // "听筒中正在播放..."
    ASSERT_EQ(run.answer(VERDICT_KEY_PASS), RESULT_PASS);

    // Every playback was set up and finished; the receiver path goes off once, at the end.
    std::vector<std::string> mixer = mixer_log(), played = playback_log();
    ASSERT_GE(played.size(), 1u);
    ASSERT_EQ(mixer.size(), 2 * played.size() + 1) << root.read("/sim/audio/mixer.log");
    for (size_t i = 0; i < played.size(); i++) {
        EXPECT_EQ(mixer[2 * i], "card 0 control 0 value 2");
        EXPECT_EQ(mixer[2 * i + 1], "card 0 control 89 value 1");
        EXPECT_EQ(played[i], "card=0 device=0 file=" RECEIVER_SAMPLE_FILE " ms=500");
    }
    EXPECT_EQ(mixer.back(), "card 0 control 89 value 0");
    EXPECT_EQ(count_of(root.log(), "playback_thread: OK"), (int)played.size());
    EXPECT_NE(root.log().find("get_card_num_by_name: open card0 len 5"), std::string::npos);
}

TEST_F(ReceiverTest, MissingCardPlaysNothingAndTheOperatorStillDecides) {
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "sound_card", RECEIVER_CARD_NAME ":none", &error), 0) << error;
    ItemRun run(test_receiver_start);
    ASSERT_TRUE(root.wait_for_log("playback_thread: "));
    ASSERT_EQ(run.answer(VERDICT_KEY_FAIL), RESULT_FAIL);
    EXPECT_TRUE(mixer_log().empty());
    EXPECT_TRUE(playback_log().empty());
    // A failing run is retried after a pause, not in a tight loop.
    EXPECT_LE(count_of(root.log(), "playback_thread: "), 3);
}

}  // namespace
