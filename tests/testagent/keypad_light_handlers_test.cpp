// testKPD and testLKBV through the frame dispatcher: payload decoding, response bytes and
// results against the simulated keypad, lights, vibrator, flash and headset switch.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "testagent/core/dispatch.h"
#include "testagent/devices/driver.h"
#include "testagent/devices/input.h"
#include "testagent/devices/lights.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Fixture that hands frames straight to the dispatcher, with no socket between. The handlers keep
// the keypad and the lights open from one frame to the next, so a test may end with either open;
// TearDown closes both and empties the command table.
class KeypadLightHandlersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drvSetRetryPause(1);
        inputSetWaitMs(200);
        testRegisterCommands();
    }
    void TearDown() override {
        inputClose();
        inputReset();
        lightClose();
        inputSetWaitMs(2000);
        testClearFun();
    }
    // Sends one frame; the response bytes land in `bytes`.
    int frame(uint8_t cmd, std::vector<uint8_t> payload, std::vector<uint8_t> *bytes = nullptr) {
        std::vector<uint8_t> req = agent_frame(cmd, payload);
        uint8_t rsp[2048];
        // Filled with a value other than 0, so that a response byte the handler forgot to write
        // does not pass for a correct zero.
        memset(rsp, 0xAA, sizeof rsp);
        int n = test_DoTest(req.data(), (int)req.size(), rsp, sizeof rsp);
        // A result of 0 or below empties `bytes`, so nothing from an earlier frame is left to be
        // compared by mistake.
        if (bytes) bytes->assign(rsp, rsp + (n > 0 ? n : 0));
        return n;
    }
    // A press and release of `code` into every reader of the keypad (event0).
    void press(uint16_t code) {
        const InputEvent r[4] = {key_event(code, 1), syn_event(), key_event(code, 0), syn_event()};
        std::vector<std::string> readers = event_readers(root, "/dev/input/event0");
        // Needs a reader on the device, so the keypad has to be opened before a press.
        ASSERT_FALSE(readers.empty());
        write_each(readers, r, sizeof r);
    }
    TempRoot root;
};

TEST_F(KeypadLightHandlersTest, KeypadOpenReadClose) {
    std::vector<uint8_t> bytes;
    // The query is answered even before the keypad is opened: six bytes, with the key in bytes 2
    // and 3.
    EXPECT_EQ(frame(0x01, {0x02}, &bytes), 6);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFF) << "no key yet";

    root.write("/sim/dev/autotst/kpd-115", "291\n");
    EXPECT_EQ(frame(0x01, {0x01}, &bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(root.log().find("data[0] = 1"), std::string::npos);
    press(KEY_VOLUMEUP);
    // The input thread takes the press in its own time, so the query is repeated. The size is
    // checked before byte 3 is looked at, since a failed frame leaves the vector empty.
    ASSERT_TRUE(wait_until(
        [&] {
            frame(0x01, {0x02}, &bytes);
            return bytes.size() == 6 && bytes[3] == KEY_VOLUMEUP;
        },
        2000));
    // Column 0 and row 1, then 0x0073 = 115 for the key and 0x0123 = 291, the number written to
    // kpd-115 above.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x73, 0x01, 0x23}))
        << "col, row, key and gio high byte first";
    EXPECT_EQ(frame(0x01, {0x03}), 0);
    EXPECT_EQ(drvOpenCount(), 0);
    EXPECT_EQ(frame(0x01, {0x07}), -1) << "unknown sub-command";
}

TEST_F(KeypadLightHandlersTest, KeypadOpenWithoutKeypadFails) {
    ASSERT_EQ(system(("rm -f '" + root.host("/dev/input/event0") + "'").c_str()), 0);
    EXPECT_EQ(frame(0x01, {0x01}), -1);
    // A close after it gives back no driver reference it never took.
    ASSERT_EQ(drvOpen(), 0);
    EXPECT_EQ(frame(0x01, {0x03}), 0);
    // The one reference is the test's own. A close that gave one back without having taken it
    // would bring the count to 0.
    EXPECT_EQ(drvOpenCount(), 1);
    drvClose();
}

TEST_F(KeypadLightHandlersTest, Backlights) {
    EXPECT_EQ(frame(0x0C, {0x00, 0x80}), 0);
    // The level is repeated in the three lower bytes: 0x80 gives 808080 behind a fixed ff.
    EXPECT_EQ(root.read("/sim/lights/backlight"), "0xff808080\n");
    EXPECT_NE(root.log().find("data[0] = 0,data[1] = 128"), std::string::npos);
    EXPECT_EQ(frame(0x0C, {0x02, 0x40}), 0);
    EXPECT_EQ(root.read("/sim/lights/buttons"), "0xff404040\n");
    EXPECT_EQ(count_of(root.log(), "lightClose ++"), 0) << "kept open for the next level";
    EXPECT_EQ(frame(0x0C, {0x00, 0x00}), 0);
    EXPECT_EQ(root.read("/sim/lights/backlight"), "0xff000000\n");
    EXPECT_EQ(count_of(root.log(), "lightClose ++"), 1) << "level 0 closes";
    // A level the host did not send is not taken for 0: the backlight stays as it is.
    EXPECT_EQ(frame(0x0C, {0x00, 0x40}), 0);
    // The level just set is neither 0 nor the earlier 0x80, so the read below would show a short
    // frame that switched the light off.
    EXPECT_EQ(frame(0x0C, {0x00}), -1);
    EXPECT_EQ(frame(0x0C, {}), -1);
    EXPECT_EQ(root.read("/sim/lights/backlight"), "0xff404040\n");
    EXPECT_NE(root.log().find("testLKBV(): payload too short: 1 bytes, need 2"), std::string::npos);
    // The results of the light operations are not examined.
    root.write("/sim/lights/devices", "");
    EXPECT_EQ(frame(0x0C, {0x02, 0x10}), 0);
}

TEST_F(KeypadLightHandlersTest, VibratorFlashAndOthers) {
    const char *vib = "/sys/class/timed_output/vibrator/enable";
    EXPECT_EQ(frame(0x0C, {0x03, 0x05}), 0);
    // The byte is multiplied by 1000 on its way to the vibrator: 5 becomes 5000.
    EXPECT_EQ(root.read(vib), "5000");
    EXPECT_EQ(frame(0x0C, {0x03, 0x00}), 0);
    EXPECT_EQ(root.read(vib), "0");
    unlink(root.host(vib).c_str());
    EXPECT_EQ(frame(0x0C, {0x03, 0x05}), 0) << "even when the vibrator failed";

    EXPECT_EQ(frame(0x0C, {0x04, 0x05}), 0);
    EXPECT_EQ(root.read("/sys/class/flash_test/flash_test/flash_value"), "0x05\n");
    ASSERT_EQ(system(("rm -rf '" + root.host("/sys/class/flash_test") + "'").c_str()), 0);
    // Unlike the vibrator, a flash that cannot be written makes the command fail.
    EXPECT_EQ(frame(0x0C, {0x04, 0x05}), -1);

    // The payload has two bytes, enough for a level, so -1 comes from the sub-command and not from
    // the length.
    for (uint8_t cmd : {0x01, 0x05, 0x07, 0xFF})
        EXPECT_EQ(frame(0x0C, {cmd, 0x01}), -1) << "unknown sub-command " << (int)cmd;
}

TEST_F(KeypadLightHandlersTest, HeadsetState) {
    std::vector<uint8_t> bytes;
    root.write("/sys/class/switch/h2w/state", "1\n");
    EXPECT_EQ(frame(0x0C, {0x06}, &bytes), 1);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x01});
    unlink(root.host("/sys/class/switch/h2w/state").c_str());
    EXPECT_EQ(frame(0x0C, {0x06, 0x00}, &bytes), 1);
    // With no state file the command still succeeds with one byte; the unknown state shows only in
    // its value, 0xFF.
    EXPECT_EQ(bytes, std::vector<uint8_t>{0xFF});
}

}  // namespace
