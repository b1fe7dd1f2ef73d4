// Fixture of the text screen and menu tests: a root with a screen of the given size, the
// screen set up by ui_init (and ended by ui_exit), and pixel helpers on the back buffer
// (0xRRGGBB at 32 bits).
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/hand_made_root.h"
#include "tests/factorymenu/screen_pixels.h"

class UiTest : public testing::Test {
  protected:
    HandMadeRoot root;

    void init_screen(int width = 480, int height = 854) {
        root.make_screen(width, height);
        testing::internal::CaptureStderr();
        ui_init();
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override { ui_exit(); }

    static uint32_t pixel(int x, int y) { return back_buffer().raw(x, y); }
    // Pixels of a colour within a rectangle of the back buffer.
    static int count(int x0, int y0, int x1, int y1, uint32_t color) {
        return back_buffer().count_raw(x0, y0, x1, y1, color);
    }
    // Ink of a colour in the glyph lines of a text row, between two x positions.
    static int row_ink(int row, int x0, int x1, uint32_t color) {
        return back_buffer().row_count_raw(row, color, x0, x1);
    }
    // Starts `body` on another thread and returns once it waits for a key.
    std::thread start_waiting(std::function<void()> body) {
        std::thread t(std::move(body));
        EXPECT_TRUE(wait_until([] { return key_queue_waiters() == 1; }));
        return t;
    }
};
