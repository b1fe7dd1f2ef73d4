// The agent against a station that sends frames too short for their command, or sub-commands
// the agent does not have: each is answered -1 and does nothing, where it used to be answered
// 0 (for the backlight after switching it off), and the agent goes on serving.
#include <gtest/gtest.h>

#include "tests/testagent/real_agent_util.h"

namespace {

class FaultPayloadTest : public RealAgentTest {
  protected:
    void SetUp() override {
        serve();
        start_agent();
    }
};

TEST_F(FaultPayloadTest, AShortBacklightFrameLeavesTheBacklightAlone) {
    ASSERT_EQ(command(0x0C, {0x00, 0x80}), 0);
    ASSERT_EQ(root.read("/sim/lights/backlight"), "0xff808080\n");
    EXPECT_EQ(command(0x0C, {0x00}), -1) << "no brightness";
    EXPECT_EQ(command(0x0C, {}), -1) << "no sub-command";
    EXPECT_EQ(root.read("/sim/lights/backlight"), "0xff808080\n") << "still lit";
    EXPECT_EQ(command(0x0C, {0x06}), 1) << "the headset query needs no byte 1";
    expect_serving();
}

TEST_F(FaultPayloadTest, UnknownSubCommandsAreRefused) {
    const struct {
        uint8_t cmd;
        std::vector<uint8_t> payload;
    } cases[] = {
        {0x00, {0x09}},              // version and log switch
        {0x01, {0x07}},              // keypad
        {0x05, {0x07}},              // camera
        {0x0B, {0x00, 0x05, 0x00}},  // playback
        {0x0C, {0x05, 0x01}},        // lights
        {0x0D, {0x03}},              // FM
        {0x0F, {0x09}},              // Bluetooth
        {0x10, {0x07}},              // Wi-Fi
        {0x12, {0x04}},              // charger
    };
    for (const auto &c : cases)
        EXPECT_EQ(command(c.cmd, c.payload), -1) << "command 0x" << std::hex << (int)c.cmd;
    expect_serving();
}

}  // namespace
