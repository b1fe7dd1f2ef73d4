// Framebuffer start-up, drawing and presenting, checked on the back buffer and on the
// framebuffer file of a hand-made root, at both depths.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/font.h"
#include "sim/sim.h"
#include "tests/factorymenu/hand_made_root.h"
#include "tests/factorymenu/screen_pixels.h"

namespace {

// A back-buffer pixel as 0xRRGGBB (32 bpp) or the raw 5-6-5 value (16 bpp).
uint32_t back_pixel(int x, int y) {
    return back_buffer().raw(x, y);
}

// Ink pixels of the colour in the back buffer within a rectangle.
int count_pixels(int x0, int y0, int x1, int y1, uint32_t color) {
    return back_buffer().count_raw(x0, y0, x1, y1, color);
}

class FbTest : public testing::Test {
  protected:
    HandMadeRoot root;
    void TearDown() override { fb_exit(); }
};

TEST_F(FbTest, StartUpReportsAndPansToHalfZero) {
    root.make_screen(480, 854, 32);
    testing::internal::CaptureStderr();
    ASSERT_EQ(fb_init(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can open fb0: Success\n"), std::string::npos) << err;
    EXPECT_NE(err.find("framebuffer: fd "), std::string::npos) << err;
    EXPECT_NE(err.find(" (480 x 854)\n"), std::string::npos) << err;
    EXPECT_EQ(fb_width(), 480);
    EXPECT_EQ(fb_height(), 854);
    EXPECT_EQ(root.read("/sim/dev/tty0/kd_mode"), "graphics\n");
    EXPECT_EQ(root.yoffset(), "0");
    const DrawSurface *back = fb_back_buffer();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->version, 32u);
    EXPECT_EQ(back->stride, 480);
    EXPECT_EQ(back->format, DRAW_FORMAT_RGBA_8888);
    fb_exit();
    EXPECT_EQ(root.read("/sim/dev/tty0/kd_mode"), "text\n");
    EXPECT_EQ(fb_back_buffer(), nullptr);
}

TEST_F(FbTest, TextWidths) {
    root.make_screen(480, 854, 32);
    ASSERT_EQ(fb_init(), 0);
    struct Case {
        const char *text;
        int end;
    } cases[] = {
        {"A\xE4\xB8\xAD", 47},  // A then 中: 18 + 29
        {"A\xE2\x82\xAC", 36},  // € is not in the font: an 18-pixel gap
        {"\xEA\xB0\x80", 18},   // U+AC00 likewise
        {"\xC3\xA9", 29},       // é is a wide glyph
        {"A\tB\nC", 54},        // control bytes take no room
        {"AB\xE4\xB8", 36},     // ends inside a sequence: stops there
        {"\xC3"
         "A",
         18},  // malformed: the lead byte goes, A still shows
        {"\xFF\xFE\x80"
         "A",
         18},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fb_draw_text(0, 100, c.text), c.end) << testing::PrintToString(c.text);
    EXPECT_EQ(fb_draw_text(10, 100, "AB"), 46);
    EXPECT_EQ(fb_draw_text(0, 100, nullptr), 0);
}

TEST_F(FbTest, GlyphInkInTheCurrentColour) {
    root.make_screen(480, 854, 32);
    ASSERT_EQ(fb_init(), 0);
    fb_set_color(0, 0, 0, 255);
    fb_fill_rect(0, 0, 480, 854);
    fb_set_color(255, 0, 0, 255);
    const int baseline = 100;
    EXPECT_EQ(fb_draw_text(18, baseline, "\xE4\xB8\xAD"), 47);
    const uint8_t *bitmap = font_glyph_bitmap(font_find_glyph("\xE4\xB8\xAD"));
    int ink = 0;
    for (int i = 0; i < 29 * 35; i++) ink += bitmap[i] != 0;
    ASSERT_GT(ink, 0);
    // Exactly the glyph's ink is red, within its cell from y - 33 on; nothing else changed.
    EXPECT_EQ(count_pixels(18, baseline - 33, 47, baseline + 2, 0xFF0000), ink);
    EXPECT_EQ(count_pixels(0, 0, 480, 854, 0xFF0000), ink);
    for (int r = 0; r < 35; r++)
        for (int c = 0; c < 29; c++)
            ASSERT_EQ(back_pixel(18 + c, baseline - 33 + r) == 0xFF0000, bitmap[r * 29 + c] != 0);
}

TEST_F(FbTest, FillsAndTextAreClippedToTheScreen) {
    root.make_screen(100, 70, 32);
    ASSERT_EQ(fb_init(), 0);
    fb_set_color(0, 0, 255, 255);
    fb_fill_rect(-50, -50, 500, 500);
    EXPECT_EQ(count_pixels(0, 0, 100, 70, 0x0000FF), 100 * 70);
    fb_set_color(0, 255, 0, 255);
    fb_fill_rect(90, 60, 80, 80);  // empty
    EXPECT_EQ(count_pixels(0, 0, 100, 70, 0x00FF00), 0);
    fb_fill_rect(95, 65, 200, 200);
    EXPECT_EQ(count_pixels(0, 0, 100, 70, 0x00FF00), 25);
    // Text hanging over every edge draws only what is on the screen.
    EXPECT_EQ(fb_draw_text(-20, 10,
                           "MM\xE4\xB8\xAD"
                           "MMMMM"),
              -20 + 36 + 29 + 90);
    EXPECT_EQ(fb_draw_text(80, 80, "MMM"), 134);
}

TEST_F(FbTest, FillBlendsByAlpha) {
    root.make_screen(16, 16, 32);
    ASSERT_EQ(fb_init(), 0);
    fb_set_color(0, 0, 0, 255);
    fb_fill_rect(0, 0, 16, 16);
    fb_set_color(255, 255, 255, 128);
    fb_fill_rect(0, 0, 16, 16);
    EXPECT_EQ(back_pixel(3, 3), 0x808080u);
    fb_set_color(255, 0, 0, 0);
    fb_fill_rect(0, 0, 16, 16);
    EXPECT_EQ(back_pixel(3, 3), 0x808080u);
}

struct DepthCase {
    int bpp;
    uint32_t red;  // red as the framebuffer stores it at this depth
};
void PrintTo(const DepthCase &c, std::ostream *os) {
    *os << c.bpp << " bpp";
}

class FbDepthTest : public FbTest, public testing::WithParamInterface<DepthCase> {};

TEST_P(FbDepthTest, FlipAlternatesHalvesAndCopiesOneFrame) {
    const int w = 40, h = 30, bpp = GetParam().bpp;
    root.make_screen(w, h, bpp, 2, (char)0x5A);  // both halves start as a canary pattern
    ASSERT_EQ(fb_init(), 0);
    EXPECT_EQ(fb_back_buffer()->format, bpp == 16 ? DRAW_FORMAT_RGB_565 : DRAW_FORMAT_RGBA_8888);
    fb_set_color(255, 0, 0, 255);
    fb_fill_rect(0, 0, w, h);
    fb_flip();
    EXPECT_EQ(fb_active_half(), 1);
    EXPECT_EQ(root.yoffset(), std::to_string(h));
    // Half 1 holds the whole frame, half 0 is untouched: the copy is w * h * bpp / 8 bytes.
    std::string fb = root.read("/dev/graphics/fb0");
    const size_t frame = (size_t)w * h * bpp / 8;
    ASSERT_EQ(fb.size(), 2 * frame);
    EXPECT_EQ(memcmp(fb.data() + frame, fb_back_buffer()->data, frame), 0);
    EXPECT_EQ(fb.substr(0, frame), std::string(frame, (char)0x5A));
    EXPECT_EQ(DisplayFrame(root, 1).raw(w - 1, h - 1), GetParam().red);

    fb_set_color(0, 0, 255, 255);
    fb_fill_rect(0, 0, w / 2, h);
    fb_flip();
    EXPECT_EQ(fb_active_half(), 0);
    EXPECT_EQ(root.yoffset(), "0");
    EXPECT_EQ(DisplayFrame(root, 0).raw(w - 1, 0), GetParam().red)
        << "drawing went on over the frame";
    EXPECT_NE(DisplayFrame(root, 0).raw(0, 0), GetParam().red);
    EXPECT_EQ(DisplayFrame(root, 1).raw(0, 0), GetParam().red)
        << "the other half keeps the older frame";
}

INSTANTIATE_TEST_SUITE_P(Depths, FbDepthTest,
                         testing::Values(DepthCase{32, 0xFF0000}, DepthCase{16, 0xF800}),
                         [](const testing::TestParamInfo<DepthCase> &i) {
                             return std::to_string(i.param.bpp) + "bpp";
                         });

TEST_F(FbTest, RgbAt16BitsPerPixel) {
    root.make_screen(8, 8, 16);
    ASSERT_EQ(fb_init(), 0);
    struct Case {
        int r, g, b;
        uint32_t stored;
    } cases[] = {
        {255, 255, 255, 0xFFFF}, {0, 255, 0, 0x07E0}, {0, 0, 255, 0x001F}, {33, 16, 28, 0x2083}};
    for (const Case &c : cases) {
        fb_set_color(c.r, c.g, c.b, 255);
        fb_fill_rect(0, 0, 8, 8);
        EXPECT_EQ(back_pixel(7, 7), c.stored);
    }
}

TEST_F(FbTest, FailedPanIsReportedAndTheDisplayStays) {
    root.make_screen(20, 10, 32);
    root.write("/sim/dev/graphics/fb0/fail_put", "1\n");
    ASSERT_EQ(fb_init(), 0);
    testing::internal::CaptureStderr();
    fb_flip();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("active fb swap failed: "), std::string::npos) << err;
    EXPECT_EQ(root.yoffset(), "");
}

// Every flip must reach the display whatever the driver makes of a new offset: a DRM-backed
// fbdev accepts one through FBIOPUT_VSCREENINFO and keeps showing the old half, and an old
// driver without a pan refuses FBIOPAN_DISPLAY. Checked on what the simulated display shows.
TEST(FbDrivers, EveryFlipIsShown) {
    for (const char *driver : {"ok", "pan-only", "put-only"}) {
        SCOPED_TRACE(driver);
        TempRoot root;
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "display", driver, &error), 0) << error;
        ASSERT_EQ(fb_init(), 0);
        testing::internal::CaptureStderr();
        for (Rgb colour : {Rgb{255, 0, 0}, Rgb{0, 0, 255}, Rgb{0, 255, 0}}) {
            fb_set_color(colour.r, colour.g, colour.b, 255);
            fb_fill_rect(0, 0, fb_width(), fb_height());
            fb_flip();
            EXPECT_EQ(DisplayFrame(root).at(fb_width() - 1, fb_height() - 1), colour)
                << "half " << fb_active_half();
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("active fb swap failed"), std::string::npos) << err;
        fb_exit();
    }
}

// Each failed start-up: its report, and drawing afterwards changes nothing.
struct FailureCase {
    const char *name;
    void (*prepare)(HandMadeRoot &root);
    const char *report;
    int width;  // what fb_width gives afterwards
};

const FailureCase kFailures[] = {
    {"NoFramebuffer",
     [](HandMadeRoot &r) {
         r.write("/dev/tty0", "");
         r.mkdirs("/sim/dev/tty0");
     },
     "cannot open fb0: No such file or directory\n", 0},
    {"NoScreenInfo",
     [](HandMadeRoot &r) {
         r.make_screen(40, 30);
         unlink(r.host("/sim/dev/graphics/fb0/xres").c_str());
     },
     "failed to get fb0 info: ", 0},
    {"ConsoleRefusesGraphics",
     [](HandMadeRoot &r) {
         r.make_screen(40, 30);
         r.write("/sim/dev/tty0/fail_kdsetmode", "1\n");
     },
     "failed KDSETMODE to KD_GRAPHICS on tty0: Invalid argument\n", 0},
    {"NotMappable",
     [](HandMadeRoot &r) {
         r.make_screen(40, 30);
         unlink(r.host("/dev/graphics/fb0").c_str());
         mkfifo(r.host("/dev/graphics/fb0").c_str(), 0644);
     },
     "failed to mmap framebuffer: ", 40},
    {"MemoryTooSmall",
     [](HandMadeRoot &r) {
         r.make_screen(40, 30);
         r.write("/sim/dev/graphics/fb0/smem_len", "100\n");
     },
     "failed to mmap framebuffer: Invalid argument\n", 40},
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class FbFailureTest : public FbTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FbFailureTest, ReportsAndLeavesDrawingWithoutEffect) {
    GetParam().prepare(root);
    // (A FIFO in place of the framebuffer is not read: the read would wait for a writer.)
    struct stat st;
    bool regular = stat(root.host("/dev/graphics/fb0").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::string before = regular ? root.read("/dev/graphics/fb0") : "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(fb_init(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(GetParam().report), std::string::npos) << err;
    EXPECT_EQ(fb_back_buffer(), nullptr);
    EXPECT_EQ(fb_width(), GetParam().width);
    fb_set_color(255, 0, 0, 255);
    fb_fill_rect(0, 0, 40, 30);
    EXPECT_EQ(fb_draw_text(0, 40, "A\xE4\xB8\xAD"), 47);
    fb_flip();
    fb_set_active_buffer(1);
    if (regular) {
        EXPECT_EQ(root.read("/dev/graphics/fb0"), before);
    }
    EXPECT_EQ(root.yoffset(), "");
    EXPECT_NE(root.read("/sim/dev/tty0/kd_mode"), "graphics\n");
}

INSTANTIATE_TEST_SUITE_P(StartUp, FbFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(FbTest, MissingConsoleIsNotAnError) {
    root.make_screen(40, 30);
    unlink(root.host("/dev/tty0").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(fb_init(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't open /dev/tty0: No such file or directory\n"), std::string::npos);
    EXPECT_NE(err.find("can open fb0: Success\n"), std::string::npos) << err;
}

TEST_F(FbTest, OneFrameFramebufferDrawsWithoutPanning) {
    root.make_screen(20, 10, 32, 1);
    root.write("/sim/dev/graphics/fb0/smem_len", "800\n");
    ASSERT_EQ(fb_init(), 0);
    fb_set_color(0, 255, 0, 255);
    fb_fill_rect(0, 0, 20, 10);
    fb_flip();
    EXPECT_EQ(DisplayFrame(root, 0).raw(19, 9), 0x00FF00u);
    EXPECT_EQ(root.yoffset(), "0");
}

}  // namespace
