// The built-in glyph font: printable ASCII (18 x 35) and the whole GB 2312 set (29 x 35),
// kept as run-length coded constant data (generated at build time by tools/fontgen). fb_init
// checks the data and finds where each glyph's runs begin; a glyph's bitmap is expanded the
// first time it is asked for, so a start pays only for the glyphs its first screens show.
//
// Font data layout (unsigned 32-bit little-endian): glyph count, narrow width, narrow height,
// wide width, wide height, one code point per glyph, then the pixel stream: one byte per run,
// low 7 bits the run length, bit 7 set for ink, ended by a 0 byte; the runs walk every
// glyph's pixels row by row, glyph after glyph.
#pragma once

#include <cstddef>
#include <cstdint>

#include "factorymenu/ui/fb.h"

enum : uint32_t {
    FONT_GLYPH_COUNT = 7540,
    FONT_NARROW_COUNT = 95,  // glyphs 0 to 94 are narrow, the rest wide
    FONT_NARROW_WIDTH = 18,
    FONT_WIDE_WIDTH = 29,
    FONT_GLYPH_HEIGHT = 35,
    FONT_ASCENT = 33,  // a glyph's top line lies 33 lines above the baseline
    FONT_PIXEL_COUNT = FONT_NARROW_COUNT * FONT_NARROW_WIDTH * FONT_GLYPH_HEIGHT +
                       (FONT_GLYPH_COUNT - FONT_NARROW_COUNT) * FONT_WIDE_WIDTH * FONT_GLYPH_HEIGHT,
};

struct GlyphFont {
    DrawSurface surface;          // template: version 32, format alpha only
    uint32_t count;               // glyphs
    const uint32_t *code_points;  // one per glyph, in glyph order (the font data, in place)
    uint8_t *widths;
    uint8_t *heights;
    int ascent;
};

// The generated font data (tools/fontgen), linked into the program as constant data.
extern "C" const unsigned char glyph_font_data[];
extern "C" const uint32_t glyph_font_data_size;

// Checks the font data and indexes its glyphs once; later calls return at once. 0, or -1 when
// the data is damaged (its runs do not cover every glyph's pixels exactly).
int font_build();
// A glyph's bitmap (width * height bytes, stride = width, each 0 or 255), expanded on the first
// call for the glyph; the glyphs' bitmaps lie one after the other in glyph order. nullptr
// before a successful font_build or for an index outside the font. Safe from any thread.
const uint8_t *font_glyph_bitmap(int glyph);
// The whole expansion at once: decodes the run-length pixel stream (`len` bytes, ended by a 0 byte)
// into `pixels` (need not be cleared): FONT_PIXEL_COUNT bytes, plus FONT_EXPAND_SLACK bytes
// after them that it may write over.
// 0, or -1 when the stream does not cover every pixel exactly.
enum : uint32_t { FONT_EXPAND_SLACK = 32 };
int font_expand(const unsigned char *stream, size_t len, uint8_t *pixels);
// Where the pixel stream starts in the font data.
const unsigned char *font_pixel_stream(size_t *len);
// The font's glyph table; nullptr before a successful font_build.
const GlyphFont *font_get();
// The glyph of the character at the start of the NUL-ended text; 0 (the blank space) for a
// character the font lacks.
int font_find_glyph(const char *text);
// The same for a decoded code point.
int font_glyph_of(uint32_t code_point);

// The part of a glyph that holds ink: x0 <= x < x1, y0 <= y < y1 within the glyph (empty for a
// blank glyph). Found from the bitmap on the first call for each glyph; safe from any thread.
struct GlyphInk {
    uint8_t x0, y0, x1, y1;
};
GlyphInk font_glyph_ink(int glyph);
// Decodes one UTF-8 sequence (one to six bytes) from at most `len` bytes. Returns the bytes
// used, 0 when the text ends inside the sequence, or minus the bytes examined when malformed.
int utf8_decode(uint32_t *code_point, const char *text, size_t len);
