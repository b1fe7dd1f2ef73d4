// Painting the simulated display in tests, as the programs paint it: through a shared mapping
// of the framebuffer file, in the display's own pixel format (32 bits: bytes red, green, blue,
// alpha; 16 bits: RGB 5-6-5), into either of its two frames.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/temp_root.h"

// A value of the framebuffer's screen information (xres, yres, bits_per_pixel, line_length).
inline long fb_value(const TempRoot &root, const char *name) {
    return std::stol(root.read(std::string("/sim/dev/graphics/fb0/") + name));
}

inline void paint(const TempRoot &root, int frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    long bpp = fb_value(root, "bits_per_pixel"), line = fb_value(root, "line_length");
    long yres = fb_value(root, "yres");
    int fd = open(root.host("/dev/graphics/fb0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    size_t len = (size_t)line * (size_t)yres * 2;
    auto *mem = static_cast<uint8_t *>(mmap(nullptr, len, PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    ASSERT_NE(mem, MAP_FAILED);
    uint8_t *p = mem + (size_t)(frame * yres + y) * (size_t)line + (size_t)x * (size_t)(bpp / 8);
    if (bpp == 32) {
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
    } else {
        uint16_t v = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8);
    }
    munmap(mem, len);
}
