// The screen as the display shows it, written as an 8-bit RGB PNG: the half of the two-frame
// framebuffer that yoffset selects, read with the line length of the fixed screen information
// (rows may be padded), converted from bytes red, green, blue, alpha or from RGB 5-6-5.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"

namespace {

long fb_value(const std::string &root, const char *name, long fallback) {
    std::string text;
    long v;
    if (sim_read_file(root + "/sim/dev/graphics/fb0/" + name, &text) != 0) return fallback;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return sim_parse_long(text, &v) ? v : fallback;
}

void to_rgb(const uint8_t *src, long bpp, long width, uint8_t *dst) {
    for (long x = 0; x < width; x++) {
        if (bpp == 32) {
            memcpy(dst + 3 * x, src + 4 * x, 3);
        } else {
            uint16_t p = (uint16_t)(src[2 * x] | (src[2 * x + 1] << 8));
            uint8_t r = (uint8_t)((p >> 11) & 0x1f), g = (uint8_t)((p >> 5) & 0x3f),
                    b = (uint8_t)(p & 0x1f);
            // Widen by repeating the top bits, so full intensity stays 255.
            dst[3 * x] = (uint8_t)((r << 3) | (r >> 2));
            dst[3 * x + 1] = (uint8_t)((g << 2) | (g >> 4));
            dst[3 * x + 2] = (uint8_t)((b << 3) | (b >> 2));
        }
    }
}

int write_png(const std::string &file, long width, long height,
              const std::vector<std::vector<uint8_t>> &rows, std::string *error) {
    FILE *f = fopen(file.c_str(), "wb");
    if (!f) return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(f);
        return sim_fail(error, "out of memory");
    }
    // libpng reports its errors by longjmp; nothing here needs unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return sim_fail(error, "cannot encode %s", file.c_str());
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (const auto &row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0)
        return sim_fail(error, "cannot write %s: %s", file.c_str(), strerror(errno));
    return 0;
}

}  // namespace

int sim_screenshot(const std::string &root_arg, const std::string &png_file, std::string *error) {
    std::string root = sim_absolute_root(root_arg);
    if (sim_check_root(root, error) != 0) return -1;
    long width = fb_value(root, "xres", 0), height = fb_value(root, "yres", 0);
    long bpp = fb_value(root, "bits_per_pixel", 32);
    long line = fb_value(root, "line_length", width * bpp / 8);
    long yoffset = fb_value(root, "yoffset", 0);
    if (width <= 0 || height <= 0) return sim_fail(error, "%s has no display", root.c_str());
    if (bpp != 16 && bpp != 32) return sim_fail(error, "unsupported framebuffer depth %ld", bpp);
    if (line < width * bpp / 8) return sim_fail(error, "line length %ld is too short", line);

    std::string frames;
    if (sim_read_file(root + "/dev/graphics/fb0", &frames) != 0)
        return sim_fail(error, "cannot read the framebuffer: %s", strerror(errno));
    size_t first = (size_t)(yoffset < 0 ? 0 : yoffset) * (size_t)line;
    if (first + (size_t)height * (size_t)line > frames.size())
        return sim_fail(error, "yoffset %ld lies outside the framebuffer", yoffset);

    std::vector<std::vector<uint8_t>> rows((size_t)height, std::vector<uint8_t>((size_t)width * 3));
    for (long y = 0; y < height; y++)
        to_rgb(reinterpret_cast<const uint8_t *>(frames.data()) + first + (size_t)y * line, bpp,
               width, rows[(size_t)y].data());
    return write_png(png_file, width, height, rows, error);
}
