// The generated glyph font data and its expansion: layout, code point table, run-length
// stream, glyph lookup and UTF-8 decoding.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "factorymenu/ui/font.h"

namespace {

// Checks the font data first as raw bytes and then through the functions that expand, find and
// decode. The data is five 32-bit words, 7540 code points from offset 20, and a run-length stream
// from 20 + 4 * 7540 = 30180 up to the last byte. Words are copied out with memcpy, so an offset
// needs no alignment, and are read in the machine's own byte order. Tests of bitmaps and glyph
// lookup call font_build() first; the raw data and the UTF-8 decoder are tested without it.
uint32_t u32_at(size_t offset) {
    uint32_t v;
    memcpy(&v, glyph_font_data + offset, 4);
    return v;
}

TEST(FontData, HeaderAndCodePointTable) {
    // The glyph count, then width and height of the narrow glyphs and of the wide ones.
    EXPECT_EQ(u32_at(0), 7540u);
    EXPECT_EQ(u32_at(4), 18u);
    EXPECT_EQ(u32_at(8), 35u);
    EXPECT_EQ(u32_at(12), 29u);
    EXPECT_EQ(u32_at(16), 35u);

    std::vector<uint32_t> cps(7540);
    memcpy(cps.data(), glyph_font_data + 20, 4 * cps.size());
    // The first 95 glyphs are printable ASCII in order, so a glyph's index is its code minus 0x20.
    for (uint32_t i = 0; i < 95; i++) EXPECT_EQ(cps[i], 0x20 + i);
    EXPECT_EQ(cps[95], 0x3000u);         // GB 2312 A1A1
    // 777 is 95 + 682: GB 2312 has 682 characters ahead of its first ideograph, and unassigned
    // cells take no index.
    EXPECT_EQ(cps[777], 0x554Au);        // GB 2312 B0A1
    // Within the first row the index is the second byte minus 0xA1, added to 95: A1A4 gives 3.
    EXPECT_EQ(cps[95 + 3], 0x30FBu);     // A1A4
    EXPECT_EQ(cps[95 + 9], 0x2015u);     // A1AA
    EXPECT_EQ(cps[95 + 10], 0xFF5Eu);    // A1AB
    EXPECT_EQ(cps[95 + 0x48], 0xFFE0u);  // A1E9
    EXPECT_EQ(cps[95 + 0x49], 0xFFE1u);  // A1EA
    for (uint32_t cp : {0xFFE5u, 0xFFE3u, 0x4E2Du /* 中 */, 0x00E9u /* é */})
        EXPECT_NE(std::find(cps.begin(), cps.end(), cp), cps.end()) << std::hex << cp;
    // Sorting brings equal values together for adjacent_find, but loses the glyph order, so it has
    // to follow the index checks.
    std::sort(cps.begin(), cps.end());
    EXPECT_EQ(std::adjacent_find(cps.begin(), cps.end()), cps.end()) << "duplicate code point";
}

TEST(FontData, RunLengthStreamCoversEveryPixelOnce) {
    size_t at = 20 + 4 * 7540;
    uint64_t pixels = 0;
    while (glyph_font_data[at] != 0) {
        ASSERT_LT(at, glyph_font_data_size);
        // The low seven bits are the run's length, at most 127; the top bit only tells ink from
        // background and is not counted.
        pixels += glyph_font_data[at] & 0x7F;
        at++;
    }
    // 95 narrow glyphs of 18 * 35 plus 7445 wide ones of 29 * 35: 59850 + 7556675.
    EXPECT_EQ(pixels, 7616525u);
    EXPECT_EQ(at + 1, glyph_font_data_size) << "the end byte is the data's last byte";
}

TEST(FontData, ExpandedGlyphs) {
    ASSERT_EQ(font_build(), 0);
    const GlyphFont *font = font_get();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->count, 7540u);
    EXPECT_EQ(font->ascent, 33);
    EXPECT_EQ(font->surface.version, 32u);
    EXPECT_EQ(font->surface.format, DRAW_FORMAT_A_8);
    EXPECT_EQ(font->widths[94], 18);
    EXPECT_EQ(font->widths[95], 29);
    EXPECT_EQ(font->heights[7539], 35);
    // Bitmaps lie back to back in glyph order, so the distance between neighbours is the size of
    // the first, here the last narrow one.
    EXPECT_EQ(font_glyph_bitmap(95) - font_glyph_bitmap(94), 18 * 35);
    // The end of the last glyph, counted from the first, equals the stream's pixel total, so there
    // is no padding anywhere.
    EXPECT_EQ(font_glyph_bitmap(7539) + 29 * 35 - font_glyph_bitmap(0), 7616525);

    for (int i = 0; i < 18 * 35; i++) ASSERT_EQ(font_glyph_bitmap(0)[i], 0) << "space has ink";
    // Every glyph except the blanks has ink, and ink is 0 or 255.
    int blank = 0;
    for (uint32_t g = 0; g < font->count; g++) {
        int n = font->widths[g] * font->heights[g], ink = 0;
        for (int i = 0; i < n; i++) {
            uint8_t v = font_glyph_bitmap(g)[i];
            ASSERT_TRUE(v == 0 || v == 255);
            ink += v != 0;
        }
        blank += ink == 0;
    }
    EXPECT_LE(blank, 2) << "only the two spaces (U+0020, U+3000) should be blank";
    EXPECT_EQ(font_build(), 0) << "a second build is a no-op";
}

// Only the first character counts: "Ab" finds A at 0x41 - 0x20 = 33. Characters the font lacks,
// broken sequences and empty text all give glyph 0, so a caller cannot tell them from a real
// space.
TEST(FontData, FindGlyph) {
    ASSERT_EQ(font_build(), 0);
    struct Case {
        const char *text;
        int glyph;  // -1: any wide glyph
    } cases[] = {
        {" ", 0},
        {"A", 33},
        {"~", 94},
        {"Ab", 33},
        {"\xE3\x80\x80", 95},     // U+3000
        {"\xE5\x95\x8A", 777},    // U+554A
        {"\xE4\xB8\xAD", -1},     // 中
        {"\xC3\xA9", -1},         // é, GB 2312 A8A6
        {"\xE2\x82\xAC", 0},      // € is not in the font
        {"\xEA\xB0\x80", 0},      // U+AC00
        {"\xF0\x9F\x98\x80", 0},  // outside the BMP
        {"", 0},
        {"\xE4\xB8", 0},
        {"\xFF", 0},
    };
    for (const Case &c : cases) {
        int g = font_find_glyph(c.text);
        if (c.glyph < 0) {
            EXPECT_GE(g, 95) << c.text;
        } else {
            EXPECT_EQ(g, c.glyph) << c.text;
        }
    }
}

// A positive result is the number of bytes used, 0 means the text ends too early, and a negative
// one counts the bytes read when the sequence proved malformed. E4 B8 AD gives 0x4000 + 0xE00 +
// 0x2D = 0x4E2D. The old five and six byte forms are accepted too.
TEST(FontData, Utf8Decode) {
    struct Case {
        const char *bytes;
        size_t len;
        int result;
        uint32_t cp;
    } cases[] = {
        {"A", 1, 1, 'A'},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xE4\xB8\xAD", 3, 3, 0x4E2D},
        {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
        {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000},
        {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
        {"\xE4\xB8", 2, 0, 0},       // text ends inside the sequence
        {"\xE4\xB8\xAD", 2, 0, 0},   // so does the length limit
        {"\xC0\x80", 2, -2, 0},      // overlong
        {"\xE0\x80\xAF", 3, -3, 0},  // overlong
        {"\xE4"
         "A",
         2, -2, 0},          // not a continuation byte
        {"\x80", 1, -1, 0},  // continuation byte as lead
        {"\xFE", 1, -1, 0},
        {"\xFF", 1, -1, 0},
        {"A", 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(utf8_decode(&cp, c.bytes, c.len), c.result) << testing::PrintToString(c.bytes);
        // The code point is compared only after a successful decode; for the other results the
        // table's 0 is a filler.
        if (c.result > 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

}  // namespace
