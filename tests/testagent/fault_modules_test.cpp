// The agent's radio and camera commands when a hardware module is missing, fails, or never
// calls back: every command still answers within its bound (a failure, or "not ready" while
// the host polls), switching off never waits for a callback that will not come, and the agent
// goes on serving.
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/testagent/real_agent_util.h"

namespace {

class FaultModulesTest : public RealAgentTest {
  protected:
    void SetUp() override { serve(); }
    // Runs the commands, each bounded to `bound_ms`.
    struct Step {
        uint8_t sub_cmd;
        std::vector<uint8_t> payload;
        int32_t answer;
    };
    void run(const std::vector<Step> &steps, long bound_ms = 3000) {
        for (const Step &s : steps) {
            char what[32];
            snprintf(what, sizeof what, "command 0x%02x %d", s.sub_cmd,
                     s.payload.empty() ? -1 : s.payload[0]);
            SCOPED_TRACE(what);
            long ms = 0;
            int32_t answer = command(s.sub_cmd, s.payload, 15000, &ms);
            EXPECT_EQ(answer, s.answer);
            EXPECT_LT(ms, test_timeout_ms((int)bound_ms));
        }
    }
};

TEST_F(FaultModulesTest, MissingModulesFailAtOnce) {
    set("bluetooth", "absent");
    set("gps", "absent");
    set("fm", "absent");
    set("camera_library", "none");
    start_agent();
    run({
        {0x0F, {0x01}, -1},                    // Bluetooth on
        {0x0F, {0x02}, -1},                    // search
        {0x0F, {0x04}, 0},                     // off
        {0x16, {0x01}, -1},                    // GPS on
        {0x16, {0x04}, 0},                     // off
        {0x0D, {0x01, 0x01, 0x8D, 0x34}, -1},  // FM on at 101.7 MHz
        {0x0D, {0x02}, 0},                     // off
        {0x05, {0x01}, -1},                    // camera select
    });
    expect_serving();
}

TEST_F(FaultModulesTest, ModulesThatFailToStartAreReported) {
    set("bluetooth", "init-fail");
    set("gps", "init-fail");
    set("fm", "tune-fail");
    set("wifi.scan", "fail");
    start_agent();
    run({
        {0x0F, {0x01}, -1},  // a stack that fails to initialise
        {0x0F, {0x02}, -1},
        {0x0F, {0x04}, 0},
        // The GPS initialises on its own thread: switching on succeeds, and the failure shows
        // as no satellites.
        {0x16, {0x01}, 0},
        {0x16, {0x02}, 0},
        {0x16, {0x03}, 1},
        {0x16, {0x04}, 0},
        {0x0D, {0x01, 0x01, 0x8D, 0x34}, -1},
        {0x0D, {0x02}, 0},
        {0x10, {0x01}, 0},   // Wi-Fi on works ...
        {0x10, {0x02}, -1},  // ... but no scan ever finds anything
        {0x10, {0x02}, -1},
        {0x10, {0x03}, -1},
        {0x10, {0x04}, 0},
    });
    expect_serving();
}

TEST_F(FaultModulesTest, ModulesThatNeverCallBackLeaveTheHostPolling) {
    // The Bluetooth stack takes the request to switch on and never reports the adapter on;
    // the Wi-Fi scan never reports its results; the GPS takes seconds to initialise.
    root.write("/sim/bluetooth.json", "{\"enable_delay_ms\": 600000}\n");
    set("wifi.scan", "silent");
    set("gps", "slow");
    start_agent();
    run({
        {0x0F, {0x01}, 0},
        {0x0F, {0x02}, -1},
        {0x0F, {0x02}, -1},
        {0x0F, {0x03}, -1},
        {0x0F, {0x04}, 0},
        {0x10, {0x01}, 0},
        {0x10, {0x02}, -1},
        {0x10, {0x02}, -1},
        {0x10, {0x03}, -1},
        {0x10, {0x04}, 0},
    });
    // The slow GPS: its switch-on waits for the module's initialisation, within the command's
    // own bound.
    run({{0x16, {0x01}, 0}, {0x16, {0x03}, 1}, {0x16, {0x04}, 0}}, 6000);
    expect_serving();
}

}  // namespace
