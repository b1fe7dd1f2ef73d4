// The SIM card check against the simulated modem: the verdict of each card state, several
// slots, the item's automatic verdict through the key queue and the operator going back.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "platform/properties.h"
#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

class SimCard : public ::testing::Test {
  protected:
    // Opens the channels as start-up does.
    void start(const char *channels) {
        ASSERT_EQ(property_set("ro.modem.w.count", channels), 0);
        modem_info_thread(nullptr);
    }
    void card(int slot, const std::string &value) {
        modem.configure([&](nlohmann::json &c) { c["sims"][slot] = value; });
    }
    int received_count(const std::string &line) const {
        int n = 0;
        for (const auto &l : modem.received()) n += l == line;
        return n;
    }

    ModemRoot modem;
};

TEST_F(SimCard, VerdictOfEachCardState) {
    start("1");
    struct Case {
        const char *card;  // as `handset-sim set sim0` takes it
        TestResult verdict;
        const char *logged;
    } cases[] = {
        {"0,1,1", RESULT_PASS, "state=0, pin=1, type=1"},
        {"0,0,255", RESULT_PASS, "state=0, pin=0, type=255"},
        {"2,1,1", RESULT_PASS, "state=2, pin=1, type=1"},
        {"2,1,255", RESULT_FAIL, "state=2, pin=1, type=255"},
        {"1,1,1", RESULT_FAIL, "state=1, pin=1, type=1"},
        {"1,0,255", RESULT_FAIL, "state=1, pin=0, type=255"},
        {"ready", RESULT_PASS, "state=0, pin=1, type=1"},
        {"absent", RESULT_FAIL, "state=2, pin=0, type=255"},
        {"error", RESULT_FAIL, "state=-1, pin=-1, type=-1"},
    };
    for (const auto &c : cases) {
        card(0, c.card);
        EXPECT_EQ(sim_check_all(), c.verdict) << c.card;
        EXPECT_EQ(sim_last_state(), c.verdict) << c.card;
        std::string log = modem.root.log();
        EXPECT_NE(log.rfind(std::string("get sim0, ") + c.logged), std::string::npos) << c.card;
        EXPECT_NE(log.rfind("s_sim_state = " + std::to_string(c.verdict)), std::string::npos);
    }
}

TEST_F(SimCard, AnswerWithoutValuesFails) {
    start("1");
    modem.answer("AT+EUICC?", "\r\n+EUICC: \r\n\r\nOK\r\n");
    EXPECT_EQ(sim_check_all(), RESULT_FAIL);
    modem.answer("AT+EUICC?", "\r\n+EUICC: 0\r\n\r\nOK\r\n");  // pin and type are not needed
    EXPECT_EQ(sim_check_all(), RESULT_PASS);
    EXPECT_NE(modem.root.log().find("get sim0, state=0, pin=-1, type=-1"), std::string::npos);
}

TEST_F(SimCard, EverySlotIsAskedOnItsOwnChannel) {
    start("2");
    card(0, "absent");
    card(1, "ready");
    EXPECT_EQ(sim_check_all(), RESULT_FAIL);
    EXPECT_EQ(received_count("/dev/stty_w1 AT+EUICC?"), 3);  // twice to settle, then slot 0
    EXPECT_EQ(received_count("/dev/stty_w4 AT+EUICC?"), 1);
    card(0, "ready");
    EXPECT_EQ(sim_check_all(), RESULT_PASS);
}

TEST_F(SimCard, NoChannelsConfiguredPassesWithoutAsking) {
    start("0");
    EXPECT_EQ(sim_check_all(), RESULT_PASS);
    EXPECT_TRUE(modem.received().empty());
}

TEST_F(SimCard, ChannelsConfiguredButNotOpenFail) {
    // Three channels are not a configuration start-up accepts: nothing is opened.
    start("3");
    EXPECT_EQ(sim_check_all(), RESULT_FAIL);
    EXPECT_TRUE(modem.received().empty());
}

TEST_F(SimCard, ItemPassesByItselfWithAHealthySim) {
    UiSession screen;
    start("1");
    EXPECT_EQ(sim_card_test(), RESULT_PASS);
    // Slot label on row 4, its verdict on row 5, the overall verdict on row 7, all in green.
    EXPECT_TRUE(row_has_color(5, kGreen));
    EXPECT_TRUE(row_has_color(7, kGreen));
    EXPECT_FALSE(row_has_color(5, kRed));
    auto shown = screen_rows(2, 4);
    EXPECT_TRUE(shown == reference_rows(2, 4, {{2, "检测结果："}, {4, "检测SIM卡1"}}))
        << "the result heading or the slot label is not what was expected";
}

TEST_F(SimCard, ItemFailsByItselfWhenOneOfTwoSlotsIsBad) {
    UiSession screen;
    start("2");
    card(0, "1,1,1");
    EXPECT_EQ(sim_card_test(), RESULT_FAIL);
    // Labels on rows 4 and 7, verdicts below them, the overall verdict on row 10.
    EXPECT_TRUE(row_has_color(5, kRed));
    EXPECT_TRUE(row_has_color(8, kGreen));
    EXPECT_TRUE(row_has_color(10, kRed));
    EXPECT_FALSE(row_has_color(10, kGreen));
    EXPECT_EQ(sim_last_state(), RESULT_FAIL);
}

TEST_F(SimCard, BackDuringTheCheckEndsWithoutVerdict) {
    start("2");
    TestResult before = sim_last_state();  // what an earlier check left
    modem.configure([](nlohmann::json &c) { c["delay_ms"] = 150; });
    std::thread operator_keys([this] {
        // The worker is under way once the modem hears from it, and the key counts once the
        // item's verdict wait has emptied the queue.
        wait_until([&] {
            return received_count("/dev/stty_w1 AT+EUICC?") > 0 && key_queue_waiters() == 1;
        });
        key_queue_push(VERDICT_KEY_NONE);
    });
    EXPECT_EQ(sim_card_test(), RESULT_UNTESTED);
    operator_keys.join();
    // The worker gave up on slot 0 and never asked about slot 1: no verdict drawn or queued.
    EXPECT_EQ(received_count("/dev/stty_w4 AT+EUICC?"), 0);
    EXPECT_EQ(key_queue_count(), 0);
    EXPECT_EQ(sim_last_state(), before);
}

}  // namespace
