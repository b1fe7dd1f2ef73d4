// Bluetooth access against the simulated stack: the adapter, the inquiry status and the list
// of found devices as the stack's callback thread fills it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testagent/devices/bt.h"
#include "tests/testagent/radio_test_util.h"

namespace {

// Checks adapter control and device discovery against a simulated Bluetooth stack that is
// configured with JSON settings. A test describes the devices, opens the adapter, runs an inquiry
// and then copies the found records out. Switching on and discovery both finish after the call
// that started them, so the tests poll the state or wait for a log line before they look at
// results. Each test ends with a reset of the Bluetooth access.
nlohmann::json device(int i, const std::string &name = "", int reports = 1) {
    char addr[18];
    // The index becomes the last address byte in hex, so device 13 ends in 0d. The 17 characters
    // and the terminator fill the buffer exactly, which limits the index to 255.
    snprintf(addr, sizeof addr, "00:1a:7d:00:00:%02x", i);
    // The delay grows with the index, from 5 ms for device 1 to 65 ms for device 13. That fixes
    // the order of discovery and stays within the 150 ms the inquiry lasts.
    return {{"address", addr}, {"name", name}, {"delay_ms", 5 * i}, {"reports", reports}};
}

class BtAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_radio(root, "bluetooth", {{"enable_delay_ms", 5}, {"discovery_ms", 150}});
    }
    void TearDown() override { btReset(); }
    void set_devices(const nlohmann::json &devices) {
        set_radio(root, "bluetooth", {{"devices", devices}});
    }
    // Switches on and runs one whole inquiry.
    void inquire() {
        // A failing ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_EQ(btOpen(), 0);
        // An inquiry is refused while the adapter is off, so this wait must stand between the open
        // and the inquiry.
        ASSERT_TRUE(wait_until([] { return btGetAdapterState() == 1; }));
        ASSERT_EQ(btAsyncInquire(), 0);
        ASSERT_TRUE(wait_until([] { return btGetInquireStatus() == BT_INQ_FINISHED; }));
    }
    TempRoot root;
    // One record more than the agent's own list holds, so a test can show that the entry behind
    // the last one stays untouched.
    BtDeviceRecord list[BT_DEVICE_MAX + 1];
};

TEST_F(BtAccessTest, ResultsRightAfterOpenAreTheIdleStatus) {
    memset(list, 0xEE, sizeof list);
    ASSERT_EQ(btOpen(), 0);
    // Without an inquiry the result is the negative status, logged as -4 below, and not a count of
    // 0 devices.
    EXPECT_EQ(btGetInquireResult(list, BT_DEVICE_MAX), BT_INQ_IDLE);
    EXPECT_EQ(list[0].addr[0], 0xEE) << "nothing copied";
    // The adapter reports its new state after btOpen has returned, so the log is copied only once
    // this line is there.
    EXPECT_TRUE(root.wait_for_log("BT Adapter State Changed: 1"));
    std::string log = root.log();
    EXPECT_NE(log.find("Loading HAL lib + extensions"), std::string::npos);
    EXPECT_NE(log.find("btHalLoad(): HAL library loaded (Success)"), std::string::npos);
    EXPECT_NE(log.find("btInit(): BT init: 0"), std::string::npos);
    EXPECT_NE(log.find("BT get INQ result failed! sInqStatus = -4"), std::string::npos);
}

TEST_F(BtAccessTest, InquiryListsTheDevicesInTheOrderFoundOnceEach) {
    set_devices({device(1, "Headset", 3), device(2, "PC")});
    inquire();
    EXPECT_EQ(btGetInquireResult(list, BT_DEVICE_MAX), 2);
    const uint8_t first[6] = {0x00, 0x1a, 0x7d, 0x00, 0x00, 0x01};
    EXPECT_EQ(memcmp(list[0].addr, first, 6), 0);
    EXPECT_STREQ(list[0].addr_text, "00:1a:7d:00:00:01");
    EXPECT_STREQ(list[0].name, "Headset");
    EXPECT_STREQ(list[1].name, "PC");
    std::string log = root.log();
    // The headset is reported three times: the first report adds it and the other two find it
    // known. The log prints address bytes in decimal, so 1a:7d appears as 26:125.
    EXPECT_EQ(count_of(log, "BT inquiry device was OLD:0:26:125:0:0:1"), 2);
    EXPECT_NE(log.find("BT totally found (2) device(s)."), std::string::npos);
    // The status is published just before the line is logged.
    EXPECT_TRUE(root.wait_for_log("BT_DISCOVERY_STOPPED"));
}

TEST_F(BtAccessTest, ThirteenthDeviceIsDropped) {
    nlohmann::json devices = nlohmann::json::array();
    for (int i = 1; i <= 13; i++) devices.push_back(device(i));
    set_devices(devices);
    inquire();
    memset(list, 0, sizeof list);
    // There are 13 devices and room for 13, yet 12 come back: the limit is the agent's list, not
    // the caller's count.
    EXPECT_EQ(btGetInquireResult(list, BT_DEVICE_MAX + 1), BT_DEVICE_MAX);
    EXPECT_EQ(list[11].addr[5], 12);
    EXPECT_EQ(list[12].addr[5], 0) << "only 12 records are copied";
    EXPECT_NE(root.log().find("BT inquiry device list was full!"), std::string::npos);
}

TEST_F(BtAccessTest, LongNameKeepsSeventeenBytesAndTheNextRecordIntact) {
    set_devices({device(1, "A thirty byte long device nam!"), device(2, "Next")});
    inquire();
    ASSERT_EQ(btGetInquireResult(list, BT_DEVICE_MAX), 2);
    EXPECT_STREQ(list[0].name, "A thirty byte lon");
    // The second record must start exactly 42 bytes after the first. This fixes the record layout,
    // and a name written past its field would damage this address.
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(list) + 42, list[1].addr, 6), 0);
    EXPECT_STREQ(list[1].addr_text, "00:1a:7d:00:00:02");
    EXPECT_STREQ(list[1].name, "Next");
}

TEST_F(BtAccessTest, MaximumCountLimitsTheCopy) {
    set_devices({device(1), device(2), device(3), device(4), device(5)});
    inquire();
    memset(list, 0, sizeof list);
    EXPECT_EQ(btGetInquireResult(list, 1), 1);
    EXPECT_EQ(list[1].addr[5], 0) << "one record copied";
    // A limited copy does not use up the list: the next call still returns all five records.
    EXPECT_EQ(btGetInquireResult(list, BT_DEVICE_MAX), 5);
    EXPECT_EQ(list[4].addr[5], 5);
}

TEST_F(BtAccessTest, InquiryWithTheAdapterOffIsRefused) {
    EXPECT_EQ(btGetAdapterState(), 0);
    EXPECT_EQ(btAsyncInquire(), -1) << "before any open";
    set_devices({device(1), device(2), device(3)});
    inquire();
    ASSERT_EQ(btGetInquireResult(list, BT_DEVICE_MAX), 3);
    EXPECT_EQ(btClose(), 0);
    ASSERT_TRUE(wait_until([] { return btGetAdapterState() == 0; }));
    EXPECT_EQ(btAsyncInquire(), -1);
    std::string log = root.log();
    // One refusal comes from before the open and one from after the close; the single discovery
    // belongs to the inquiry between them.
    EXPECT_EQ(count_of(log, "btAsyncInquire(): Device is not available"), 2);
    EXPECT_EQ(count_of(log, "start discovery"), 1) << "the stack was not asked again";
    EXPECT_NE(log.find("BT disable OK"), std::string::npos);
}

TEST_F(BtAccessTest, StackFailuresKeepTheAdapterOff) {
    const struct {
        nlohmann::json change;
        int open_result;
        const char *log;
    } cases[] = {
        {{{"present", false}}, -ENODEV, "HAL library loaded (No such device)"},
        {{{"present", true}, {"init_status", 1}}, 1, "btInit(): BT init: 1"},
        {{{"init_status", 0}, {"enable_status", 2}}, 2, "btOpen(): BT enable Fail(2)!"},
    };
    // The cases run in order on one root. The second makes the device present again and the third
    // resets the init status, so a row cannot be moved on its own.
    for (const auto &c : cases) {
        set_radio(root, "bluetooth", c.change);
        EXPECT_EQ(btOpen(), c.open_result) << c.log;
        EXPECT_TRUE(root.wait_for_log(c.log, 1000)) << c.log;
        EXPECT_EQ(btGetAdapterState(), 0) << c.log;
        EXPECT_EQ(btAsyncInquire(), -1) << c.log;
    }
}

}  // namespace
