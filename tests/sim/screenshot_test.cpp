// Screenshots: the displayed half of the framebuffer, as a PNG of the screen's size, at both
// depths.
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

#include "sim/sim.h"
#include "tests/sim/framebuffer_paint.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_root.h"

namespace {

// The parameter is a scenario name. The same colours are expected at both depths, so the
// conversion to the PNG's 8-bit channels is tested too.
class SimScreenshot : public ::testing::TestWithParam<const char *> {};

TEST_P(SimScreenshot, ShowsTheHalfThatYoffsetSelects) {
    TempRoot root(GetParam());
    // The arguments are frame, x, y, then red, green and blue. Both frames differ at the same
    // pixel, which tells which one was captured.
    paint(root, 0, 0, 0, 255, 0, 0);          // front frame: red top-left
    paint(root, 1, 0, 0, 0, 0, 255);          // back frame: blue top-left
    paint(root, 1, 479, 853, 255, 255, 255);  // and white bottom-right
    std::string png = root.path() + "/shot.png", error;

    ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
    RgbImage img;
    ASSERT_TRUE(read_png(png, &img));
    EXPECT_EQ(img.width, 480u);
    EXPECT_EQ(img.height, 854u);
    EXPECT_EQ(img.rows[0][0], 255);
    EXPECT_EQ(img.rows[0][2], 0);
    EXPECT_EQ(img.rows[1][0], 0) << "unpainted pixels are black";

    // 854 rows down is where the second frame starts. Nothing is repainted, so the new picture
    // comes from the offset alone.
    root.write("/sim/dev/graphics/fb0/yoffset", "854\n");  // the programs panned
    ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
    ASSERT_TRUE(read_png(png, &img));
    EXPECT_EQ(img.rows[0][0], 0);
    EXPECT_EQ(img.rows[0][2], 255);
    // Three bytes per pixel: the last pixel of a row starts at byte 479 * 3 = 1437.
    const uint8_t *last = &img.rows[853][479 * 3];
    EXPECT_EQ(last[0], 255);
    EXPECT_EQ(last[1], 255);
    EXPECT_EQ(last[2], 255);
}

INSTANTIATE_TEST_SUITE_P(Depths, SimScreenshot, ::testing::Values("default", "fb16"));

TEST(SimScreenshotErrors, AreReported) {
    TempRoot root;
    std::string error;
    // The screen would need rows 900 to 1753, but two frames hold only 1708.
    root.write("/sim/dev/graphics/fb0/yoffset", "900\n");
    EXPECT_EQ(sim_screenshot(root.path(), root.path() + "/x.png", &error), -1);
    EXPECT_NE(error.find("yoffset"), std::string::npos) << error;
    // A valid offset again, so that the next failure can come only from the output path.
    root.write("/sim/dev/graphics/fb0/yoffset", "0\n");
    EXPECT_EQ(sim_screenshot(root.path(), root.path() + "/no/such/folder/x.png", &error), -1);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
