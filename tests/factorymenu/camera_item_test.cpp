// The front and back camera tests with the simulated camera library in a fresh handset: the
// library found through "ro.hardware", the live preview on the display while the operator
// decides, the flashlight, and libraries that lack entries.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "factorymenu/items/items.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "platform/properties.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"
#include "tests/testagent/scenario_file.h"

namespace {

// A point inside the preview (below the title, third text row on) and the colours of the
// first and the last of the eight colour bars at the left edge.
const int kPreviewX = 2, kPreviewY = 200;
const Rgb kWhiteBar{255, 255, 255}, kBlackBar{0, 0, 0};

// The entries text goes into the JSON as it is, so it must hold no quotes or backslashes.
// "no_close" gives {"extends": "default", "camera": {"entries": "no_close"}}: the default handset
// with only the camera's entries changed.
std::string camera_scenario(const char *entries) {
    return std::string("{\"extends\": \"default\", \"camera\": {\"entries\": \"") + entries +
           "\"}}";
}

// Members are built in this order, so the simulated root exists before the screen session starts
// and outlives it. Derived fixtures pass another scenario to the constructor.
class CameraTest : public ::testing::Test {
  protected:
    explicit CameraTest(const std::string &scenario = "default") : root(scenario) {}
    TempRoot root;
    UiSession screen;
    // A fatal failure here keeps the test body from running without a buffer to draw in.
    void SetUp() override { ASSERT_NE(fb_back_buffer(), nullptr); }
    // The text keeps its final newline, so comparisons need "\n" at the end.
    std::string state(const char *name) { return root.read(std::string("/sim/camera/") + name); }
};

TEST_F(CameraTest, FrontPreviewIsLiveUntilThePassKey) {
    TestResult r = run_with_key(test_fcamera_start, VERDICT_KEY_PASS, [&] {
        EXPECT_EQ(state("preview"), "front\n");
        // The front camera's bars run from black to white; the bars drift as frames come.
        EXPECT_TRUE(
            wait_until([&] { return screen_pixel(root, kPreviewX, kPreviewY) == kBlackBar; }));
        // The pixel is compared with its own earlier value, not with a fixed colour, so it does
        // not matter which bar lies at x = 300 when the sample is taken.
        Rgb first = screen_pixel(root, 300, kPreviewY);
        EXPECT_TRUE(wait_until([&] { return screen_pixel(root, 300, kPreviewY) != first; }));
        // This point is in the title bar, which the preview must leave alone while it repaints the
        // area below.
        EXPECT_EQ(screen_pixel(root, 5, 5), kBar) << "the title stays";
    });
    EXPECT_EQ(r, RESULT_PASS);
    EXPECT_EQ(state("preview"), "off\n");
    EXPECT_TRUE(row_shows(3, UI_COLOR_GREEN, "测试成功!"));
    EXPECT_NE(root.log().find("test_fcamera_start enter"), std::string::npos);
    EXPECT_NE(root.log().find("test_fcamera_start start preview with front camera"),
              std::string::npos);
}

// Preview and flashlight are both checked as on while the item runs; otherwise the "off" checks
// after it would also hold for a camera that was never started.
TEST_F(CameraTest, BackDuringPreviewClosesTheCameraWithoutAVerdict) {
    TestResult r = run_with_key(test_bcamera_start, VERDICT_KEY_NONE, [&] {
        EXPECT_EQ(state("preview"), "back\n");
        EXPECT_EQ(state("flash"), "on\n");
        // The same point waits for black in the front test and for white here, so the picture
        // itself tells the two cameras apart. It has to be polled because the colour appears only
        // once a frame is painted.
        EXPECT_TRUE(
            wait_until([&] { return screen_pixel(root, kPreviewX, kPreviewY) == kWhiteBar; }));
    });
    EXPECT_EQ(r, RESULT_UNTESTED);
    EXPECT_EQ(state("preview"), "off\n");
    EXPECT_EQ(state("flash"), "off\n");
    EXPECT_TRUE(row_shows(3, UI_COLOR_WHITE, "测试未完成!"));
    EXPECT_NE(root.log().find("test_bcamera_start start preview with Back camera"),
              std::string::npos);
    // The preview has stopped (the camera's close ends its painting before it returns): what
    // the test drew last stays on the display.
    EXPECT_EQ(screen_pixel(root, kPreviewX, kPreviewY), kBackground);
}

TEST_F(CameraTest, HomeKeyFailsTheBackCamera) {
    EXPECT_EQ(run_with_key(test_bcamera_start, VERDICT_KEY_FAIL, [] {}), RESULT_FAIL);
    EXPECT_TRUE(row_shows(3, UI_COLOR_RED, "测试失败!"));
}

// The same property value is used for two runs: first no library has that name and the item fails,
// then a link supplies it and the item passes. The second run therefore depends on a new lookup,
// not on a remembered failure.
TEST_F(CameraTest, LibraryNameComesFromRoHardware) {
    ASSERT_EQ(property_set("ro.hardware", "board1"), 0);
    // Called directly, without a key: the item has to return by itself when the library cannot be
    // loaded, or the test would hang here.
    EXPECT_EQ(test_fcamera_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("/system/lib/hw/camera.board1.so"), std::string::npos);
    EXPECT_NE(root.log().find("test_fcamera_start fail dlopen \n"), std::string::npos);
    EXPECT_TRUE(row_shows(3, UI_COLOR_RED, "测试失败!"));

    // Both ends are host paths, because the link is followed by the host's file system and not
    // through the simulated root.
    ASSERT_EQ(symlink(root.host("/system/lib/hw/camera.quorvin.so").c_str(),
                      root.host("/system/lib/hw/camera.board1.so").c_str()),
              0);
    EXPECT_EQ(run_with_key(test_fcamera_start, VERDICT_KEY_PASS,
                           [&] { EXPECT_EQ(state("preview"), "front\n"); }),
              RESULT_PASS);
}

TEST_F(CameraTest, OverlongLibraryPathLoadsNothing) {
    // "/system/lib/hw/camera." and ".so" leave 34 of the path's 59 characters for the name.
    ASSERT_EQ(property_set("ro.hardware", std::string(35, 'q').c_str()), 0);
    // The name makes 22 + 35 + 3 = 60 characters, one more than fits. The item reports the
    // overlong path and then ends through the same dlopen failure as for an absent library.
    EXPECT_EQ(test_bcamera_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("camera library path too long"), std::string::npos);
    EXPECT_NE(root.log().find("test_bcamera_start fail dlopen \n"), std::string::npos);
}

TEST_F(CameraTest, MissingLibraryFailsBothTests) {
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "camera_library", "none", &error), 0) << error;
    EXPECT_EQ(test_fcamera_start(), RESULT_FAIL);
    EXPECT_EQ(test_bcamera_start(), RESULT_FAIL);
    EXPECT_EQ(count_of(root.log(), "fail dlopen \n"), 2);
    // Neither failed item may leave a thread waiting for a verdict key.
    EXPECT_EQ(key_queue_waiters(), 0);
}

// Unlike the cases above, the library loads here and the failure comes from the init call, as the
// log line shows.
TEST_F(CameraTest, FrontCameraThatDoesNotStartFails) {
    root.write("/sim/camera.json", "{\"sensors\": [0]}\n");
    EXPECT_EQ(test_fcamera_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("test_fcamera_start fail to call eng_test_camera_init \n"),
              std::string::npos);
    EXPECT_TRUE(row_shows(3, UI_COLOR_RED, "测试失败!"));
}

// A flashlight call that reports an error is only logged, and the pass key still decides. A
// library without the flashlight entry fails the back test instead, as CameraNoFlashTest checks.
TEST_F(CameraTest, FlashlightThatDoesNotLightLeavesTheVerdictToTheOperator) {
    root.write("/sim/camera.json", "{\"flash_result\": -1}\n");
    EXPECT_EQ(run_with_key(test_bcamera_start, VERDICT_KEY_PASS, [] {}), RESULT_PASS);
    EXPECT_NE(root.log().find("test_bcamera_start fail to open flash light \n"), std::string::npos);
}

class CameraNoCloseTest : public CameraTest {
  protected:
    // The path is needed while the base class is being constructed, before any member of this
    // class exists, so the file cannot be an ordinary member. The local static is created on first
    // use and kept until the process ends.
    static const ScenarioFile &scenario() {
        static ScenarioFile file(camera_scenario("no_close"));
        return file;
    }
    CameraNoCloseTest() : CameraTest(scenario().path()) {}
};

TEST_F(CameraNoCloseTest, VerdictsStillCountAndTheBackTestLogsTheMissingEntry) {
    EXPECT_EQ(run_with_key(test_fcamera_start, VERDICT_KEY_PASS, [] {}), RESULT_PASS);
    EXPECT_EQ(run_with_key(test_bcamera_start, VERDICT_KEY_FAIL, [] {}), RESULT_FAIL);
    // The first count looks for the back test's full line, the second for the message under any
    // prefix. Both being 1 shows that the front test, run just before, logged nothing about the
    // missing entry.
    EXPECT_EQ(count_of(root.log(), "test_bcamera_start fail to find eng_test_camera_close \n"), 1);
    EXPECT_EQ(count_of(root.log(), "fail to find eng_test_camera_close"), 1);
    // The light has to go out even though the camera's close entry cannot be called.
    EXPECT_EQ(state("flash"), "off\n");
}

class CameraNoFlashTest : public CameraTest {
  protected:
    // Static for the same reason as in CameraNoCloseTest: the base constructor needs the path.
    static const ScenarioFile &scenario() {
        static ScenarioFile file(camera_scenario("no_flash"));
        return file;
    }
    CameraNoFlashTest() : CameraTest(scenario().path()) {}
};

// No key is pressed: the missing entry alone decides the verdict, and the preview must be off once
// the item has returned.
TEST_F(CameraNoFlashTest, BackTestFailsAndClosesTheCamera) {
    EXPECT_EQ(test_bcamera_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("test_bcamera_start fail to find eng_test_flashlight_ctrl() \n"),
              std::string::npos);
    EXPECT_EQ(state("preview"), "off\n");
    EXPECT_EQ(key_queue_waiters(), 0);
    // The front test needs no flashlight.
    EXPECT_EQ(run_with_key(test_fcamera_start, VERDICT_KEY_PASS, [] {}), RESULT_PASS);
}

}  // namespace
