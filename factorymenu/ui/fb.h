// Framebuffer drawing: console in graphics mode, the mapped double-buffered framebuffer, an
// off-screen back buffer, colour, rectangle fills, one-line UTF-8 text and presenting a frame.
//
// All drawing goes to the back buffer; fb_flip copies it into the framebuffer half that is
// not on the display and pans to it. When fb_init failed, drawing, flipping and panning have
// no effect. Each operation runs whole under a drawing lock of its own, so the main thread
// and an item's worker may both draw; what they draw is still kept apart in time by them (a
// colour set by one thread is the colour the other draws with).
#pragma once

#include <cstddef>
#include <cstdint>

// A pixel surface: what a drawing operation reads from or writes to.
struct DrawSurface {
    uint32_t version;  // always 32
    uint32_t width;    // pixels
    uint32_t height;   // pixels
    int32_t stride;    // pixels per line
    void *data;        // first pixel
    uint8_t format;    // DRAW_FORMAT_*
};

enum : uint8_t {
    DRAW_FORMAT_RGBA_8888 = 1,  // bytes red, green, blue, alpha in memory order
    DRAW_FORMAT_RGB_565 = 4,
    DRAW_FORMAT_A_8 = 8,  // alpha (coverage) only: glyph bitmaps
};

// 0 on success; -1 after a perror-style report on standard error (the caller carries on).
int fb_init();
void fb_exit();
// The screen size as the screen information held it (0 when it was never read).
int fb_width();
int fb_height();
// 8-bit components; the colour of all following drawing.
void fb_set_color(int red, int green, int blue, int alpha);
// Fills x0 <= x < x1, y0 <= y < y1, blended by the colour's alpha; clipped to the screen.
void fb_fill_rect(int x0, int y0, int x1, int y1);
// Draws one line of UTF-8 text with its baseline at y, from x; returns x after the last glyph.
int fb_draw_text(int x, int y, const char *text);
// The bytes of the text that fb_draw_text draws within `room` pixels: all of it when it fits,
// otherwise the whole characters that fit.
size_t fb_text_fit(const char *text, int room);
// Presents the back buffer; the back buffer keeps its contents.
void fb_flip();
// Pans the display to framebuffer half 0 or 1.
void fb_set_active_buffer(unsigned int half);

// For screens that read back what they drew, and for tests: the back buffer (nullptr when
// fb_init failed) and the half the display shows.
const DrawSurface *fb_back_buffer();
int fb_active_half();
