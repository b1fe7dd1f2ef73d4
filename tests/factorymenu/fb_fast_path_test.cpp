// The fast drawing paths against a plain per-pixel reference: glyph rows written as vector
// selects within each glyph's ink rectangle, opaque fills stored as whole blocks, and the
// run-length expansion that overwrites past each run. Every pixel of the back buffer is
// compared, on a background that differs from pixel to pixel, at both depths and with glyphs
// cut by every edge of the screen.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/font.h"
#include "tests/factorymenu/hand_made_root.h"

namespace {

const int kWidth = 100, kHeight = 90;

// The back buffer as pixels of 2 or 4 bytes, and a reference copy drawn pixel by pixel.
struct Canvas {
    int bytes;
    std::vector<uint8_t> want;

    uint8_t *back() const { return static_cast<uint8_t *>(fb_back_buffer()->data); }
    size_t size() const { return (size_t)kWidth * kHeight * bytes; }
    void set(int x, int y, const uint8_t px[4]) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        memcpy(&want[((size_t)y * kWidth + x) * bytes], px, (size_t)bytes);
    }
    // A different value in every pixel, so a pixel written where it should not be shows.
    void background() {
        for (size_t i = 0; i < size(); i++) back()[i] = (uint8_t)(i * 7 + i / 251);
        want.assign(back(), back() + size());
    }
    void expect_same(const std::string &what) const {
        for (size_t i = 0; i < size(); i++) {
            if (back()[i] == want[i]) continue;
            size_t px = i / bytes;
            ADD_FAILURE() << what << ": pixel (" << px % kWidth << ", " << px / kWidth << ")";
            return;
        }
    }
};

// The current colour as an opaque pixel, by the formats' definition.
void opaque(int bytes, uint8_t r, uint8_t g, uint8_t b, uint8_t out[4]) {
    if (bytes == 2) {
        uint16_t v = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        memcpy(out, &v, 2);
    } else {
        out[0] = r, out[1] = g, out[2] = b, out[3] = 255;
    }
}

class FbFastPathTest : public testing::TestWithParam<int> {
  protected:
    HandMadeRoot root;
    Canvas canvas{GetParam() / 8, {}};
    void SetUp() override {
        root.make_screen(kWidth, kHeight, GetParam());
        testing::internal::CaptureStderr();
        ASSERT_EQ(fb_init(), 0);
        testing::internal::GetCapturedStderr();
        canvas.background();
    }
    void TearDown() override { fb_exit(); }
};

TEST_P(FbFastPathTest, TextMatchesTheGlyphBitmapsEverywhere) {
    const GlyphFont *font = font_get();
    ASSERT_NE(font, nullptr);
    uint8_t ink[4];
    opaque(canvas.bytes, 0x12, 0xC4, 0x7E, ink);
    fb_set_color(0x12, 0xC4, 0x7E, 0x80);  // text ignores the colour's alpha
    // Baselines and starts that cut glyphs at the left, right, top and bottom edges.
    const struct {
        int x, y;
        const char *text;
    } lines[] = {
        {-7, 30,
         "A\xE4\xB8\xAD"
         "g"},                                  // A中g
        {60, 40, "W\xE6\xB5\x8B\xE8\xAF\x95"},  // W测试, past the right edge
        {5, 12,
         "\xE5\x95\x8A"
         "Mj"},  // 啊Mj, above the top
        {-20, 100,
         "\xE5\xB1\x8F"
         "Q@"},  // 屏Q@, below the bottom
        {3, 70, "|\t~ "},
    };
    for (const auto &l : lines) {
        int x = l.x;
        for (const char *p = l.text; *p;) {
            if ((unsigned char)*p < 0x20) {
                p++;
                continue;
            }
            uint32_t cp;
            int n = utf8_decode(&cp, p, strlen(p));
            int g = font_find_glyph(p);
            int w = font->widths[g], h = font->heights[g];
            for (int gy = 0; gy < h; gy++)
                for (int gx = 0; gx < w; gx++)
                    if (font_glyph_bitmap(g)[gy * w + gx]) canvas.set(x + gx, l.y - 33 + gy, ink);
            x += w;
            p += n;
        }
        EXPECT_EQ(fb_draw_text(l.x, l.y, l.text), x) << l.text;
    }
    canvas.expect_same("text");
}

TEST_P(FbFastPathTest, OpaqueFillsMatchPixelByPixel) {
    const struct {
        int x0, y0, x1, y1;
    } rects[] = {
        {0, 10, kWidth, 40},      // full lines: one block
        {0, 0, kWidth, kHeight},  // the whole screen
        {-5, 50, 200, 53},        // full lines after clipping
        {17, 3, 18, 4},           // one pixel
        {1, 60, 99, 89},          // lines that stop short of both edges
        {30, -10, 31, 200},       // a one-pixel column
    };
    uint8_t colour[4];
    for (size_t i = 0; i < sizeof rects / sizeof rects[0]; i++) {
        const auto &r = rects[i];
        uint8_t red = (uint8_t)(40 * i + 3), green = (uint8_t)(200 - 30 * i), blue = 0x5A;
        opaque(canvas.bytes, red, green, blue, colour);
        fb_set_color(red, green, blue, 255);
        fb_fill_rect(r.x0, r.y0, r.x1, r.y1);
        for (int y = r.y0; y < r.y1; y++)
            for (int x = r.x0; x < r.x1; x++) canvas.set(x, y, colour);
        canvas.expect_same("fill " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FbFastPathTest, testing::Values(32, 16),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::to_string(p.param) + "bpp";
                         });

// A plain decode of the pixel stream: one pixel at a time.
std::vector<uint8_t> plain_expand(const unsigned char *stream, size_t len) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < len && stream[i]; i++)
        out.insert(out.end(), stream[i] & 0x7F, stream[i] & 0x80 ? 255 : 0);
    return out;
}

TEST(FontExpand, OverwritesAnyMemoryWithTheStreamExactly) {
    size_t len;
    const unsigned char *stream = font_pixel_stream(&len);
    std::vector<uint8_t> want = plain_expand(stream, len);
    ASSERT_EQ(want.size(), (size_t)FONT_PIXEL_COUNT);
    std::vector<uint8_t> got(FONT_PIXEL_COUNT + FONT_EXPAND_SLACK, 0xA5);
    ASSERT_EQ(font_expand(stream, len, got.data()), 0);
    EXPECT_TRUE(memcmp(got.data(), want.data(), want.size()) == 0);
}

// Glyphs are expanded when first asked for, from threads that may meet: every glyph, asked
// for by several threads at once in different orders, must come out as the plain decode has
// it, and a glyph expanded later must not disturb its neighbours expanded earlier.
TEST(FontExpand, GlyphsExpandedOnDemandMatchThePlainDecode) {
    ASSERT_EQ(font_build(), 0);
    size_t len;
    const unsigned char *stream = font_pixel_stream(&len);
    const std::vector<uint8_t> want = plain_expand(stream, len);
    const int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            // Every other glyph first, then the rest: neighbours get expanded on both sides.
            for (int pass = 0; pass < 2; pass++)
                for (int g = pass; g < (int)FONT_GLYPH_COUNT; g += 2)
                    font_glyph_bitmap(t % 2 ? FONT_GLYPH_COUNT - 1 - g : g);
        });
    for (std::thread &t : threads) t.join();
    const uint8_t *first = font_glyph_bitmap(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(memcmp(first, want.data(), want.size()), 0);
    EXPECT_EQ(font_glyph_bitmap(-1), nullptr);
    EXPECT_EQ(font_glyph_bitmap((int)FONT_GLYPH_COUNT), nullptr);
}

TEST(FontExpand, RefusesStreamsThatMissOrOverrunThePixels) {
    size_t len;
    const unsigned char *stream = font_pixel_stream(&len);
    std::vector<uint8_t> pixels(FONT_PIXEL_COUNT + FONT_EXPAND_SLACK);
    std::vector<unsigned char> bad(stream, stream + len);
    bad[bad.size() - 2] = 0;  // the last run is missing
    EXPECT_EQ(font_expand(bad.data(), bad.size(), pixels.data()), -1);
    bad.assign(stream, stream + len);
    bad.insert(bad.end() - 1, 0x81);  // one pixel too many
    EXPECT_EQ(font_expand(bad.data(), bad.size(), pixels.data()), -1);
    bad.assign(stream, stream + len - 1);  // no end byte
    EXPECT_EQ(font_expand(bad.data(), bad.size(), pixels.data()), -1);
}

TEST(FontExpand, InkRectangleHoldsEveryInkPixel) {
    ASSERT_EQ(font_build(), 0);
    const GlyphFont *font = font_get();
    for (int blank : {0, 95}) {  // U+0020 and U+3000
        GlyphInk space = font_glyph_ink(blank);
        EXPECT_EQ(space.x0, space.x1) << "a space has no ink";
    }
    for (int g : {33, 94, 96, 777, 7539}) {
        GlyphInk ink = font_glyph_ink(g);
        int w = font->widths[g], inside = 0, all = 0;
        for (int y = 0; y < font->heights[g]; y++)
            for (int x = 0; x < w; x++) {
                if (!font_glyph_bitmap(g)[y * w + x]) continue;
                all++;
                inside += x >= ink.x0 && x < ink.x1 && y >= ink.y0 && y < ink.y1;
            }
        EXPECT_GT(all, 0) << g;
        EXPECT_EQ(inside, all) << g;
        EXPECT_LT(ink.x0, ink.x1);
        EXPECT_LT(ink.y0, ink.y1);
        // Tight: ink touches each side of the rectangle.
        auto ink_at = [&](int x, int y) { return font_glyph_bitmap(g)[y * w + x] != 0; };
        bool left = false, right = false, top = false, bottom = false;
        for (int y = ink.y0; y < ink.y1; y++)
            left |= ink_at(ink.x0, y), right |= ink_at(ink.x1 - 1, y);
        for (int x = ink.x0; x < ink.x1; x++)
            top |= ink_at(x, ink.y0), bottom |= ink_at(x, ink.y1 - 1);
        EXPECT_TRUE(left && right && top && bottom) << g;
    }
}

}  // namespace
