// The screen as the display shows it, written as an 8-bit RGB PNG: the half of the two-frame
// framebuffer that yoffset selects, read with the line length of the fixed screen information
// (rows may be padded), converted from bytes red, green, blue, alpha or from RGB 5-6-5.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/core/screen_frame.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"

namespace {

long fb_value(const std::string &root, const char *name, long fallback) {
    return sim_read_long(root + "/sim/dev/graphics/fb0/" + name, fallback);
}

// The running program pans by storing into its mapping of "yoffset": a read during the store
// could mix digits of both values, so a value counts once two reads agree.
long shown_yoffset(const std::string &root) {
    long v = fb_value(root, "yoffset", 0);
    for (int tries = 0; tries < 3; tries++) {
        long again = fb_value(root, "yoffset", 0);
        if (again == v) break;
        v = again;
    }
    return v;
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

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

void flush_nothing(png_structp) {}

}  // namespace

int screen_read_frame(const std::string &root, ScreenFrame *frame, std::string *error) {
    if (sim_check_root(root, error) != 0) return -1;
    ScreenFrame f;
    f.width = fb_value(root, "xres", 0);
    f.height = fb_value(root, "yres", 0);
    f.bpp = fb_value(root, "bits_per_pixel", 32);
    f.line = fb_value(root, "line_length", f.width * f.bpp / 8);
    f.yoffset = shown_yoffset(root);
    if (f.width <= 0 || f.height <= 0) return sim_fail(error, "%s has no display", root.c_str());
    if (f.bpp != 16 && f.bpp != 32)
        return sim_fail(error, "unsupported framebuffer depth %ld", f.bpp);
    if (f.line < f.width * f.bpp / 8)
        return sim_fail(error, "line length %ld is too short", f.line);

    // Only the shown half is read: the web view does this several times a second.
    std::string file = root + "/dev/graphics/fb0";
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return sim_fail(error, "cannot read the framebuffer: %s", strerror(errno));
    off_t first = (off_t)(f.yoffset < 0 ? 0 : f.yoffset) * (off_t)f.line;
    size_t want = (size_t)f.height * (size_t)f.line;
    f.bytes.resize(want);
    size_t got = 0;
    ssize_t n = 0;
    while (got < want) {
        n = pread(fd.get(), &f.bytes[got], want - got, first + (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    int read_errno = errno;
    fd.reset();
    if (n < 0) return sim_fail(error, "cannot read the framebuffer: %s", strerror(read_errno));
    if (got < want) return sim_fail(error, "yoffset %ld lies outside the framebuffer", f.yoffset);
    *frame = std::move(f);
    return 0;
}

int screen_encode_png(const ScreenFrame &f, std::string *out, std::string *error) {
    std::vector<uint8_t> row((size_t)f.width * 3);
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return sim_fail(error, "out of memory");
    }
    // libpng reports its errors by longjmp; what needs freeing was made before this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return sim_fail(error, "cannot encode the screen as PNG");
    }
    png_set_write_fn(png, &bytes, append_png_bytes, flush_nothing);
    png_set_IHDR(png, info, (png_uint_32)f.width, (png_uint_32)f.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (long y = 0; y < f.height; y++) {
        to_rgb(reinterpret_cast<const uint8_t *>(f.bytes.data()) + (size_t)y * (size_t)f.line,
               f.bpp, f.width, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    *out = std::move(bytes);
    return 0;
}

uint64_t screen_frame_digest(const ScreenFrame &f) {
    // FNV-1a over the geometry and eight bytes at a time: fast enough for a frame every few
    // tens of milliseconds, and a changed pixel changes the digest.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (long v : {f.width, f.height, f.bpp, f.line, f.yoffset}) mix((uint64_t)v);
    const char *p = f.bytes.data();
    size_t n = f.bytes.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        memcpy(&v, p + i, 8);
        mix(v);
    }
    for (; i < n; i++) mix((uint8_t)p[i]);
    return h;
}

int sim_screenshot(const std::string &root_arg, const std::string &png_file, std::string *error) {
    std::string root = sim_absolute_root(root_arg);
    ScreenFrame frame;
    std::string png;
    if (screen_read_frame(root, &frame, error) != 0 || screen_encode_png(frame, &png, error) != 0)
        return -1;
    FILE *f = fopen(png_file.c_str(), "wb");
    if (!f) return sim_fail(error, "cannot write %s: %s", png_file.c_str(), strerror(errno));
    bool written = fwrite(png.data(), 1, png.size(), f) == png.size();
    if (fclose(f) != 0 || !written)
        return sim_fail(error, "cannot write %s: %s", png_file.c_str(), strerror(errno));
    return 0;
}
