// The radio commands as the host drives them: Wi-Fi, Bluetooth, FM and GPS sequences, the
// answers while a search is still running, and the byte order of what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media.h"
#include "testagent/devices/bt.h"
#include "testagent/devices/fm.h"
#include "testagent/devices/gps.h"
#include "testagent/devices/wifi.h"
#include "testagent/handlers/handlers.h"
#include "tests/testagent/radio_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Calls the radio handlers directly, without an agent process or a link, and follows each through
// open, search, fetch and close. The radios keep their state between calls, which is what lets a
// later sub-command fetch what an earlier one started, and also why every test must end with them
// closed. SetUp sets the delays of the agent's side and of the simulated chips before a radio is
// opened; individual tests then change a chip's settings to make it fail. Only the empty-payload
// test goes through the dispatcher.
class RadioHandlersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wifiSetTimings({1, 2000, 5, 5});
        gpsSetCloseWait(10, 20);
        set_radio(root, "wifi", {{"scan_ms", 20}});
        set_radio(root, "bluetooth", {{"enable_delay_ms", 5}, {"discovery_ms", 300}});
        set_radio(root, "gps", {{"report_ms", 20}, {"init_delay_ms", 5}});
    }
    void TearDown() override {
        // Sent whether or not the test opened the radio, with the results ignored. Bluetooth is
        // put back by btReset() instead of its own sub-command 4. All of this happens while the
        // root still exists.
        call(testWIFI, {0x04});
        call(testGps, {0x04});
        call(testFM, {0x02});
        btReset();
    }
    TempRoot root;
};

TEST_F(RadioHandlersTest, WifiSequenceReturnsTheAccessPointsWithTheirLevels) {
    EXPECT_EQ(call(testWIFI, {0x03}).result, -1) << "nothing scanned yet";
    EXPECT_EQ(call(testWIFI, {0x01}).result, 0);
    // A second open reports success without doing the work again; the log count of 1 proves it.
    EXPECT_EQ(call(testWIFI, {0x01}).result, 0) << "already open";
    EXPECT_EQ(count_of(root.log(), "[ wifiOpen ++ ]"), 1) << "not reopened";

    // Sub-command 2 both starts the scan and reports on it: -1 while it runs, 0 once it is done.
    // The 20 ms scan time set in SetUp keeps it running over these two calls.
    EXPECT_EQ(call(testWIFI, {0x02}).result, -1) << "the scan has just started";
    EXPECT_EQ(call(testWIFI, {0x02}).result, -1) << "still scanning";
    ASSERT_TRUE(poll_until_zero(testWIFI, {0x02}));
    // However many polls were needed, only one scan thread was started.
    EXPECT_EQ(count_of(root.log(), "---- wifiScanThread enter ----"), 1);

    HandlerAnswer levels = call(testWIFI, {0x05});
    // Three access points at 10 bytes each, six of address and four of level.
    ASSERT_EQ(levels.result, 30);
    // -61 as a signed 32-bit number, low byte first, is C3 followed by three FF bytes of sign.
    EXPECT_EQ(Bytes(levels.bytes.begin(), levels.bytes.begin() + 10),
              (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC3, 0xFF, 0xFF, 0xFF}));  // -61
    EXPECT_EQ(Bytes(levels.bytes.begin() + 10, levels.bytes.begin() + 20),
              (Bytes{0xa4, 0x56, 0x02, 0x7e, 0x19, 0xc3, 0xBA, 0xFF, 0xFF, 0xFF}));  // -70

    HandlerAnswer addresses = call(testWIFI, {0x03});
    // Sub-command 3 gives the same access points without levels, 3 x 6 = 18 bytes, so the third
    // address starts at 12.
    ASSERT_EQ(addresses.result, 18);
    EXPECT_EQ(Bytes(addresses.bytes.begin() + 12, addresses.bytes.end()),
              (Bytes{0xf0, 0x9f, 0xc2, 0x10, 0xaa, 0x07}));

    EXPECT_EQ(call(testWIFI, {0x04}).result, 0);
    // The same request that gave 30 bytes above is refused after the close: the results do not
    // outlive the session.
    EXPECT_EQ(call(testWIFI, {0x05}).result, -1) << "closed";
    EXPECT_EQ(call(testWIFI, {0x07}).result, -1) << "an unknown sub-command is refused";
    std::string log = root.log();
    EXPECT_NE(log.find("[ testWIFI ++ ]"), std::string::npos);
    EXPECT_NE(log.find("data[0] = 5"), std::string::npos);
    EXPECT_NE(log.find("wifiGetStatus(): status = 10"), std::string::npos);
}

TEST_F(RadioHandlersTest, WifiOpenFailureIsMinusOne) {
    set_radio(root, "wifi", {{"start_fails", true}});
    EXPECT_EQ(call(testWIFI, {0x01}).result, -1);
    EXPECT_EQ(call(testWIFI, {0x02}).result, -1) << "not open: no scan";
    EXPECT_EQ(root.log().find("---- wifiScanThread enter ----"), std::string::npos);
}

TEST_F(RadioHandlersTest, BluetoothSequenceReturnsTheFirstDeviceAddressLastByteFirst) {
    EXPECT_EQ(call(testBT, {0x03}).result, -1) << "nothing found yet";
    EXPECT_EQ(call(testBT, {0x01}).result, 0);
    // Switching on can return before the adapter is up, so the test waits for state 1; only then
    // does the second 0x01 show the "already on" case.
    ASSERT_TRUE(wait_until([] { return btGetAdapterState() == 1; }));
    EXPECT_EQ(call(testBT, {0x01}).result, 0) << "already on: not opened again";
    EXPECT_EQ(count_of(root.log(), "Loading HAL lib + extensions"), 1);

    // As with Wi-Fi, the call that starts the search answers -1, and the polls after it answer 0
    // once the search has ended.
    EXPECT_EQ(call(testBT, {0x02}).result, -1) << "the first search starts the inquiry";
    EXPECT_NE(root.log().find("testBT(): BT IRQ:Begin to Search!"), std::string::npos);
    ASSERT_TRUE(poll_until_zero(testBT, {0x02}));

    HandlerAnswer first = call(testBT, {0x03});
    ASSERT_EQ(first.result, 6);
    // 00:1a:7d:da:71:13, the scenario's first device
    EXPECT_EQ(first.bytes, (Bytes{0x13, 0x71, 0xda, 0x7d, 0x1a, 0x00}));
    EXPECT_EQ(call(testBT, {0x04}).result, 0);
    EXPECT_EQ(call(testBT, {0x09}).result, -1) << "unknown sub-command";
    std::string log = root.log();
    EXPECT_NE(log.find("BT Test CMD:3"), std::string::npos);
    EXPECT_NE(log.find("testBT(): Return Value:6"), std::string::npos);
    EXPECT_NE(log.find("testBT(): BT get inquire:num = 1, pb = "), std::string::npos);
}

TEST_F(RadioHandlersTest, BluetoothWithoutAChipFailsToTurnOn) {
    set_radio(root, "bluetooth", {{"present", false}});
    EXPECT_EQ(call(testBT, {0x01}).result, -1) << "a failed load fails the switch-on";
    EXPECT_EQ(call(testBT, {0x02}).result, -1);
    // Asked a second time because the first search call normally starts the inquiry and later ones
    // report on it. An inquiry that was refused must not be reported as finished.
    EXPECT_EQ(call(testBT, {0x02}).result, -1);
    EXPECT_NE(root.log().find("btAsyncInquire(): Device is not available"), std::string::npos);
}

TEST_F(RadioHandlersTest, FmPlayTakesTheFrequencyFromThreeBytesAndRoutesToTheHeadset) {
    // Three bytes, high byte first: 65536 + 0xA5E0 (42464) = 108000, which is accepted, whereas
    // 120000 below is not.
    EXPECT_EQ(call(testFM, {0x01, 0x01, 0xA5, 0xE0}).result, 0);  // 0x1A5E0 = 108000
    EXPECT_NE(root.read("/sim/fm/state").find("frequency=108000"), std::string::npos);
    EXPECT_EQ(android::AudioSystem::getDeviceConnectionState(FM_AUDIO_DEVICE_OUT_HEADSET, ""),
              AUDIO_POLICY_DEVICE_STATE_AVAILABLE);
    // Stopping undoes both halves of playing: the headset route becomes unavailable and the FM
    // device is closed.
    EXPECT_EQ(call(testFM, {0x02}).result, 0);
    EXPECT_EQ(android::AudioSystem::getDeviceConnectionState(FM_AUDIO_DEVICE_OUT_HEADSET, ""),
              AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
    EXPECT_NE(root.read("/sim/fm/requests").find("close"), std::string::npos);
    EXPECT_EQ(call(testFM, {0x03}).result, -1) << "unknown sub-command";
    EXPECT_EQ(call(testFM, {0x01, 0x01, 0xD4, 0xC0}).result, -1) << "120000 is out of band";
}

TEST_F(RadioHandlersTest, GpsSequenceReportsTheSatellitesInView) {
    EXPECT_EQ(call(testGps, {0x01}).result, 0);
    EXPECT_EQ(call(testGps, {0x02}).result, 0);
    ASSERT_TRUE(wait_until([] {
        HandlerAnswer a = call(testGps, {0x03});
        // The result is tested first because call() leaves bytes empty unless the handler returned
        // a positive length.
        return a.result == 1 && a.bytes[0] == 7;
    }));
    EXPECT_EQ(call(testGps, {0x05}).result, -1);
    EXPECT_EQ(call(testGps, {0x04}).result, 0);
    // After the close the count is still answered, as one byte holding 0, rather than refused with
    // -1.
    EXPECT_EQ(call(testGps, {0x03}).bytes, (Bytes{0x00}));
    std::string log = root.log();
    EXPECT_NE(log.find("[ testGps ++ ]"), std::string::npos);
    EXPECT_NE(log.find("data[0] = 3"), std::string::npos);
}

TEST_F(RadioHandlersTest, GpsWithoutAReceiverFailsTheOpen) {
    set_radio(root, "gps", {{"present", false}});
    EXPECT_EQ(call(testGps, {0x01}).result, -1);
}

TEST_F(RadioHandlersTest, EmptyPayloadsAreRefused) {
    // Needed because dispatch_command() finds handlers through the registration, which call() does
    // without.
    testRegisterCommands();
    for (uint8_t cmd : {0x10, 0x0F, 0x0D, 0x16}) EXPECT_EQ(dispatch_command(cmd, {}).result, -1);
    // One line for each of the four radio commands.
    EXPECT_EQ(count_of(root.log(), "payload too short: 0 bytes, need 1"), 4);
}

}  // namespace
