// Pixels as the screen tests read them, from either end of a flip: the back buffer the program
// draws into, and the frame the display shows, read from the root's framebuffer file as the
// panel scans it out (an item's worker may be drawing into the back buffer meanwhile). Both are
// a PixelView: colours, counts of a colour in a rectangle or a text row, raw bands of rows.
//
// At 32 bits a pixel's first three bytes are red, green and blue; a raw value is 0xRRGGBB
// there, and the 5-6-5 value at 16 bits.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/ui.h"
#include "sim/core/screen_frame.h"
#include "tests/support/temp_root.h"

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb &o) const { return !(*this == o); }
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// Palette entries the screens are checked by.
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255}, kBackground{33, 16, 28},
    kBar{62, 30, 51}, kBarText{235, 214, 228}, kHighlight{201, 143, 182};

// Palette colours as raw 32-bit values.
enum : uint32_t {
    RGB_WHITE = 0xFFFFFF,
    RGB_BACKGROUND = 0x21101C,
    RGB_BAR = 0x3E1E33,
    RGB_BAR_TEXT = 0xEBD6E4,
    RGB_HIGHLIGHT = 0xC98FB6,
    RGB_SELECTED_TEXT = 0x11090E,
};

class PixelView {
  public:
    PixelView() = default;
    // `height` lines of `line` bytes from `first`, `width` pixels of `bytes` (2 or 4) each.
    PixelView(const uint8_t *first, int width, int height, size_t line, int bytes)
        : first_(first), width_(width), height_(height), line_(line), bytes_(bytes) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(int x, int y) const {
        return first_ && x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    // 0xFFFFFFFF outside the view.
    uint32_t raw(int x, int y) const {
        if (!contains(x, y)) return 0xFFFFFFFF;
        const uint8_t *p = first_ + (size_t)y * line_ + (size_t)x * bytes_;
        return bytes_ == 2 ? (uint32_t)(p[0] | p[1] << 8)
                           : (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
    }
    // The raw value a pixel of this colour holds.
    uint32_t raw_of(Rgb c) const {
        if (bytes_ == 2) return (uint32_t)((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
        return (uint32_t)(c.r << 16 | c.g << 8 | c.b);
    }
    // {-1, -1, -1} outside the view. At 16 bits the components are widened to 8 bits.
    Rgb at(int x, int y) const {
        if (!contains(x, y)) return Rgb{-1, -1, -1};
        uint32_t v = raw(x, y);
        if (bytes_ == 4) return Rgb{(int)(v >> 16), (int)(v >> 8 & 255), (int)(v & 255)};
        int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
        return Rgb{r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
    }
    // Pixels of exactly this raw value, or colour, in x0 <= x < x1, y0 <= y < y1.
    int count_raw(int x0, int y0, int x1, int y1, uint32_t value) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += contains(x, y) && raw(x, y) == value;
        return n;
    }
    int count(int x0, int y0, int x1, int y1, Rgb c) const {
        return count_raw(x0, y0, x1, y1, raw_of(c));
    }
    // The same in a text row, leaving out its first line (the glyphs of the row above reach
    // into it); x1 < 0 is the right edge.
    int row_count(int row, Rgb c, int x0 = 0, int x1 = -1) const {
        return row_count_raw(row, raw_of(c), x0, x1);
    }
    int row_count_raw(int row, uint32_t value, int x0 = 0, int x1 = -1) const {
        const int top = row * UI_ROW_HEIGHT;
        return count_raw(x0, top + 1, x1 < 0 ? width_ : x1, top + UI_ROW_HEIGHT, value);
    }
    // The bytes of lines y0 <= y < y1 (within the view).
    std::vector<uint8_t> band(int y0, int y1) const {
        if (y1 > height_) y1 = height_;
        if (!first_ || y0 >= y1) return {};
        const uint8_t *from = first_ + (size_t)y0 * line_;
        return std::vector<uint8_t>(from, from + (size_t)(y1 - y0) * line_);
    }

  private:
    const uint8_t *first_ = nullptr;
    int width_ = 0, height_ = 0;
    size_t line_ = 0;
    int bytes_ = 4;
};

// The back buffer (an empty view when there is none).
inline PixelView back_buffer() {
    const DrawSurface *s = fb_back_buffer();
    if (!s) return PixelView();
    const int bytes = s->format == DRAW_FORMAT_RGB_565 ? 2 : 4;
    return PixelView(static_cast<const uint8_t *>(s->data), (int)s->width, (int)s->height,
                     (size_t)s->stride * bytes, bytes);
}

inline long fb_sidecar(const TempRoot &root, const char *name) {
    return atol(root.read(std::string("/sim/dev/graphics/fb0/") + name).c_str());
}

// One half of the root's framebuffer, read once: the half the display shows (as the simulator
// reads it for its screenshots), or the half asked for. Copies share the bytes read; a root
// without a display gives an empty view.
class DisplayFrame : public PixelView {
  public:
    explicit DisplayFrame(const TempRoot &root) : frame_(std::make_shared<ScreenFrame>()) {
        std::string error;
        if (screen_read_frame(root.path(), frame_.get(), &error) == 0) view();
    }
    DisplayFrame(const TempRoot &root, int half) : frame_(std::make_shared<ScreenFrame>()) {
        ScreenFrame &f = *frame_;
        f.width = fb_sidecar(root, "xres");
        f.height = fb_sidecar(root, "yres");
        f.bpp = fb_sidecar(root, "bits_per_pixel") == 16 ? 16 : 32;
        f.line = fb_sidecar(root, "line_length");
        if (f.line <= 0) f.line = f.width * f.bpp / 8;
        f.yoffset = half * f.height;
        const std::string file = root.read("/dev/graphics/fb0");
        const size_t from = (size_t)(f.yoffset * f.line), size = (size_t)(f.height * f.line);
        if (from + size <= file.size()) {
            f.bytes = file.substr(from, size);
            view();
        }
    }

  private:
    void view() {
        const ScreenFrame &f = *frame_;
        static_cast<PixelView &>(*this) =
            PixelView(reinterpret_cast<const uint8_t *>(f.bytes.data()), (int)f.width,
                      (int)f.height, (size_t)f.line, f.bpp == 16 ? 2 : 4);
    }
    std::shared_ptr<ScreenFrame> frame_;
};

// One pixel of the frame on display, and the pixels of a text row of it in this colour.
inline Rgb screen_pixel(const TempRoot &root, int x, int y) {
    return DisplayFrame(root).at(x, y);
}
inline int row_pixels(const TempRoot &root, int row, Rgb colour) {
    return DisplayFrame(root).row_count(row, colour);
}

// Text rows of the back buffer as raw bytes: each whole (all its lines), or without its first
// line (the glyphs of the row above reach into it), and that band put back.
inline std::vector<uint8_t> back_row(int row) {
    return back_buffer().band(row * UI_ROW_HEIGHT, (row + 1) * UI_ROW_HEIGHT);
}
inline std::vector<uint8_t> back_row_band(int row) {
    return back_buffer().band(row * UI_ROW_HEIGHT + 1, (row + 1) * UI_ROW_HEIGHT);
}
inline void put_back_row_band(int row, const std::vector<uint8_t> &band) {
    const DrawSurface *s = fb_back_buffer();
    const size_t line = (size_t)s->stride * (s->format == DRAW_FORMAT_RGB_565 ? 2 : 4);
    memcpy(static_cast<uint8_t *>(s->data) + (size_t)(row * UI_ROW_HEIGHT + 1) * line, band.data(),
           band.size());
}

// Whether a text row of the back buffer holds a pixel of exactly this colour.
inline bool row_has_color(int row, Rgb colour) {
    const PixelView back = back_buffer();
    return back.count(0, row * UI_ROW_HEIGHT, back.width(), (row + 1) * UI_ROW_HEIGHT, colour) > 0;
}

// Whether text row `row` of the back buffer shows `text` from column 0 in palette colour
// `colour` and nothing else. The row is drawn again beside the item's drawing with the same
// operations and the two are compared pixel by pixel, so the check reads the text itself
// (digits, units, signs) rather than counting ink. Call it once the item has returned or while
// it only waits for a key: it draws into the back buffer (and puts back what was there).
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

// Rows first to last of the back buffer, whole.
inline std::vector<std::vector<uint8_t>> screen_rows(int first, int last) {
    std::vector<std::vector<uint8_t>> rows;
    for (int r = first; r <= last; r++) rows.push_back(back_row(r));
    return rows;
}

// The rows [first, last] as a screen that shows `texts` there, in white, would have them:
// draws the reference into the back buffer (the caller saved what it wants to compare).
inline std::vector<std::vector<uint8_t>> reference_rows(
    int first, int last, const std::vector<std::pair<int, std::string>> &texts) {
    ui_clear_screen();
    ui_set_color(UI_COLOR_WHITE);
    for (const auto &t : texts) ui_print_at(t.first, 0, t.second.c_str());
    return screen_rows(first, last);
}
