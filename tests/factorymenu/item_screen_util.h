// Screen checks for the test items' tests: whether a text row of the back buffer shows exactly
// a given text in a given palette colour. The row is drawn again beside the item's drawing
// with the same operations and the two are compared pixel by pixel, so the check reads the
// text itself (digits, units, signs) rather than counting ink. Call it once the item has
// returned or while it only waits for a key: it draws into the back buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/ui.h"

// The band of a text row, without its first line (the glyphs of the row above reach into it).
inline std::vector<uint8_t> back_row_band(int row) {
    const DrawSurface *s = fb_back_buffer();
    const size_t bytes = s->format == DRAW_FORMAT_RGB_565 ? 2 : 4;
    const size_t line = (size_t)s->stride * bytes;
    const uint8_t *first =
        static_cast<const uint8_t *>(s->data) + (size_t)(row * UI_ROW_HEIGHT + 1) * line;
    return std::vector<uint8_t>(first, first + line * (UI_ROW_HEIGHT - 1));
}

inline void put_back_row_band(int row, const std::vector<uint8_t> &band) {
    const DrawSurface *s = fb_back_buffer();
    const size_t bytes = s->format == DRAW_FORMAT_RGB_565 ? 2 : 4;
    const size_t line = (size_t)s->stride * bytes;
    uint8_t *first = static_cast<uint8_t *>(s->data) + (size_t)(row * UI_ROW_HEIGHT + 1) * line;
    memcpy(first, band.data(), band.size());
}

// True when row `row` shows `text` from column 0 in palette colour `colour` and nothing else.
inline bool row_shows(int row, int colour, const char *text) {
    std::vector<uint8_t> drawn = back_row_band(row);
    ui_clear_rows(row, 1);
    ui_set_color(colour);
    ui_print_at(row, 0, text);
    std::vector<uint8_t> expected = back_row_band(row);
    put_back_row_band(row, drawn);
    return drawn == expected;
}

// True when the row holds nothing but the background.
inline bool row_empty(int row) {
    std::vector<uint8_t> drawn = back_row_band(row);
    ui_clear_rows(row, 1);
    std::vector<uint8_t> expected = back_row_band(row);
    put_back_row_band(row, drawn);
    return drawn == expected;
}
