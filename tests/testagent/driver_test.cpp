// The kernel test driver: loading and reference counting against the simulated module, and
// the bytes of every request as the simulated driver received them.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "testagent/devices/driver.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Each test gets its own simulated root, while the reference count lives in the driver code and
// carries over from test to test. TearDown therefore closes what a test left open, and does so
// while the root still exists, because members are destroyed after it. The tests compare three
// views of the same state: the count, the module and node files under the root, and the log.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { drvSetRetryPause(1); }
    void TearDown() override {
        while (drvOpenCount() > 0) drvClose();
    }
    bool loaded() const { return root_has(root, "/sim/modules/autotst"); }
    TempRoot root;
};

TEST_F(DriverTest, TwoOpensAndTwoClosesLoadAndUnloadOnce) {
    ASSERT_FALSE(root_has(root, "/dev/autotst"));
    ASSERT_EQ(drvOpen(), 0);
    EXPECT_TRUE(loaded());
    EXPECT_TRUE(root_has(root, "/dev/autotst")) << "the module's load makes the node appear";
    // The second open only raises the count to 2. The first close below must then leave the module
    // loaded, and the second, which brings the count to 0, unloads it.
    ASSERT_EQ(drvOpen(), 0);
    EXPECT_NE(root.log().find("drvOpen(): already opened: cnt = 2"), std::string::npos);
    EXPECT_EQ(drvClose(), 0);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(drvClose(), 0);
    EXPECT_FALSE(loaded());
    EXPECT_FALSE(root_has(root, "/dev/autotst"));
    EXPECT_EQ(drvOpenCount(), 0);
    EXPECT_EQ(count_of(root.log(), "Unable to unload"), 0);
}

TEST_F(DriverTest, CloseBelowZeroTriesToUnloadAndFails) {
    // The close reports 0 although nothing was open and the unload failed; the failure shows only
    // in the log and in the count of -1.
    EXPECT_EQ(drvClose(), 0);
    EXPECT_EQ(drvOpenCount(), -1);
    EXPECT_NE(root.log().find("rmmod(): Unable to unload driver module \"autotst\": "),
              std::string::npos);
    // A later open still loads it.
    EXPECT_EQ(drvOpen(), 0);
    // The count goes from -1 straight to 1, not to 0, so one close is again enough to unload.
    EXPECT_EQ(drvOpenCount(), 1);
}

TEST_F(DriverTest, ABusyModuleIsRetriedTenTimes) {
    // The module counts down its refusals. With 3, the attempts use them up and a later one
    // succeeds, leaving 0. With 25, ten attempts are refused and the close gives up, leaving 25 -
    // 10 = 15 and the module loaded.
    const struct {
        const char *busy;  // removals the module refuses
        bool unloaded;
        const char *left;
    } cases[] = {{"3", true, "0"}, {"25", false, "15"}};
    for (const auto &c : cases) {
        ASSERT_EQ(drvOpen(), 0);
        root.write("/sim/modules/autotst.busy", c.busy);
        drvClose();
        EXPECT_EQ(!loaded(), c.unloaded) << c.busy;
        EXPECT_EQ(root.read("/sim/modules/autotst.busy"), c.left) << c.busy;
        // Counts over the log of the whole test, so it holds only while the failing case is the
        // last one; a case added after it would still see that line.
        EXPECT_EQ(count_of(root.log(), "Unable to unload"), c.unloaded ? 0 : 1) << c.busy;
        unlink(root.host("/sim/modules/autotst.busy").c_str());
        if (loaded()) {  // as the busy module finally lets go
            unlink(root.host("/sim/modules/autotst").c_str());
            unlink(root.host("/dev/autotst").c_str());
        }
    }
}

TEST_F(DriverTest, AModuleLeftLoadedByAnEarlierRunIsUsed) {
    // Module and node are both in place before the open, which then takes its reference without
    // installing anything. The register read further down shows that the driver really answers.
    root.write("/sim/modules/autotst", "\n");
    root.write("/dev/autotst", "");
    EXPECT_EQ(drvOpen(), 0);
    EXPECT_EQ(drvOpenCount(), 1);
    EXPECT_EQ(count_of(root.log(), "install driver"), 0);
    uint8_t v = 0;
    EXPECT_EQ(drvI2CRead(2, 0x3c, 0x00, &v), 0);
    EXPECT_EQ(v, 0x5a);
}

TEST_F(DriverTest, LoadFailuresLeaveTheCountAlone) {
    // No node after the load: -2, and the module goes again.
    unlink(root.host("/sim/module_hooks/autotst.load").c_str());
    EXPECT_EQ(drvOpen(), -2);
    EXPECT_NE(root.log().find("drvOpen(): open '/dev/autotst' error: "), std::string::npos);
    EXPECT_FALSE(loaded());
    EXPECT_EQ(drvOpenCount(), 0);
    // No module file: -1.
    unlink(root.host("/system/lib/modules/autotst.ko").c_str());
    EXPECT_EQ(drvOpen(), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("insmod(): load file '/system/lib/modules/autotst.ko' fail: "),
              std::string::npos);
    EXPECT_NE(log.find("drvOpen(): install driver '/system/lib/modules/autotst.ko' error!"),
              std::string::npos);
    EXPECT_EQ(drvOpenCount(), 0);
}

TEST_F(DriverTest, RequestsWithoutAReferenceAreRefused) {
    // Marker values: a refused call must leave its outputs untouched, unlike a request that
    // reaches the driver and fails, which sets them to 0.
    uint8_t v = 0x77;
    uint16_t gio = 0x77;
    EXPECT_EQ(drvI2CRead(2, 0x3c, 0, &v), -1);
    EXPECT_EQ(drvGIODir(5, 1, 0), -1);
    EXPECT_EQ(drvGIOGet(5, &v), -1);
    EXPECT_EQ(drvGIOSet(5, 1), -1);
    EXPECT_EQ(drvGIOClose(5), -1);
    EXPECT_EQ(drvLcdSendData(1), -1);
    EXPECT_EQ(drvLcd_mipi_on(), -1);
    EXPECT_EQ(drvLcd_mipi_off(), -1);
    EXPECT_EQ(drvGetKpdInfo(KEY_VOLUMEUP, nullptr, nullptr, &gio), -1);
    EXPECT_EQ(v, 0x77);
    EXPECT_EQ(gio, 0x77);
    // One line for each of the nine calls above. The spelling is that of the log text and has to
    // match it.
    EXPECT_EQ(count_of(root.log(), "(): uninialize!"), 9);
    EXPECT_EQ(driver_requests(root), "");
}

TEST_F(DriverTest, RequestsCarryTheirNumbersAndBytes) {
    ASSERT_EQ(drvOpen(), 0);
    uint8_t level = 0, data = 0;
    EXPECT_EQ(drvI2CRead(2, 0x3c, 0x01, &data), 0);
    EXPECT_EQ(data, 0x12);
    EXPECT_EQ(drvGIODir(5, 1, 0), 0);
    EXPECT_EQ(drvGIODir(6, 0, 1), 0);
    EXPECT_EQ(drvGIOGet(5, &level), 0);
    EXPECT_EQ(level, 1);
    // Both bytes of this pin number differ from zero, so the byte order shows in the request:
    // 0x0123 arrives as 23 01.
    EXPECT_EQ(drvGIOSet(0x0123, 1), 0);
    EXPECT_EQ(drvGIOClose(6), 0);
    EXPECT_EQ(drvLcdSendData(0x00123456), 0);
    EXPECT_EQ(drvLcd_mipi_on(), 0);
    EXPECT_EQ(root.read("/sim/dev/autotst/mipi"), "on\n");
    EXPECT_EQ(drvLcd_mipi_off(), 0);
    EXPECT_EQ(root.read("/sim/dev/autotst/mipi"), "off\n");
    // Comparing the whole text also checks the order and that no extra request was sent. The first
    // number is the Linux ioctl code, which holds the size of the argument: 0x1a in c01a4100 is
    // 26, the number of bytes listed after it. There 0200, 3c00 and 0100 are bus 2, address 0x3c
    // and register 0x01, low byte first. The last three requests pass a plain value, shown after
    // "=".
    EXPECT_EQ(driver_requests(root),
              "i2c_read c01a4100 02003c0001000800000400000000000000000000000000000000\n"
              "gpio_dir c0084110 0500000001000000\n"
              "gpio_dir c0084110 0600010000000100\n"
              "gpio_get c0084111 0500000000000000\n"
              "gpio_set 40084112 2301000100000000\n"
              "gpio_close 40084113 0600000000000000\n"
              "lcd_data 40044130 =0x00123456\n"
              "mipi_on 40044131 =0x00000000\n"
              "mipi_off 40044132 =0x00000000\n");
    EXPECT_EQ(root.read("/sim/dev/autotst/lcd_words"), "0x00123456\n");
    EXPECT_NE(root.log().find("drvI2CRead(): data = 0x12, 0x0"), std::string::npos);
}

TEST_F(DriverTest, KeypadRowComesFromTheKeyCodeAndOnlyGioFromTheDriver) {
    ASSERT_EQ(drvOpen(), 0);
    const struct {
        uint16_t key, row, gio;
    } cases[] = {{KEY_VOLUMEUP, 1, 36}, {KEY_VOLUMEDOWN, 0, 37}, {KEY_POWER, 0, 35}};
    for (const auto &c : cases) {
        // Starting from 9, which no case expects, shows that an expected 0 was really written.
        uint16_t row = 9, col = 9, gio = 9;
        EXPECT_EQ(drvGetKpdInfo(c.key, &row, &col, &gio), 0) << c.key;
        EXPECT_EQ(row, c.row) << c.key;
        EXPECT_EQ(col, 0) << c.key;
        EXPECT_EQ(gio, c.gio) << c.key;
    }
    EXPECT_EQ(drvGetKpdInfo(KEY_VOLUMEUP, nullptr, nullptr, nullptr), 0)
        << "every output is optional";
}

TEST_F(DriverTest, AFailedRequestIsLoggedAndStillFillsItsOutputs) {
    ASSERT_EQ(drvOpen(), 0);
    uint16_t row = 9, gio = 9;
    EXPECT_EQ(drvGetKpdInfo(200, &row, nullptr, &gio), -1) << "a key the keypad does not have";
    EXPECT_EQ(row, 0);
    EXPECT_EQ(gio, 0);
    // Makes the simulated driver fail this one kind of request, so the call gets past the
    // reference check and fails in the ioctl.
    root.write("/sim/dev/autotst/fail-gpio_get", "1");
    uint8_t level = 0x55;
    EXPECT_EQ(drvGIOGet(5, &level), -1);
    EXPECT_EQ(level, 0) << "written from the request even on failure";
    EXPECT_NE(root.log().find("drvGIOGet(): ioctl error: "), std::string::npos);
}

}  // namespace
