// The camera command and its library binding against the simulated camera library of a fresh
// root: the search over the four properties and two folders, the test-mode sequence with the
// test image, and libraries (or their functions) that are missing.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/properties.h"
#include "sim/modules/camera/camera_defaults.h"
#include "sim/sim.h"
#include "testagent/devices/camera_lib.h"
#include "testagent/handlers/handlers.h"
#include "tests/testagent/agent_test_util.h"
#include "tests/testagent/scenario_file.h"

namespace {

// Runs the camera command and the search for its library in a temporary root where the handset's
// library names are symbolic links to one simulated library. The usual path is through the
// dispatcher: choose a sensor, enter the test mode, capture, leave. The search tests remove the
// links, set the properties and place the library under other names to see which one is found.
// Libraries that lack functions get a scenario of their own and are tested by calling the handler
// directly.
class CameraTest : public ::testing::Test {
  protected:
    explicit CameraTest(const std::string &scenario = "default") : root(scenario) {}
    // The camera command through the dispatcher, the response area filled with 0xEE before.
    int run(const std::vector<uint8_t> &payload, int rsp_size = 2048) {
        for (auto &b : rsp) b = 0xEE;
        return dispatch_into(0x05, payload, rsp, rsp_size);
    }
    void SetUp() override {
        testRegisterCommands();
        // Remembered at the start because some tests remove the links, and install still needs the
        // target afterwards.
        library = built_library();
    }
    // Ends the sequence as the host does: the library leaves its test mode and the agent
    // forgets the sensor, which both outlive a test otherwise.
    void TearDown() override { run({0x03}); }
    // The simulated library this build installs.
    std::string built_library() const {
        char target[512];
        ssize_t n = readlink(root.host("/system/lib/hw/camera.default.so").c_str(), target,
                             sizeof target - 1);
        // readlink writes no terminator, so one byte was kept free for it. A missing link gives an
        // empty path.
        if (n <= 0) return "";
        target[n] = '\0';
        return target;
    }
    void install(const std::string &handset_path) {
        // symlink fails when the name already exists. That unlink may find nothing to remove does
        // not matter.
        unlink(root.host(handset_path).c_str());
        ASSERT_EQ(symlink(library.c_str(), root.host(handset_path).c_str()), 0) << handset_path;
    }
    std::string found() {
        char path[200];
        // The search also returns 0 when it falls back to the default name, even if no library is
        // there, so 0 does not mean that the file exists.
        EXPECT_EQ(cameraFindLibrary(path, sizeof path), 0);
        return path;
    }
    TempRoot root;
    std::string library;
    uint8_t rsp[2048];
};

// The first `n` bytes of the test image taken with `sensor`.
std::vector<uint8_t> test_image(int sensor, size_t n) {
    std::vector<uint8_t> out;
    // Each pixel gives two bytes, low byte first, so 768 bytes take 384 pixels. The column wraps
    // at the image width, which makes every row equal to the first.
    for (int x = 0; out.size() < n; x++) {
        unsigned short px = camera_test_pixel(sensor, x % CAMERA_IMAGE_WIDTH);
        out.push_back((uint8_t)(px & 0xff));
        out.push_back((uint8_t)(px >> 8));
    }
    // An odd length ends inside a pixel; the loop then produces one byte too many, which is cut
    // here.
    out.resize(n);
    return out;
}

TEST_F(CameraTest, TheHostSequenceReturnsTheStartOfTheChosenSensorsImage) {
    EXPECT_EQ(run({0x04, 0x01}), 0);
    EXPECT_EQ(run({0x01}), 0);
    // The fourth number is the sensor: 1 after the choice above, and 0 further down, where no
    // choice was made.
    EXPECT_EQ(root.read("/sim/camera/testmode"), "12 4 0 1 640 480\n");
    EXPECT_EQ(run({0x02}), 768);
    EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 768), test_image(1, 768));
    // The copy must stop after 768 bytes although the library reports a much larger image.
    EXPECT_EQ(rsp[768], 0xEE);
    EXPECT_EQ(run({0x03}), 0);
    EXPECT_EQ(root.read("/sim/camera/testmode"), "off\n");

    // Leaving the test mode forgets the sensor.
    EXPECT_EQ(run({0x01}), 0);
    EXPECT_EQ(root.read("/sim/camera/testmode"), "12 4 0 0 640 480\n");
    EXPECT_EQ(run({0x02}), 768);
    EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 768), test_image(0, 768));

    std::string log = root.log();
    EXPECT_NE(log.find("loadlibrary_camera_so(): path =/system/lib/hw/camera.quorvin.so"),
              std::string::npos);
    // The line shows sensor 0 because it is logged before the choice of sensor 1 takes effect.
    EXPECT_NE(log.find("testmipiCamParal  data[0] = 4, data[1] = 1,  rsp_size =2048, sensor_id=0 "),
              std::string::npos);
    // The full image has 640 x 480 pixels of two bytes, which makes 614400.
    EXPECT_NE(log.find("testmipiCamParal  rec_image_size = 614400"), std::string::npos);
    EXPECT_NE(log.find("[ testmipiCamParal -- ]"), std::string::npos);
}

TEST_F(CameraTest, ACaptureAnswers768BytesWhateverSizeTheLibraryReports) {
    root.write("/sim/camera.json", R"({"image_size": 100})");
    ASSERT_EQ(run({0x01}), 0);
    EXPECT_EQ(run({0x02}), 768);
    EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 768), test_image(0, 768));
    EXPECT_NE(root.log().find("rec_image_size = 100"), std::string::npos);
    // Room for 767 bytes fails as a whole; a shortened image is not returned.
    EXPECT_EQ(run({0x02}, 767), -1) << "a response area too small for the image start";
}

TEST_F(CameraTest, LibraryFailuresAndShortPayloadsFail) {
    root.write("/sim/camera.json", R"({"sensors": [0]})");
    // Choosing a sensor succeeds without checking that it exists, so the error appears only when
    // the test mode is entered.
    EXPECT_EQ(run({0x04, 0x01}), 0);
    EXPECT_EQ(run({0x01}), -1) << "no sensor 1";
    EXPECT_EQ(run({0x02}), -1) << "not in test mode";
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(run({0x04}), -1);
    EXPECT_EQ(run({0x07}), -1) << "unknown sub-commands are refused";
}

TEST_F(CameraTest, WithoutALibraryAnywhereTheDefaultPathFailsToLoad) {
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "camera_library", "none", &error), 0) << error;
    EXPECT_EQ(found(), "/system/lib/hw/camera.default.so");
    EXPECT_EQ(loadlibrary_camera_so(), -1);
    for (uint8_t sub : {0x01, 0x02, 0x03}) EXPECT_EQ(run({sub}), -1) << (int)sub;
    EXPECT_NE(root.log().find("dlopen '/system/lib/hw/camera.default.so' fail"), std::string::npos);
}

TEST_F(CameraTest, TheSearchTriesThePropertiesInOrderVendorFirstThenTheDefaults) {
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "camera_library", "none", &error), 0) << error;
    // An empty property is passed over, so the search begins with the board name here.
    property_set("ro.hardware", "");
    property_set("ro.product.board", "boardx");
    property_set("ro.board.platform", "platy");
    install("/system/lib/hw/camera.boardx.so");
    install("/vendor/lib/hw/camera.platy.so");
    // The order of the properties outranks the folders: the platform's library lies in the vendor
    // folder and still loses to the board's in the system folder.
    EXPECT_EQ(found(), "/system/lib/hw/camera.boardx.so");
    EXPECT_EQ(loadlibrary_camera_so(), 0);

    // For the same property the vendor folder wins over the system folder.
    install("/vendor/lib/hw/camera.boardx.so");
    EXPECT_EQ(found(), "/vendor/lib/hw/camera.boardx.so");

    property_set("ro.product.board", "");
    property_set("ro.board.platform", "");
    property_set("ro.arch", "");
    // With the properties empty only the default name is left, and it too is looked up in the
    // vendor folder first.
    install("/vendor/lib/hw/camera.default.so");
    EXPECT_EQ(found(), "/vendor/lib/hw/camera.default.so");
    // Without a buffer for the path the result is 1, distinct from the 0 of a finished search.
    EXPECT_EQ(cameraFindLibrary(nullptr, 200), 1);
}

// Libraries that lack functions: what is there still works, nothing missing is called.
TEST(CameraEntriesTest, MissingFunctionsFailOnlyTheirSubCommands) {
    const struct {
        const char *entries;
        int enter, capture, leave;
    } cases[] = {
        {"no_testmode", -1, -1, -1},
        {"no_capture", 0, -1, 0},
        {"no_close", 0, 768, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        ScenarioFile scenario(std::string(R"({"extends": "default", "camera": {"entries": ")") +
                              c.entries + "\"}}");
        TempRoot root(scenario.path());
        // One missing function is enough for -1, yet the library stays loaded: without the capture
        // function, entering and leaving still return 0.
        EXPECT_EQ(loadlibrary_camera_so(), -1);
        uint8_t rsp[2048];
        const uint8_t subs[] = {0x01, 0x02, 0x03};
        const int want[] = {c.enter, c.capture, c.leave};
        // The order matters, since a capture is refused outside the test mode that the first call
        // enters.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(testmipiCamParal(&subs[i], 1, rsp, sizeof rsp), want[i]) << (int)subs[i];
        // The functions are looked up by their mangled C++ names, hence the _Z prefix.
        EXPECT_NE(root.log().find("dlsym '_Z2"), std::string::npos);
    }
}

}  // namespace
