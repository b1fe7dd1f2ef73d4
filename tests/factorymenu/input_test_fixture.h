// Fixture of the input tests: a root with a 480 x 854 screen and the given event FIFOs, the
// devices opened, events fed through the FIFOs and handled by turns of the input thread's
// step, on the test's own thread (no input thread runs).
#pragma once

#include <gtest/gtest.h>
#include <vector>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/input.h"
#include "factorymenu/ui/key_queue.h"
#include "tests/factorymenu/hand_made_root.h"
#include "tests/factorymenu/input_reports.h"

class InputTest : public testing::Test {
  protected:
    HandMadeRoot root;

    void SetUp() override {
        root.make_screen(480, 854);
        ASSERT_EQ(fb_init(), 0);
    }
    void TearDown() override {
        input_reset();
        ui_clear_key_queue();
        fb_exit();
    }
    void open_devices() {
        testing::internal::CaptureStderr();  // one line per directory entry
        EXPECT_EQ(input_open_devices(), 0);
        testing::internal::GetCapturedStderr();
    }
    // Handles every pending event as the input thread would.
    void pump() {
        while (key_input_step(1) >= 0) {
        }
    }
    // Takes every queued code.
    std::vector<int> take_keys() {
        std::vector<int> keys;
        while (key_queue_count() > 0) keys.push_back(ui_wait_key());
        return keys;
    }
};
