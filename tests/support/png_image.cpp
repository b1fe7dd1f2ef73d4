// PNG decoding for tests: see png_image.h.
#include "tests/support/png_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <png.h>

// Feeds libpng from memory through a cursor. Width and height are filled in before the format is
// checked, so they may be set even when the result is false.
bool decode_png(const std::string &bytes, RgbImage *img) {
    struct Reader {
        const std::string *bytes;
        size_t at;
    } reader = {&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later call frees its
    // structures and returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto *r = static_cast<Reader *>(png_get_io_ptr(p));
        // With 10 bytes held and 8 consumed, a request for 4 is refused before memcpy could read
        // past the end; png_error does not return.
        if (r->at + n > r->bytes->size()) png_error(p, "short PNG");
        memcpy(out, r->bytes->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    img->width = png_get_image_width(png, info);
    img->height = png_get_image_height(png, info);
    bool rgb =
        png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    if (rgb) {
        img->rows.assign(img->height, std::vector<uint8_t>(img->width * 3));
        for (auto &row : img->rows) png_read_row(png, row.data(), nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return rgb;
}

bool read_png(const std::string &file, RgbImage *img) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    return decode_png(std::string(std::istreambuf_iterator<char>(in), {}), img);
}
