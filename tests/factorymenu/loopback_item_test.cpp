// The phone loopback test and the loop request against the served simulated modem: the loop
// restarted (off, a pause, on) before the operator is asked and switched off after the verdict,
// and the volume clamped to 9.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "platform/properties.h"
#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

// The members are destroyed in reverse order, so the screen is closed while the modem's root still
// exists.
class LoopbackTest : public ::testing::Test {
  protected:
    ModemRoot modem;
    UiSession screen;
    void SetUp() override {
        // The channel count is set before modem_info_thread, which runs on this thread and has
        // returned before a test body starts.
        ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
        modem_info_thread(nullptr);
    }

    // Keeps the order of arrival and drops other commands, so size() and back() speak of loop
    // requests alone.
    std::vector<std::string> loops() const {
        std::vector<std::string> out;
        for (const std::string &line : modem.received())
            if (line.find("AT+SPVLOOP=") != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(LoopbackTest, RestartsTheLoopBeforeAskingAndStopsItAfter) {
    // Taken before the item's thread starts, so a slow machine can only lengthen the measured
    // time, not break the 500 ms lower bound.
    auto begin = std::chrono::steady_clock::now();
    ItemRun run(test_phone_loopback_start);
    ASSERT_TRUE(run.waits_for_key());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_EQ(loops(), (std::vector<std::string>{"/dev/stty_w1 AT+SPVLOOP=0,0,0,0,0,0",
                                                 "/dev/stty_w1 AT+SPVLOOP=1,1,8,2,3,0"}));
    DisplayFrame f(modem.root);
    EXPECT_GT(f.row_count(3, kWhite), 0);  // "麦克风与扬声器回路测试中..."
    EXPECT_GT(f.count(0, 854 - 35, 100, 854, kBarText), 0);  // the pass label
    // The answer comes back only once the item has returned, so the closing request can be checked
    // without polling.
    ASSERT_EQ(run.answer(VERDICT_KEY_FAIL), RESULT_FAIL);
    EXPECT_EQ(loops().size(), 3u);
    EXPECT_EQ(loops().back(), "/dev/stty_w1 AT+SPVLOOP=0,0,0,0,0,0");
}

TEST_F(LoopbackTest, VolumeAboveNineIsSentAsNine) {
    // Above, at and below the limit: 12 becomes 9, while 9 and 3 go out unchanged.
    const struct {
        int vol;
        const char *sent;
    } cases[] = {{12, "AT+SPVLOOP=1,2,9,2,3,0"},
                 {9, "AT+SPVLOOP=1,2,9,2,3,0"},
                 {3, "AT+SPVLOOP=1,2,3,2,3,0"}};
    for (const auto &c : cases) {
        EXPECT_EQ(at_cmd_audio_loop(1, 2, c.vol, 2, 3, 0), 0);
        EXPECT_EQ(loops().back(), std::string("/dev/stty_w1 ") + c.sent) << c.vol;
    }
    EXPECT_NE(
        modem.root.log().find("[at_cmd_audio_loop]:en:1,mode:2,vol:9,type:2,format:3,delay:0"),
        std::string::npos);
}

}  // namespace
