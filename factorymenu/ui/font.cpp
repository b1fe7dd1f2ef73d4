// Glyph font: the glyph index over the generated run-length data (font.h), expansion of one
// glyph when it is first drawn, and UTF-8 decoding.
//
// Expanding all 7,540 bitmaps (7,616,525 bytes) took a third of every start, while the first
// screens show a few dozen glyphs. So fb_init only walks the run lengths once, which checks
// the data and notes where each glyph's first run lies, and a glyph is expanded from there
// the first time it is drawn (a microsecond or two). A code point index over the Basic
// Multilingual Plane (which holds every character of the font) turns the glyph lookup into
// one table read while still giving the first glyph that carries the code point.
#include "factorymenu/ui/font.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kTableEnd = 20 + 4 * FONT_GLYPH_COUNT;  // where the pixel stream starts

GlyphFont s_font;
bool s_built = false;
std::once_flag s_build_once;
uint16_t *s_index;  // code point -> glyph + 1 (0: not in the font), for U+0000 to U+FFFF
// Where each glyph's pixels begin in the stream: the offset of the run that holds its first
// pixel shifted left by 7, or'ed with how many pixels of that run belong to the glyphs before.
uint32_t *s_glyph_start;
uint8_t *s_pixels;  // every glyph's bitmap, in glyph order; a glyph's part is valid once expanded
std::atomic<bool> s_expanded[FONT_GLYPH_COUNT];
std::mutex s_expand_lock;  // one glyph is expanded at a time; drawing threads rarely meet here
// Each glyph's ink rectangle once known: bit 31 set, then x0, y0, x1, y1 a byte each from the
// top. Two threads that find the same glyph's rectangle at once store the same value.
std::atomic<uint32_t> s_ink[FONT_GLYPH_COUNT];
constexpr uint32_t kInkKnown = 1u << 31;

uint32_t read_u32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t glyph_width(uint32_t glyph) {
    return glyph < FONT_NARROW_COUNT ? FONT_NARROW_WIDTH : FONT_WIDE_WIDTH;
}

uint32_t glyph_offset(uint32_t glyph) {
    const uint32_t narrow = FONT_NARROW_WIDTH * FONT_GLYPH_HEIGHT;
    const uint32_t wide = FONT_WIDE_WIDTH * FONT_GLYPH_HEIGHT;
    return glyph < FONT_NARROW_COUNT
               ? glyph * narrow
               : FONT_NARROW_COUNT * narrow + (glyph - FONT_NARROW_COUNT) * wide;
}

// Decodes `count` pixels from the runs at `stream` (before `end`), of which the first run
// gives only what is left after `skip` pixels, into `out`. Nearly every run is at most 32 pixels
// long, so each run stores 32 bytes of its value without looking at its length and the next
// run overwrites what went past its end; only the rare longer run loops. So `out` needs 32
// bytes of room beyond the pixels. A run that goes past the last pixel is cut there when
// `cut_last` (a glyph's last run may go on into the next glyph), and is a fault otherwise.
// Where the runs stopped (at the 0 byte, at `end`, or after the run that holds the last
// pixel), or nullptr on a fault.
const unsigned char *decode_runs(const unsigned char *stream, const unsigned char *end,
                                 uint32_t skip, uint8_t *out, uint32_t count, bool cut_last) {
    static const uint8_t kValue[2][32] = {
        {0},
        {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
         255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    };
    uint32_t p = 0;
    for (; p < count && stream < end && *stream; stream++) {
        uint32_t run = (*stream & 0x7F) - skip;
        const uint8_t *value = kValue[*stream >> 7];
        skip = 0;
        if (p + run > count) {
            if (!cut_last) return nullptr;
            run = count - p;
        }
        memcpy(out + p, value, 32);
        for (uint32_t done = 32; done < run; done += 32) memcpy(out + p + done, value, 32);
        p += run;
    }
    return p == count ? stream : nullptr;
}

// The sum of the run lengths of 8 stream bytes (read as one little-endian word): every byte
// masked to its length, then added pairwise into 16-bit lanes, which cannot overflow.
uint32_t run_sum8(uint64_t word) {
    const uint64_t lengths = word & 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t pairs =
        (lengths & 0x00FF00FF00FF00FFULL) + (lengths >> 8 & 0x00FF00FF00FF00FFULL);
    return (uint32_t)((pairs * 0x0001000100010001ULL) >> 48);
}

bool has_zero_byte(uint64_t word) {
    return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// Walks the run lengths once and notes where each glyph begins (s_glyph_start). False when
// the runs do not cover every pixel exactly or miss their end byte. A glyph begins every 135
// stream bytes or so, so eight runs at a time are skipped whenever no glyph begins among them.
bool index_glyphs(const unsigned char *stream, size_t len) {
    uint32_t p = 0;     // pixels before the current run
    uint32_t g = 0;     // the next glyph whose start is sought
    uint32_t next = 0;  // its first pixel
    size_t i = 0;
    for (;;) {
        if (i + 8 <= len) {
            uint64_t word;
            memcpy(&word, stream + i, 8);
            if (!has_zero_byte(word)) {
                uint32_t sum = run_sum8(word);
                if (p + sum <= next && g < FONT_GLYPH_COUNT) {
                    p += sum;
                    i += 8;
                    continue;
                }
            }
        }
        if (i >= len || stream[i] == 0) break;
        const uint32_t run = stream[i] & 0x7F;
        for (; g < FONT_GLYPH_COUNT && next < p + run; g++) {
            s_glyph_start[g] = (uint32_t)i << 7 | (next - p);
            next += glyph_width(g) * FONT_GLYPH_HEIGHT;
        }
        p += run;
        if (p > FONT_PIXEL_COUNT) return false;
        i++;
    }
    return i < len && p == FONT_PIXEL_COUNT && g == FONT_GLYPH_COUNT;
}

void build() {
    const unsigned char *data = glyph_font_data;
    const uint32_t size = glyph_font_data_size;
    if (size <= kTableEnd || size - kTableEnd >= 1u << 25 || read_u32(data) != FONT_GLYPH_COUNT ||
        read_u32(data + 4) != FONT_NARROW_WIDTH || read_u32(data + 8) != FONT_GLYPH_HEIGHT ||
        read_u32(data + 12) != FONT_WIDE_WIDTH || read_u32(data + 16) != FONT_GLYPH_HEIGHT)
        return;

    // Left untouched until glyphs are expanded: only the pages of drawn glyphs are ever used.
    uint8_t *pixels = static_cast<uint8_t *>(malloc(FONT_PIXEL_COUNT));
    uint8_t *sizes = static_cast<uint8_t *>(malloc(2 * FONT_GLYPH_COUNT));
    uint32_t *starts = static_cast<uint32_t *>(malloc(FONT_GLYPH_COUNT * sizeof(uint32_t)));
    uint16_t *index = static_cast<uint16_t *>(calloc(0x10000, sizeof(uint16_t)));
    s_glyph_start = starts;
    if (!pixels || !sizes || !starts || !index ||
        !index_glyphs(data + kTableEnd, size - kTableEnd)) {
        free(pixels);
        free(sizes);
        free(starts);
        free(index);
        s_glyph_start = nullptr;
        return;
    }

    s_font.surface = DrawSurface{32, 0, 0, 0, nullptr, DRAW_FORMAT_A_8};
    s_font.count = FONT_GLYPH_COUNT;
    // The table is used in place: the data is 16-byte aligned and little-endian like the CPU.
    s_font.code_points = reinterpret_cast<const uint32_t *>(data + 20);
    s_font.widths = sizes;
    s_font.heights = sizes + FONT_GLYPH_COUNT;
    s_font.ascent = FONT_GLYPH_HEIGHT - 2;
    for (uint32_t i = 0; i < FONT_GLYPH_COUNT; i++) {
        s_font.widths[i] = (uint8_t)glyph_width(i);
        s_font.heights[i] = FONT_GLYPH_HEIGHT;
    }
    // Filled from the last glyph to the first, so the first glyph of a code point wins.
    for (uint32_t i = FONT_GLYPH_COUNT; i-- > 0;) {
        uint32_t cp = s_font.code_points[i];
        if (cp < 0x10000) index[cp] = (uint16_t)(i + 1);
    }
    s_pixels = pixels;
    s_index = index;
    s_built = true;
}

// Called with s_expand_lock held. The runs were checked by index_glyphs, so they cover the
// glyph exactly; the decoding goes through a buffer with room for the runs' overshoot, which
// would otherwise land in the next glyph's bitmap while another thread may be reading it.
void expand_glyph_locked(uint32_t glyph) {
    uint8_t buf[FONT_WIDE_WIDTH * FONT_GLYPH_HEIGHT + 32];
    const uint32_t count = glyph_width(glyph) * FONT_GLYPH_HEIGHT;
    const unsigned char *stream = glyph_font_data + kTableEnd;
    const unsigned char *end = glyph_font_data + glyph_font_data_size;
    const uint32_t start = s_glyph_start[glyph];
    if (!decode_runs(stream + (start >> 7), end, start & 0x7F, buf, count, true))
        memset(buf, 0, count);  // cannot happen after the index; a blank beats garbage
    memcpy(s_pixels + glyph_offset(glyph), buf, count);
}

}  // namespace

int font_expand(const unsigned char *stream, size_t len, uint8_t *pixels) {
    // Blank runs are stored too, so the memory need not be cleared.
    static_assert(FONT_EXPAND_SLACK >= 32, "a run may store 32 bytes past its end");
    const unsigned char *end = stream + len;
    const unsigned char *stop = decode_runs(stream, end, 0, pixels, FONT_PIXEL_COUNT, false);
    while (stop && stop < end && *stop && !(*stop & 0x7F)) stop++;  // empty runs add nothing
    return stop && stop < end && *stop == 0 ? 0 : -1;
}

const unsigned char *font_pixel_stream(size_t *len) {
    *len = glyph_font_data_size > kTableEnd ? glyph_font_data_size - kTableEnd : 0;
    return glyph_font_data + kTableEnd;
}

int font_build() {
    std::call_once(s_build_once, build);
    return s_built ? 0 : -1;
}

const GlyphFont *font_get() {
    return s_built ? &s_font : nullptr;
}

const uint8_t *font_glyph_bitmap(int glyph) {
    if (!s_built || glyph < 0 || (uint32_t)glyph >= FONT_GLYPH_COUNT) return nullptr;
    if (!s_expanded[glyph].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(s_expand_lock);
        if (!s_expanded[glyph].load(std::memory_order_relaxed)) {
            expand_glyph_locked((uint32_t)glyph);
            s_expanded[glyph].store(true, std::memory_order_release);
        }
    }
    return s_pixels + glyph_offset((uint32_t)glyph);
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
        const uint8_t *bitmap = font_glyph_bitmap(glyph);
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
