// Screenshots: the displayed half of the framebuffer, as a PNG of the screen's size, at both
// depths.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "sim/sim.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_root.h"

namespace {

// Paints a pixel of one frame the way the programs do, through the mapped framebuffer.
void paint(const TempRoot &root, int frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    int bpp = std::stoi(root.read("/sim/dev/graphics/fb0/bits_per_pixel"));
    int line = std::stoi(root.read("/sim/dev/graphics/fb0/line_length"));
    int yres = std::stoi(root.read("/sim/dev/graphics/fb0/yres"));
    int fd = open(root.host("/dev/graphics/fb0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    size_t len = (size_t)line * yres * 2;
    auto *mem = static_cast<uint8_t *>(mmap(nullptr, len, PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mem, MAP_FAILED);
    uint8_t *p = mem + (size_t)(frame * yres + y) * line + (size_t)x * (bpp / 8);
    if (bpp == 32) {
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
    } else {
        uint16_t v = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
    }
    munmap(mem, len);
    close(fd);
}

class SimScreenshot : public ::testing::TestWithParam<const char *> {};

TEST_P(SimScreenshot, ShowsTheHalfThatYoffsetSelects) {
    TempRoot root(GetParam());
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

    root.write("/sim/dev/graphics/fb0/yoffset", "854\n");  // the programs panned
    ASSERT_EQ(sim_screenshot(root.path(), png, &error), 0) << error;
    ASSERT_TRUE(read_png(png, &img));
    EXPECT_EQ(img.rows[0][0], 0);
    EXPECT_EQ(img.rows[0][2], 255);
    const uint8_t *last = &img.rows[853][479 * 3];
    EXPECT_EQ(last[0], 255);
    EXPECT_EQ(last[1], 255);
    EXPECT_EQ(last[2], 255);
}

INSTANTIATE_TEST_SUITE_P(Depths, SimScreenshot, ::testing::Values("default", "fb16"));

TEST(SimScreenshotErrors, AreReported) {
    TempRoot root;
    std::string error;
    root.write("/sim/dev/graphics/fb0/yoffset", "900\n");
    EXPECT_EQ(sim_screenshot(root.path(), root.path() + "/x.png", &error), -1);
    EXPECT_NE(error.find("yoffset"), std::string::npos) << error;
    root.write("/sim/dev/graphics/fb0/yoffset", "0\n");
    EXPECT_EQ(sim_screenshot(root.path(), root.path() + "/no/such/folder/x.png", &error), -1);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
