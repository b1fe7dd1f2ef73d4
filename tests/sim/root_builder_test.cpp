// A root built from a scenario: what the programs find in it, and how `init` treats folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/paths.h"
#include "platform/properties.h"
#include "sim/core/sim_files.h"
#include "sim/sim.h"
#include "tests/support/temp_root.h"

namespace {

// stat() follows links and fails on a missing path, so false means either "no such node" or "a
// node of another kind". The no_touch check below relies on the first.
bool is_fifo(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Takes the node's path as the programs name it, without root.host(), so the platform layer has to
// find the root by itself. A failed open or query gives an empty string, which matches no expected
// name and so fails the caller's comparison.
std::string device_name(const char *node) {
    int fd = dev_open(node, O_RDONLY);
    if (fd < 0) return "";
    char name[128] = {};
    // EVIOCGNAME packs the buffer's size into the request number, so the size and the buffer must
    // belong together. Success may return a positive length, which is why only a negative result
    // counts as failure.
    int rc = dev_ioctl(fd, EVIOCGNAME(sizeof name), name);
    dev_close(fd);
    return rc < 0 ? "" : name;
}

TEST(SimRootBuilder, DefaultScenarioIsAHealthyHandset) {
    TempRoot root;
    // The framebuffer: two frames of 480 x 854 at 32 bits, and its screen information.
    struct stat st;
    ASSERT_EQ(stat(root.host("/dev/graphics/fb0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // 480 pixels of 4 bytes make a row of 1920 bytes, 854 rows make a frame of 1,639,680, and two
    // frames make 3,279,360.
    EXPECT_EQ(st.st_size, 480 * 4 * 854 * 2);
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/xres"), "480\n");
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yres"), "854\n");
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/bits_per_pixel"), "32\n");
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "0\n");
    // The row length in bytes, not pixels: 480 * 4 = 1920. It has to agree with the file size
    // checked above.
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/line_length"), "1920\n");
    ASSERT_EQ(stat(root.host("/dev/tty0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // The input devices, numbered from event0 without gaps, answer the evdev name query.
    for (const char *node : {"/dev/input/event0", "/dev/input/event1", "/dev/input/event2"})
        EXPECT_TRUE(is_fifo(root.host(node))) << node;
    EXPECT_EQ(device_name("/dev/input/event0"), "quorvin-keypad");
    EXPECT_EQ(device_name("/dev/input/event1"), "focaltech_ts");
    EXPECT_EQ(device_name("/dev/input/event2"), "headset-keyboard");
    EXPECT_EQ(root.read("/sim/dev/input/event0/keys"), "114 115 116\n");

    // The touch panel's axes and its virtual keys below the 854-pixel display.
    int fd = dev_open("/dev/input/event1", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Both start as zeros, so the maxima above zero show that the query filled them in. The
    // minimum of 0 alone would not.
    input_absinfo x = {}, y = {};
    EXPECT_EQ(dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &x), 0);
    EXPECT_EQ(dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y), 0);
    dev_close(fd);
    EXPECT_EQ(x.minimum, 0);
    EXPECT_GT(x.maximum, 0);
    EXPECT_GT(y.maximum, 0);
    // Each key has six fields: event type, key code, centre x, centre y, width and height. Centres
    // 80, 240 and 400 with a width of 160 cover 0 to 480 without gaps, and centre 894 with a
    // height of 80 covers 854 to 934, which begins exactly where the display ends.
    EXPECT_EQ(root.read("/sys/board_properties/virtualkeys.focaltech_ts"),
              "0x01:139:80:894:160:80:0x01:172:240:894:160:80:0x01:158:400:894:160:80\n");

    // sysfs, /proc and the properties.
    EXPECT_EQ(root.read("/sys/class/switch/h2w/state"), "1\n");
    EXPECT_EQ(root.read("/sys/class/power_supply/usb/online"), "1\n");
    EXPECT_EQ(root.read("/sys/class/power_supply/battery/real_time_current"), "450\n");
    EXPECT_EQ(root.read("/sys/class/backlight/quorvin_backlight/max_brightness"), "255\n");
    EXPECT_EQ(root.read("/sys/class/leds/keyboard-backlight/max_brightness"), "255\n");
    EXPECT_EQ(root.read("/sys/class/timed_output/vibrator/enable"), "0\n");
    EXPECT_EQ(access(root.host("/dev/block/mmcblk1p1").c_str(), F_OK), 0);
    char link[256] = {};
    // readlink() writes no terminating zero. The zeroed buffer and the one byte held back supply
    // it for the string comparison below.
    ASSERT_GT(readlink(root.host("/sys/block/mmcblk1").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "../devices/platform/quorvin-sdhci.0/mmc_host/mmc1/mmc1:0001/block/mmcblk1");
    // The target is relative to /sys/block, so it stays inside the root wherever the root lies.
    // The trailing slash also demands that the link ends at a directory.
    EXPECT_EQ(access(root.host("/sys/block/mmcblk1/").c_str(), F_OK), 0) << "link must resolve";
    EXPECT_NE(root.read("/proc/version").find("Linux version"), std::string::npos);
    char value[PROPERTY_VALUE_MAX];
    // The empty default makes a missing property fail the comparison instead of leaving old text
    // in the buffer, which is reused for the next property.
    property_get("ro.build.version.release", value, "");
    EXPECT_STREQ(value, "4.4.2");
    property_get("init.svc.surfaceflinger", value, "");
    EXPECT_STREQ(value, "running");
    // A service's state is kept in a file of its own as well as in its init.svc property, and the
    // two must agree.
    EXPECT_EQ(root.read("/sim/services/surfaceflinger"), "running\n");
    // The root keeps a copy of its scenario. The rebuild test below depends on it, since a root
    // without its mark is recognised by this copy.
    EXPECT_NE(root.read("/sim/scenario.json").find("\"display\""), std::string::npos);
}

// Each block builds a root of its own from a named scenario and drops it at the closing brace, so
// no failure carries over into the next.
TEST(SimRootBuilder, FailureScenariosExtendTheDefault) {
    {
        TempRoot root("no_touch");
        // Event numbers close up when a device is left out: the headset moves from event2 to
        // event1, and event2 no longer exists.
        EXPECT_EQ(root.read("/sim/dev/input/event1/name"), "headset-keyboard\n");
        EXPECT_FALSE(is_fifo(root.host("/dev/input/event2")));
        EXPECT_EQ(access(root.host("/sys/board_properties/virtualkeys.focaltech_ts").c_str(), F_OK),
                  -1);
        EXPECT_EQ(root.read("/sim/dev/graphics/fb0/xres"), "480\n") << "the rest is the default";
    }
    {
        TempRoot root("fb16");
        EXPECT_EQ(root.read("/sim/dev/graphics/fb0/bits_per_pixel"), "16\n");
        // The row length follows the depth: 480 pixels of 2 bytes are 960, while the width stays
        // 480.
        EXPECT_EQ(root.read("/sim/dev/graphics/fb0/line_length"), "960\n");
        EXPECT_EQ(root.read("/sim/dev/graphics/fb0/xres"), "480\n");
    }
    {
        TempRoot root("no_headset");
        EXPECT_EQ(root.read("/sys/class/switch/h2w/state"), "0\n");
    }
    {
        TempRoot root("no_sdcard");
        EXPECT_EQ(access(root.host("/dev/block/mmcblk1p1").c_str(), F_OK), -1);
        struct stat st;
        // lstat() looks at the link itself. access() would also fail on a link that is still there
        // but leads nowhere, and so would hide a leftover.
        EXPECT_NE(lstat(root.host("/sys/block/mmcblk1").c_str(), &st), 0);
        // Only the card is gone. The folder of its host, mmc1, stays, as it does for an empty
        // slot.
        EXPECT_EQ(
            access(root.host("/sys/devices/platform/quorvin-sdhci.0/mmc_host/mmc1").c_str(), F_OK),
            0);
    }
    {
        TempRoot root("no_charger");
        EXPECT_EQ(root.read("/sys/class/power_supply/usb/online"), "0\n");
        // The sign gives the direction: 450 flows in with the charger, and -150 flows out without
        // it.
        EXPECT_EQ(root.read("/sys/class/power_supply/battery/real_time_current"), "-150\n");
    }
}

TEST(SimRootBuilder, UnknownSectionsAreIgnoredAndAbsentOnesDefault) {
    TempRoot scratch;
    // The scenario does not extend "default", so whatever it leaves out comes from the builder's
    // own defaults. It lies beside the new root "r", not inside it.
    std::string file = scratch.path() + "/sparse.json";
    scratch.write("/sparse.json",
                  R"({"display": {"xres": 320, "yres": 240}, "no_such": {"x": 1}})");
    std::string root = scratch.path() + "/r", error;
    ASSERT_EQ(sim_init_root(root, file, &error), 0) << error;
    std::string text;
    struct stat st;
    ASSERT_EQ(stat((root + "/dev/graphics/fb0").c_str(), &st), 0);
    // The scenario gives no depth, so the size shows that 32 bits is the default: 320 * 4 * 240 *
    // 2 = 614,400 bytes.
    EXPECT_EQ(st.st_size, 320 * 4 * 240 * 2);
    EXPECT_EQ(stat((root + "/dev/input/event1").c_str(), &st), 0) << "default input devices";
    // The simulator's own input defaults are the devices of the default scenario.
    TempRoot reference;
    // The same devices are described twice, in the simulator's defaults and in the default
    // scenario. Comparing the files of both roots makes a change to only one of them fail here.
    // Inside the loop, "file" is the path within a root, not the scenario above.
    for (const char *file :
         {"/sim/dev/input/event0/name", "/sim/dev/input/event0/keys", "/sim/dev/input/event1/name",
          "/sim/dev/input/event1/keys", "/sim/dev/input/event1/abs_47",
          "/sim/dev/input/event1/abs_53", "/sim/dev/input/event1/abs_54",
          "/sim/dev/input/event1/abs_57", "/sim/dev/input/event2/name",
          "/sim/dev/input/event2/keys", "/sys/board_properties/virtualkeys.focaltech_ts"}) {
        ASSERT_EQ(sim_read_file(root + file, &text), 0) << file;
        EXPECT_EQ(text, reference.read(file)) << file;
        // Two empty texts would also compare equal, so equality alone does not prove that the
        // device was described.
        EXPECT_FALSE(text.empty()) << file;
    }
}

TEST(SimRootBuilder, ScenarioServicesAndPropertiesReachThePlatform) {
    TempRoot scratch;
    // Covers the accepted forms: a property may be text or a number, which becomes its decimal
    // text, and a service may be a plain state or an object that adds "stuck".
    scratch.write("/svc.json", R"({"extends": "default",
        "properties": {"ro.build.version.release": "9", "ro.modem.w.count": 1},
        "services": {"zygote": "stopped", "surfaceflinger": {"state": "running", "stuck": true}}})");
    TempRoot root(scratch.path() + "/svc.json");
    char value[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", value, "");
    EXPECT_STREQ(value, "9");
    property_get("ro.modem.w.count", value, "");
    EXPECT_STREQ(value, "1");
    property_get("ro.hardware", value, "");
    EXPECT_STREQ(value, "quorvin") << "the rest comes from the default";
    property_get("init.svc.zygote", value, "");
    EXPECT_STREQ(value, "stopped");
    // A stuck service ignores init's control.
    ASSERT_EQ(property_set("ctl.stop", "surfaceflinger"), 0);
    property_get("init.svc.surfaceflinger", value, "");
    EXPECT_STREQ(value, "running");
    // The counterpart: zygote is not stuck, so the same kind of control changes its state from
    // stopped to running.
    ASSERT_EQ(property_set("ctl.start", "zygote"), 0);
    property_get("init.svc.zygote", value, "");
    EXPECT_STREQ(value, "running");
}

TEST(SimRootBuilder, RebuildsARootButRefusesOtherFolders) {
    TempRoot root;
    // Its absence after the rebuild proves that the old tree was removed, not just written over.
    root.write("/productinfo/engtest.db", "old");
    std::string error;
    ASSERT_EQ(sim_init_root(root.path(), sim_scenario_path("fb16"), &error), 0) << error;
    EXPECT_EQ(access(root.host("/productinfo/engtest.db").c_str(), F_OK), -1) << "rebuilt anew";
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/bits_per_pixel"), "16\n");
    // A root of an earlier build holds no mark, only its scenario copy: rebuilt and marked.
    ASSERT_EQ(unlink(root.host(HANDSET_ROOT_MARKER).c_str()), 0);
    ASSERT_EQ(sim_init_root(root.path(), sim_scenario_path("default"), &error), 0) << error;
    EXPECT_EQ(access(root.host(HANDSET_ROOT_MARKER).c_str(), F_OK), 0);

    // The folder lies inside a marked root but is judged by its own contents, so the mark further
    // up gives no permission to clear it.
    std::string folder = root.path() + "/someone-elses";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    root.write("/someone-elses/notes.txt", "keep me");
    EXPECT_EQ(sim_init_root(folder, sim_scenario_path("default"), &error), -1);
    EXPECT_NE(error.find("refusing"), std::string::npos) << error;
    EXPECT_EQ(root.read("/someone-elses/notes.txt"), "keep me");
}

TEST(SimRootBuilder, BadScenariosAreReported) {
    TempRoot scratch;
    // Each case pairs a scenario with a fragment that its message must contain, so that the report
    // names the faulty part and not merely the failure.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"{not json", "not valid JSON"},
        {"[1, 2]", "JSON object"},
        {R"({"display": {"bits_per_pixel": 24}})", "bits_per_pixel"},
        {R"({"extends": "no-such-scenario"})", "cannot read scenario"},
        {R"({"properties": {"ro.build.version.release": [1]}})", "ro.build.version.release"},
    };
    for (const auto &c : cases) {
        scratch.write("/bad.json", c.text);
        // A fresh string for each case, so a message left by the previous one cannot satisfy the
        // check.
        std::string error;
        EXPECT_EQ(sim_init_root(scratch.path() + "/r", scratch.path() + "/bad.json", &error), -1)
            << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
    std::string error;
    EXPECT_EQ(sim_init_root(scratch.path() + "/r", scratch.path() + "/missing.json", &error), -1);
}

}  // namespace
