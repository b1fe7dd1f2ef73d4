// Lights, vibrator and flashlight against the simulated lights module and sysfs files.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "testagent/devices/lights.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Sets levels through the lights calls, then looks for the effect in three places inside a
// temporary root: the colour recorded under /sim/lights, the sysfs value files and the log. The
// level setters succeed only after lightOpen(), so each lights test opens first unless refusal is
// its subject. The flash and vibrator calls need no open and are judged by their sysfs file and
// the log. Every test gets a root of its own, and the lights are closed after it.
const char kLcd[] = "/sys/class/backlight/quorvin_backlight/brightness";
const char kKeyLed[] = "/sys/class/leds/keyboard-backlight/brightness";

class LightsTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, and before the root member is destroyed, so the lights never
    // stay open into the next test.
    void TearDown() override { lightClose(); }
    std::string colour(const char *light) const {
        return root.read(std::string("/sim/lights/") + light);
    }
    TempRoot root;
};

TEST_F(LightsTest, LevelsBecomeOpaqueGreys) {
    ASSERT_EQ(lightOpen(), 0);
    // The level is repeated as red, green and blue under a full alpha byte: 128 is 0x80, giving
    // 0xff808080. 300 is 0x12c, of which 0x2c (44) is kept, in the colour and the brightness file
    // alike.
    const struct {
        unsigned level;
        const char *colour;
        const char *brightness;
    } cases[] = {{128, "0xff808080\n", "128\n"},
                 {0, "0xff000000\n", "0\n"},
                 {255, "0xffffffff\n", "255\n"},
                 {300, "0xff2c2c2c\n", "44\n"}};  // the low 8 bits of 300
    for (const auto &c : cases) {
        // A fresh non-zero value on each pass, so that the 0 read below comes from this call and
        // not from the pass before.
        root.write(kKeyLed, "77\n");
        EXPECT_EQ(lightSetLCD(c.level), 0) << c.level;
        EXPECT_EQ(colour("backlight"), c.colour);
        EXPECT_EQ(root.read(kLcd), c.brightness);
        EXPECT_EQ(root.read(kKeyLed), "0\n") << "the keyboard LED was switched off first";
    }
    EXPECT_NE(root.log().find("set_light(): ####LIGHT_INDEX_BACKLIGHT off led"), std::string::npos);
    EXPECT_NE(root.log().find("set LCD backlight( 128 ) OK."), std::string::npos);
}

TEST_F(LightsTest, ButtonsSwitchTheLcdOff) {
    ASSERT_EQ(lightOpen(), 0);
    // Starts from a lit LCD, since otherwise the 0 below would prove nothing. The two setters
    // mirror each other: setting the LCD clears the keyboard LED, setting the buttons clears the
    // LCD.
    root.write(kLcd, "200\n");
    EXPECT_EQ(lightSetButtons(0), 0);
    EXPECT_EQ(colour("buttons"), "0xff000000\n");
    EXPECT_EQ(root.read(kLcd), "0\n");
    EXPECT_NE(root.log().find("####LIGHT_INDEX_BUTTONS off lcd"), std::string::npos);
    EXPECT_EQ(lightSetButtons(64), 0);
    // The buttons level lands in the keyboard LED's file; there is no separate file for buttons
    // here.
    EXPECT_EQ(root.read(kKeyLed), "64\n");
}

TEST_F(LightsTest, SwitchOffCommandsStayInsideTheRoot) {
    // Relative to the handset's "/", never to the agent's own working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From /tmp, a switch-off path resolved against the working directory would point at /tmp/sys,
    // which is checked to be absent afterwards.
    ASSERT_EQ(chdir("/tmp"), 0);
    ASSERT_EQ(lightOpen(), 0);
    EXPECT_EQ(lightSetLCD(10), 0);
    EXPECT_EQ(root.read(kKeyLed), "0\n");
    EXPECT_NE(access("/tmp/sys", F_OK), 0);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(LightsTest, SettingBeforeOpenOrWithoutADevice) {
    EXPECT_EQ(set_light(0, 10), -1);
    EXPECT_NE(root.log().find("set_light(): light not opened!"), std::string::npos);
    EXPECT_EQ(lightSetLCD(10), -1);
    EXPECT_NE(root.log().find("No LCD light device"), std::string::npos);

    // Leaves one light in the list, the backlight, and makes it fail. The two kinds of error can
    // then be told apart: the absent buttons light gives -1, while the backlight passes on its own
    // -5.
    root.write("/sim/lights/devices",
               "backlight /sys/class/backlight/quorvin_backlight/brightness fail\n");
    ASSERT_EQ(lightOpen(), 0) << "the module loads even with lights missing";
    EXPECT_EQ(lightSetButtons(10), -1);
    EXPECT_NE(root.log().find("No buttons light device"), std::string::npos);
    EXPECT_EQ(lightSetLCD(10), -5);
    EXPECT_NE(root.log().find("lightSetLCD(): set LCD backlight( 10 ) Fail(-5)!"),
              std::string::npos);
    EXPECT_EQ(set_light(8, 10), -1);
    EXPECT_EQ(set_light(1, 10), -1) << "no keyboard light";
    EXPECT_NE(root.log().find("Asserted"), std::string::npos);
}

TEST_F(LightsTest, OpenTwiceCloseTwiceAndReopen) {
    ASSERT_EQ(lightOpen(), 0);
    EXPECT_EQ(lightOpen(), 0);
    EXPECT_NE(root.log().find("lightOpen(): ligth alread opened!"), std::string::npos);
    lightClose();
    // A repeated close must be harmless and leave the state closed: set_light() is refused just as
    // it was before the first open.
    lightClose();
    EXPECT_EQ(set_light(0, 1), -1);
    ASSERT_EQ(lightOpen(), 0);
    EXPECT_EQ(lightSetLCD(1), 0);
    lightClose();
    // Removed only while the lights are closed, because an open module would answer "already
    // opened" without looking for the file. The lookup's -2 (no such file) goes to the log; the
    // caller gets -1.
    unlink(root.host("/system/lib/hw/lights.default.so").c_str());
    EXPECT_EQ(lightOpen(), -1);
    EXPECT_NE(root.log().find("hw_get_module('lights') error: -2"), std::string::npos);
}

TEST_F(LightsTest, FlashCommand) {
    // The value is written as two hex digits, so 5 becomes 0x05 with its leading zero and 255
    // becomes 0xff.
    EXPECT_EQ(flashlightSetValue(5), 0);
    EXPECT_NE(root.log().find("flashlightSetValue(): cmd = echo 0x05 > "
                              "/sys/class/flash_test/flash_test/flash_value,ret = 0"),
              std::string::npos);
    EXPECT_EQ(root.read("/sys/class/flash_test/flash_test/flash_value"), "0x05\n");
    EXPECT_EQ(flashlightSetValue(255), 0);
    EXPECT_EQ(root.read("/sys/class/flash_test/flash_test/flash_value"), "0xff\n");
    // With the folder gone the shell's redirection has nothing to write to, and that failure must
    // come back as -1.
    ASSERT_EQ(system(("rm -rf '" + root.host("/sys/class/flash_test") + "'").c_str()), 0);
    EXPECT_EQ(flashlightSetValue(5), -1) << "no flash driver";
}

TEST_F(LightsTest, Vibrator) {
    // The argument is in seconds and the file takes milliseconds: 3 becomes "3000", written
    // without a newline.
    EXPECT_EQ(vibTurnOn(3), 0);
    EXPECT_EQ(root.read("/sys/class/timed_output/vibrator/enable"), "3000");
    EXPECT_NE(root.log().find("vibrator on 3 s"), std::string::npos);
    EXPECT_EQ(vibTurnOff(), 0);
    EXPECT_EQ(root.read("/sys/class/timed_output/vibrator/enable"), "0");
    unlink(root.host("/sys/class/timed_output/vibrator/enable").c_str());
    EXPECT_EQ(vibTurnOn(3), -1);
    EXPECT_NE(root.log().find("vibTurnOn(): vibrator on error: "), std::string::npos);
    EXPECT_EQ(vibTurnOff(), -1);
}

}  // namespace
