// Glyph font: expansion of the generated run-length data (font.h) and UTF-8 decoding.
//
// The bitmaps are expanded once into one block of 7,616,525 bytes; a code point index over the
// Basic Multilingual Plane (which holds every character of the font) turns the glyph lookup
// into one table read while still giving the first glyph that carries the code point.
#include "factorymenu/ui/font.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

GlyphFont s_font;
bool s_built = false;
std::once_flag s_build_once;
uint16_t *s_index;  // code point -> glyph + 1 (0: not in the font), for U+0000 to U+FFFF

uint32_t read_u32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Decodes the pixel stream into the bitmaps; false when it does not cover every pixel exactly.
bool expand_pixels(const unsigned char *stream, const unsigned char *end, uint8_t *pixels) {
    uint32_t p = 0;
    while (stream < end && *stream) {
        uint32_t run = *stream & 0x7F;
        if (p + run > FONT_PIXEL_COUNT) return false;
        if (*stream & 0x80) memset(pixels + p, 255, run);
        p += run;
        stream++;
    }
    return stream < end && p == FONT_PIXEL_COUNT;
}

void build() {
    const unsigned char *data = glyph_font_data;
    const uint32_t size = glyph_font_data_size;
    const uint32_t table_end = 20 + 4 * FONT_GLYPH_COUNT;
    if (size <= table_end || read_u32(data) != FONT_GLYPH_COUNT ||
        read_u32(data + 4) != FONT_NARROW_WIDTH || read_u32(data + 8) != FONT_GLYPH_HEIGHT ||
        read_u32(data + 12) != FONT_WIDE_WIDTH || read_u32(data + 16) != FONT_GLYPH_HEIGHT)
        return;

    uint8_t *pixels = static_cast<uint8_t *>(calloc(FONT_PIXEL_COUNT, 1));
    uint8_t *sizes = static_cast<uint8_t *>(malloc(2 * FONT_GLYPH_COUNT));
    uint8_t **bitmaps = static_cast<uint8_t **>(malloc(FONT_GLYPH_COUNT * sizeof(uint8_t *)));
    uint16_t *index = static_cast<uint16_t *>(calloc(0x10000, sizeof(uint16_t)));
    if (!pixels || !sizes || !bitmaps || !index ||
        !expand_pixels(data + table_end, data + size, pixels)) {
        free(pixels);
        free(sizes);
        free(bitmaps);
        free(index);
        return;
    }

    s_font.surface = DrawSurface{32, 0, 0, 0, nullptr, DRAW_FORMAT_A_8};
    s_font.count = FONT_GLYPH_COUNT;
    // The table is used in place: the data is 16-byte aligned and little-endian like the CPU.
    s_font.code_points = reinterpret_cast<const uint32_t *>(data + 20);
    s_font.widths = sizes;
    s_font.heights = sizes + FONT_GLYPH_COUNT;
    s_font.bitmaps = bitmaps;
    s_font.ascent = FONT_GLYPH_HEIGHT - 2;
    uint8_t *next = pixels;
    for (uint32_t i = 0; i < FONT_GLYPH_COUNT; i++) {
        uint8_t w = i < FONT_NARROW_COUNT ? FONT_NARROW_WIDTH : FONT_WIDE_WIDTH;
        s_font.widths[i] = w;
        s_font.heights[i] = FONT_GLYPH_HEIGHT;
        s_font.bitmaps[i] = next;
        next += w * FONT_GLYPH_HEIGHT;
    }
    // Filled from the last glyph to the first, so the first glyph of a code point wins.
    for (uint32_t i = FONT_GLYPH_COUNT; i-- > 0;) {
        uint32_t cp = s_font.code_points[i];
        if (cp < 0x10000) index[cp] = (uint16_t)(i + 1);
    }
    s_index = index;
    s_built = true;
}

}  // namespace

int font_build() {
    std::call_once(s_build_once, build);
    return s_built ? 0 : -1;
}

const GlyphFont *font_get() {
    return s_built ? &s_font : nullptr;
}

int font_find_glyph(const char *text) {
    uint32_t cp = 0;
    if (!s_built || utf8_decode(&cp, text, strlen(text)) <= 0) return 0;
    if (cp < 0x10000) return s_index[cp] ? s_index[cp] - 1 : 0;
    return 0;
}

int utf8_decode(uint32_t *code_point, const char *text, size_t len) {
    // Lead byte patterns for sequences of 1 to 6 bytes, and the smallest value of each length
    // (anything below is an overlong form).
    static const struct {
        uint8_t mask, value;
        uint32_t min;
    } kLead[6] = {
        {0x80, 0x00, 0},       {0xE0, 0xC0, 0x80},     {0xF0, 0xE0, 0x800},
        {0xF8, 0xF0, 0x10000}, {0xFC, 0xF8, 0x200000}, {0xFE, 0xFC, 0x4000000},
    };
    if (len == 0) return 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (int k = 0; k < 6; k++) {
        if ((s[0] & kLead[k].mask) != kLead[k].value) continue;
        uint32_t cp = s[0] & (uint8_t)~kLead[k].mask;
        for (int i = 1; i <= k; i++) {
            if ((size_t)i >= len) return 0;
            if ((s[i] & 0xC0) != 0x80) return -(i + 1);
            cp = cp << 6 | (s[i] & 0x3F);
        }
        if (cp < kLead[k].min) return -(k + 1);
        *code_point = cp;
        return k + 1;
    }
    return -1;
}
