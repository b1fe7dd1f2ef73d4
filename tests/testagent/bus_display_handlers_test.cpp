// The GPIO, I2C and LCD commands against the simulated kernel test driver.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "testagent/core/dispatch.h"
#include "testagent/devices/driver.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Sends GPIO, I2C and LCD payloads through the dispatcher to a simulated kernel driver and
// compares the result, the response bytes, the driver's request log and its reference count. The
// commands are registered before the first dispatch, and the fixture takes one driver reference,
// so a count of 1 is the resting state. Some commands keep a reference for later while others give
// theirs back, which is why most cases check the count as well.
constexpr uint8_t LCD = 0x02, GPIO = 0x07, IIC = 0x11;

class BusDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testRegisterCommands();
        drvSetRetryPause(1);
        ASSERT_EQ(drvOpen(), 0);  // the agent's own reference, as after test_Init
    }
    // GPIO reads and writes leave an extra reference and a MIPI off without an on leaves none, so
    // the number of closes differs between tests. Without the loop a count would carry over into
    // the next test.
    void TearDown() override {
        while (drvOpenCount() > 0) drvClose();
    }
    // One command through the dispatcher, the response area filled with 0xEE before.
    int run(uint8_t cmd, const std::vector<uint8_t> &payload) {
        for (auto &b : rsp) b = 0xEE;
        return dispatch_into(cmd, payload, rsp, sizeof rsp);
    }
    std::string requests() const { return driver_requests(root); }
    TempRoot root;
    uint8_t rsp[2048];
};

TEST_F(BusDisplayTest, GpioReadSetsTheDirectionAndAnswersTheLevel) {
    EXPECT_EQ(run(GPIO, {0x00, 0x05, 0x01}), 1);
    EXPECT_EQ(rsp[0], 1);
    // The result of 1 is the number of answer bytes, so the second byte must still hold the fill.
    EXPECT_EQ(rsp[1], 0xEE);
    // The direction has to be set before the level is read. Pin 5 is the first of the eight
    // argument bytes, and the third payload byte, 1, arrives as the fifth.
    EXPECT_EQ(requests(),
              "gpio_dir c0084110 0500000001000000\n"
              "gpio_get c0084111 0500000000000000\n");
    EXPECT_EQ(drvOpenCount(), 2) << "the read keeps its reference";
    std::string log = root.log();
    EXPECT_NE(log.find("[ testGpio ++ ]"), std::string::npos);
    EXPECT_NE(log.find("data[0] = 0"), std::string::npos);
    EXPECT_NE(log.find("[ testGpio -- ]"), std::string::npos);
}

TEST_F(BusDisplayTest, GpioWriteDrivesTheLevelAndReleaseGivesThePinBack) {
    EXPECT_EQ(run(GPIO, {0x01, 0x06, 0x01}), 0);
    EXPECT_EQ(root.read("/sim/dev/autotst/gpio-6"), "1\n");
    EXPECT_EQ(drvOpenCount(), 2);
    EXPECT_EQ(run(GPIO, {0x02, 0x06}), 0);
    EXPECT_EQ(root.read("/sim/dev/autotst/gpio-6.dir"), "released\n");
    EXPECT_EQ(drvOpenCount(), 2) << "release takes and gives back one reference of its own";
    // A write sets the third argument byte of gpio_dir to 1, where a read leaves 0, and passes the
    // level in the fourth byte of gpio_set.
    EXPECT_EQ(requests(),
              "gpio_dir c0084110 0600010001000000\n"
              "gpio_set 40084112 0600000100000000\n"
              "gpio_close 40084113 0600000000000000\n");
}

TEST_F(BusDisplayTest, GpioFailuresEndTheChain) {
    root.write("/sim/dev/autotst/fail-gpio_dir", "1");
    EXPECT_EQ(run(GPIO, {0x00, 0x05, 0x01}), -1);
    EXPECT_EQ(count_of(requests(), "gpio_get"), 0);
    // Release gives its reference back even when the release request failed.
    root.write("/sim/dev/autotst/fail-gpio_close", "1");
    // Compared with its earlier value, so the check does not depend on whether the failed read
    // above kept its reference.
    int before = drvOpenCount();
    EXPECT_EQ(run(GPIO, {0x02, 0x05}), -1);
    EXPECT_EQ(drvOpenCount(), before);
}

TEST_F(BusDisplayTest, GpioRejectsUnknownAndShortCommandsWithoutTouchingTheDriver) {
    EXPECT_EQ(run(GPIO, {0x03}), -1);
    EXPECT_NE(root.log().find("testGpio(): invalid gpio data[0]: 0x03"), std::string::npos);
    EXPECT_EQ(run(GPIO, {0x00, 0x05}), -1);
    EXPECT_EQ(run(GPIO, {}), -1);
    // Unknown and short payloads are refused before the driver is involved: no request was logged
    // and the count stays at rest.
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(drvOpenCount(), 1);
}

TEST_F(BusDisplayTest, I2cReadAnswersZeroAndTheRegister) {
    EXPECT_EQ(run(IIC, {0x3C, 0x00, 0x02, 0x01}), 2);
    EXPECT_EQ(rsp[0], 0x00);
    EXPECT_EQ(rsp[1], 0x5A);
    // The payload order is address, register, bus and acknowledge flag.
    EXPECT_NE(root.log().find("addr = 3C, reg = 00, bus = 02, ack = 1"), std::string::npos);
    EXPECT_EQ(drvOpenCount(), 1) << "its own reference is given back";
}

TEST_F(BusDisplayTest, I2cFailuresAnswerMinusOneWithoutBytes) {
    EXPECT_EQ(run(IIC, {0x3C, 0x07, 0x02, 0x01}), -1) << "a register that does not answer";
    EXPECT_EQ(rsp[0], 0xEE);
    EXPECT_EQ(drvOpenCount(), 1);
    EXPECT_EQ(run(IIC, {0x3C, 0x00, 0x02}), -1) << "short payload";
    // Without the driver: drvClose runs anyway, as the command always gives back what it took.
    while (drvOpenCount() > 0) drvClose();
    unlink(root.host("/system/lib/modules/autotst.ko").c_str());
    EXPECT_EQ(run(IIC, {0x3C, 0x00, 0x02, 0x01}), -1);
    // The failed open added nothing, so the unconditional close takes the count from 0 to -1.
    EXPECT_EQ(drvOpenCount(), -1);
}

TEST_F(BusDisplayTest, LcdCommands) {
    const struct {
        std::vector<uint8_t> payload;
        int result;
        const char *request;  // expected new request line, "" for none
        int count_after;
    } cases[] = {
        {{0x01, 0x12, 0x34, 0x56}, 0, "lcd_data 40044130 =0x00123456\n", 1},
        {{0x01, 0xFF, 0x00, 0x01}, 0, "lcd_data 40044130 =0x00ff0001\n", 1},
        {{0x02}, 0, "", 1},
        {{0x13}, -1, "", 1},
        {{0x11}, 0, "mipi_on 40044131 =0x00000000\n", 2},
        {{0x12}, 0, "mipi_off 40044132 =0x00000000\n", 1},
        {{0x01, 0x12}, -1, "", 1},
    };
    // The rows depend on their order: 0x11 raises the count to 2 and 0x12 brings it back to 1.
    for (const auto &c : cases) {
        // The request log only grows, so cutting it at its earlier length leaves what this command
        // added.
        std::string before = requests();
        EXPECT_EQ(run(LCD, c.payload), c.result) << (int)c.payload[0];
        EXPECT_EQ(requests().substr(before.size()), c.request) << (int)c.payload[0];
        EXPECT_EQ(drvOpenCount(), c.count_after) << (int)c.payload[0];
    }
    // The three payload bytes form one word with the first byte highest: 12 34 56 becomes
    // 0x00123456.
    EXPECT_EQ(root.read("/sim/dev/autotst/lcd_words"), "0x00123456\n0x00ff0001\n");
    EXPECT_EQ(root.read("/sim/dev/autotst/mipi"), "off\n");
}

TEST_F(BusDisplayTest, LcdSendFailureStillGivesItsReferenceBack) {
    root.write("/sim/dev/autotst/fail-lcd_data", "1");
    EXPECT_EQ(run(LCD, {0x01, 1, 2, 3}), -1);
    EXPECT_EQ(drvOpenCount(), 1);
    root.write("/sim/dev/autotst/fail-mipi_off", "1");
    // No MIPI on came before, so the reference given back is the fixture's own and the count drops
    // from 1 to 0.
    EXPECT_EQ(run(LCD, {0x12}), -1);
    EXPECT_EQ(drvOpenCount(), 0) << "MIPI off gives one back whatever the request said";
}

}  // namespace
