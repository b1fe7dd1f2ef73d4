// Glyph font: expansion of the generated run-length data (font.h) and UTF-8 decoding.
//
// The bitmaps are expanded once into one block of 7,616,525 bytes; a code point index over the
// Basic Multilingual Plane (which holds every character of the font) turns the glyph lookup
// into one table read while still giving the first glyph that carries the code point.
#include "factorymenu/ui/font.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

GlyphFont s_font;
bool s_built = false;
std::once_flag s_build_once;
uint16_t *s_index;  // code point -> glyph + 1 (0: not in the font), for U+0000 to U+FFFF
// Each glyph's ink rectangle once known: bit 31 set, then x0, y0, x1, y1 a byte each from the
// top. Two threads that find the same glyph's rectangle at once store the same value.
std::atomic<uint32_t> s_ink[FONT_GLYPH_COUNT];
constexpr uint32_t kInkKnown = 1u << 31;

// The bitmaps are 7.6 MB written once at start-up. Aligned to 2 MB and marked for large pages
// (where the kernel offers them on request), that is a handful of page faults instead of
// nearly two thousand, a few milliseconds of every start.
uint8_t *alloc_pixels(size_t bytes) {
    constexpr size_t kLargePage = 2u << 20;
    void *p = nullptr;
    if (posix_memalign(&p, kLargePage, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t *>(p);
}

uint32_t read_u32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Decodes the pixel stream into the bitmaps; false when it does not cover every pixel exactly.
bool expand_pixels(const unsigned char *stream, const unsigned char *end, uint8_t *pixels) {
    return font_expand(stream, (size_t)(end - stream), pixels) == 0;
}

void build() {
    const unsigned char *data = glyph_font_data;
    const uint32_t size = glyph_font_data_size;
    const uint32_t table_end = 20 + 4 * FONT_GLYPH_COUNT;
    if (size <= table_end || read_u32(data) != FONT_GLYPH_COUNT ||
        read_u32(data + 4) != FONT_NARROW_WIDTH || read_u32(data + 8) != FONT_GLYPH_HEIGHT ||
        read_u32(data + 12) != FONT_WIDE_WIDTH || read_u32(data + 16) != FONT_GLYPH_HEIGHT)
        return;

    uint8_t *pixels = alloc_pixels(FONT_PIXEL_COUNT + FONT_EXPAND_SLACK);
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

int font_expand(const unsigned char *stream, size_t len, uint8_t *pixels) {
    // Nearly every run is at most 32 pixels long, so each run stores 32 bytes of its value
    // without looking at its length, and the next run overwrites what went past its end; only
    // the rare longer run loops. Blank runs are stored too, so the memory need not be cleared.
    static const uint8_t kValue[2][32] = {
        {0},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
         255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    };
    static_assert(FONT_EXPAND_SLACK >= 32, "a run may store 32 bytes past its end");
    const unsigned char *end = stream + len;
    uint32_t p = 0;
    for (; stream < end && *stream; stream++) {
        const uint32_t run = *stream & 0x7F;
        const uint8_t *value = kValue[*stream >> 7];
        if (p + run > FONT_PIXEL_COUNT) return -1;
        memcpy(pixels + p, value, 32);
        for (uint32_t done = 32; done < run; done += 32) memcpy(pixels + p + done, value, 32);
        p += run;
    }
    return stream < end && p == FONT_PIXEL_COUNT ? 0 : -1;
}

const unsigned char *font_pixel_stream(size_t *len) {
    const uint32_t table_end = 20 + 4 * FONT_GLYPH_COUNT;
    *len = glyph_font_data_size > table_end ? glyph_font_data_size - table_end : 0;
    return glyph_font_data + table_end;
}

int font_build() {
    std::call_once(s_build_once, build);
    return s_built ? 0 : -1;
}

const GlyphFont *font_get() {
    return s_built ? &s_font : nullptr;
}

int font_find_glyph(const char *text) {
    uint32_t cp = 0;
    // A sequence is at most 6 bytes long, so the rest of a long text changes nothing.
    if (utf8_decode(&cp, text, strnlen(text, 6)) <= 0) return 0;
    return font_glyph_of(cp);
}

int font_glyph_of(uint32_t code_point) {
    if (!s_built || code_point >= 0x10000) return 0;
    return s_index[code_point] ? s_index[code_point] - 1 : 0;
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

GlyphInk font_glyph_ink(int glyph) {
    if (!s_built || glyph < 0 || (uint32_t)glyph >= FONT_GLYPH_COUNT) return GlyphInk{0, 0, 0, 0};
    uint32_t packed = s_ink[glyph].load(std::memory_order_relaxed);
    if (!(packed & kInkKnown)) {
        const int w = s_font.widths[glyph], h = s_font.heights[glyph];
        const uint8_t *bitmap = s_font.bitmaps[glyph];
        int x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!bitmap[y * w + x]) continue;
                if (x < x0) x0 = x;
                if (x >= x1) x1 = x + 1;
                if (y < y0) y0 = y;
                y1 = y + 1;
            }
        if (x1 == 0) x0 = y0 = 0;  // blank
        packed = kInkKnown | (uint32_t)(x0 & 0x7F) << 24 | (uint32_t)y0 << 16 | (uint32_t)x1 << 8 |
                 (uint32_t)y1;
        s_ink[glyph].store(packed, std::memory_order_relaxed);
    }
    return GlyphInk{(uint8_t)(packed >> 24 & 0x7F), (uint8_t)(packed >> 16), (uint8_t)(packed >> 8),
                    (uint8_t)packed};
}
