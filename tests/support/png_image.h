// Decoding the simulator's screenshots in tests: 8-bit RGB PNGs, as the screenshot writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
    unsigned width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rows;  // RGB, three bytes a pixel
};

// Decodes a PNG held in memory. False when it is not a PNG or not 8-bit RGB.
bool decode_png(const std::string &bytes, RgbImage *img);
// Decodes a PNG file.
bool read_png(const std::string &file, RgbImage *img);
