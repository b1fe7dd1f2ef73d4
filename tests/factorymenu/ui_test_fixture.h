// Fixture of the text screen and menu tests: a root with a screen of the given size, the
// screen set up by ui_init, and pixel helpers on the back buffer (0xRRGGBB at 32 bits).
#pragma once

#include <gtest/gtest.h>
#include <functional>
#include <thread>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/ui_test_root.h"
#include "tests/support/temp_root.h"

// Palette colours as the 32-bit framebuffer stores them.
enum : uint32_t {
    RGB_WHITE = 0xFFFFFF,
    RGB_BACKGROUND = 0x21101C,
    RGB_BAR = 0x3E1E33,
    RGB_BAR_TEXT = 0xEBD6E4,
    RGB_HIGHLIGHT = 0xC98FB6,
    RGB_SELECTED_TEXT = 0x11090E,
};

class UiTest : public testing::Test {
  protected:
    UiTestRoot root;

    void init_screen(int width = 480, int height = 854) {
        root.make_screen(width, height);
        testing::internal::CaptureStderr();
        ui_init();
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        ui_end_menu();
        ui_set_text_visible(0);
        ui_clear_key_queue();
        fb_exit();
    }

    static uint32_t pixel(int x, int y) {
        const DrawSurface *s = fb_back_buffer();
        const uint8_t *p = static_cast<const uint8_t *>(s->data) + ((size_t)y * s->stride + x) * 4;
        return (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
    }
    // Pixels of a colour within a rectangle of the back buffer.
    static int count(int x0, int y0, int x1, int y1, uint32_t color) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += pixel(x, y) == color;
        return n;
    }
    // Ink of a colour in the glyph lines of a text row, between two x positions.
    static int row_ink(int row, int x0, int x1, uint32_t color) {
        return count(x0, row * 35 + 1, x1, row * 35 + 35, color);
    }
    // Starts `body` on another thread and returns once it waits for a key.
    std::thread start_waiting(std::function<void()> body) {
        std::thread t(std::move(body));
        EXPECT_TRUE(wait_until([] { return key_queue_waiters() == 1; }));
        return t;
    }
};
