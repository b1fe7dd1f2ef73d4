// The frame the display shows, read out of a root's framebuffer: what screenshots and the web
// view are made from.
#pragma once

#include <cstdint>
#include <string>

struct ScreenFrame {
    long width = 0, height = 0;
    long bpp = 0;       // 16 (RGB 5-6-5) or 32 (bytes red, green, blue, alpha)
    long line = 0;      // bytes per row, padding included
    long yoffset = 0;   // the first row of the shown half
    std::string bytes;  // height rows of `line` bytes
};

// Reads the half of the framebuffer that yoffset selects. Returns 0, or -1 with a message.
int screen_read_frame(const std::string &root, ScreenFrame *frame, std::string *error);
// Encodes a frame as an 8-bit RGB PNG into `png`. Returns 0, or -1 with a message.
int screen_encode_png(const ScreenFrame &frame, std::string *png, std::string *error);
// A digest of what the frame shows (geometry and pixels), to tell a changed screen cheaply.
uint64_t screen_frame_digest(const ScreenFrame &frame);
