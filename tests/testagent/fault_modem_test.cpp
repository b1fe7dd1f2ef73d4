// The agent's SIM command against a modem that misbehaves: silent, slow, answering ERROR, or
// sending its answer in pieces. Each command must end within the agent's one-second wait for
// the answer (with a margin for a loaded machine), judge the card by what really came, and
// leave the next command unharmed.
#include <gtest/gtest.h>

#include "tests/testagent/real_agent_util.h"

namespace {

class FaultModemTest : public RealAgentTest {
  protected:
    void SetUp() override {
        serve();
        start_agent();
    }
};

TEST_F(FaultModemTest, SimCommandEndsInTimeWhateverTheModemDoes) {
    struct Case {
        const char *what;
        const char *mode, *delay_ms, *split;
        int32_t answer;  // 0 a card, -1 none or no usable answer
    } cases[] = {
        {"healthy", "normal", "0", "0", 0},
        {"silent", "silent", "0", "0", -1},
        {"ERROR to everything", "error", "0", "0", -1},
        {"half a line at a time", "normal", "0", "3", 0},
        {"slow but within the wait", "normal", "300", "0", 0},
        {"slower than the wait", "normal", "1500", "0", -1},
        {"healthy again", "normal", "0", "0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set("modem", c.mode);
        set("modem_delay", c.delay_ms);
        set("modem_split", c.split);
        long ms = 0;
        EXPECT_EQ(command(0x09, {0x00}, 5000, &ms), c.answer);
        EXPECT_LT(ms, test_timeout_ms(2500)) << "the SIM command waits one second for the modem";
    }
    expect_serving();
}

}  // namespace
