// The radio tests as the station runs them against the real agent in the default simulated
// handset: one daemon connection, the host's command sequences, the answers on the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testagent/real_agent_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes each radio through its start, poll, fetch and stop steps over the link to a running agent.
// The command byte picks the radio and payload byte 0 the step; the steps build on each other, so
// their order matters. command() returns the answer's length or status and leaves its bytes in
// last, which the next command overwrites. If the agent does not start, the fatal failure in SetUp
// keeps the test body from running.
class RadioAgentTest : public RealAgentTest {
  protected:
    void SetUp() override { start_agent(); }
};

TEST_F(RadioAgentTest, WifiScanReturnsTheScenariosAccessPointsWithLevels) {
    EXPECT_EQ(command(0x10, {0x01}), 0);
    ASSERT_TRUE(poll_until_zero(0x10, {0x02}));
    ASSERT_EQ(command(0x10, {0x05}), 30);
    // Three records of 10 bytes: six of address in reading order, then the level as a signed
    // 32-bit number, low byte first. c3 ff ff ff is -61, and the next two levels are -70 and -78.
    EXPECT_EQ(last.bytes, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff,
                                 0xa4, 0x56, 0x02, 0x7e, 0x19, 0xc3, 0xba, 0xff, 0xff, 0xff,
                                 0xf0, 0x9f, 0xc2, 0x10, 0xaa, 0x07, 0xb2, 0xff, 0xff, 0xff}));
    EXPECT_EQ(command(0x10, {0x04}), 0);
    EXPECT_TRUE(wait_until([&] { return root.read("/data/misc/wifi/sockets/wlan0").empty(); }))
        << "the supplicant has gone";
}

TEST_F(RadioAgentTest, BluetoothInquiryReturnsTheFirstDeviceAddress) {
    EXPECT_EQ(command(0x0F, {0x01}), 0);
    ASSERT_TRUE(poll_until_zero(0x0F, {0x02}));
    ASSERT_EQ(command(0x0F, {0x03}), 6);
    EXPECT_EQ(last.bytes, (Bytes{0x13, 0x71, 0xda, 0x7d, 0x1a, 0x00}));  // 00:1a:7d:da:71:13
    EXPECT_EQ(command(0x0F, {0x04}), 0);
}

TEST_F(RadioAgentTest, GpsReportsTheScenariosSatelliteCount) {
    EXPECT_EQ(command(0x16, {0x01}), 0);
    EXPECT_EQ(command(0x16, {0x02}), 0);
    // The count arrives some time after the start, so it is asked for until it is 7. The length is
    // checked first, as bytes[0] exists only in an answer that has a byte.
    EXPECT_TRUE(wait_until([&] { return command(0x16, {0x03}) == 1 && last.bytes[0] == 7; }));
    EXPECT_EQ(command(0x16, {0x04}), 0);
}

TEST_F(RadioAgentTest, FmPlaysTheStationOnTheHeadset) {
    // The frequency is three bytes, high byte first: 0x018D44 is 65536 + 36164 = 101700.
    EXPECT_EQ(command(0x0D, {0x01, 0x01, 0x8D, 0x44}), 0);  // 101700 kHz
    EXPECT_NE(root.read("/sim/fm/state").find("frequency=101700"), std::string::npos);
    // The number after the device is its state: 1 connects the headset route on play, and 0
    // disconnects it on stop.
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setDeviceConnectionState 0x1000000 1 0"),
              std::string::npos);
    EXPECT_EQ(command(0x0D, {0x02}), 0);
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setDeviceConnectionState 0x1000000 0 0"),
              std::string::npos);
}

}  // namespace
