// Framebuffer drawing: see fb.h.
//
// Relies on the platform's device layer for the console ("/dev/tty0"), the framebuffer
// ("/dev/graphics/fb0": screen information, panning, mmap) and on the glyph font of font.h.
// Fills and glyph copies are written directly against the back buffer: source-over blending
// by the colour's alpha (fills) or by the glyph's coverage (text), in either framebuffer
// format (bytes red, green, blue, alpha at 32 bits per pixel; RGB 5-6-5 at 16).
//
// Both are plain stores for what this program draws. An opaque fill stores one pixel value, a
// whole block at once when the rectangle spans full lines. Glyph coverage is only ever 0 or 255
// (the font expansion writes nothing else), and blending the colour at 255 gives the opaque
// colour exactly, so a glyph row is a select between the colour and what is there, and only
// the rows and columns that hold ink are visited. On x86 both run as vector code (SSE2, and
// AVX2 stores for fills where the processor has them); elsewhere as plain loops.
#include "factorymenu/ui/fb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <mutex>
#include <sys/mman.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "factorymenu/ui/font.h"
#include "factorymenu/ui/frame_copy.h"
#include "platform/device.h"

namespace {

struct Graphics {
    int tty_fd = -1;
    int fb_fd = -1;
    fb_var_screeninfo vi = {};
    fb_fix_screeninfo fi = {};
    DrawSurface halves[2] = {};
    DrawSurface memory = {};  // the back buffer; data is nullptr while there is none
    void *map = nullptr;
    size_t map_len = 0;
    size_t frame_bytes = 0;
    bool double_buffered = false;
    int active = 0;
    uint8_t color[4] = {0, 0, 0, 255};
    // Where red, green, blue and alpha lie in a 32-bit pixel's bytes, as the framebuffer's
    // screen information says: a handset's panel takes them in that order, a DRM framebuffer
    // (XRGB8888) as blue, green, red. The back buffer is kept in the framebuffer's order, so a
    // flip stays a plain copy.
    uint8_t byte_of[4] = {0, 1, 2, 3};
};

Graphics s_gr;
// Drawing is kept apart in time by its callers (the main thread and an item's worker), but
// the colour, the back buffer and the halves are shared: each operation runs whole under this
// lock, so one thread's flip never copies a frame another is drawing into mid-stroke.
std::mutex s_draw_lock;

int bytes_per_pixel() {
    return s_gr.vi.bits_per_pixel == 16 ? 2 : 4;
}

DrawSurface surface_at(void *data) {
    return DrawSurface{
        32,           s_gr.vi.xres,
        s_gr.vi.yres, (int32_t)s_gr.vi.xres,
        data,         s_gr.vi.bits_per_pixel == 16 ? DRAW_FORMAT_RGB_565 : DRAW_FORMAT_RGBA_8888};
}

inline uint8_t mix(int src, int dst, int alpha) {
    return (uint8_t)((src * alpha + dst * (255 - alpha) + 127) / 255);
}

// Source-over blending of the current colour at `alpha` into one pixel.
inline void blend_pixel(uint8_t *p, int alpha) {
    const uint8_t *c = s_gr.color;
    if (s_gr.memory.format == DRAW_FORMAT_RGB_565) {
        uint16_t v;
        memcpy(&v, p, 2);
        int r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        r = mix(c[0], (r << 3) | (r >> 2), alpha);
        g = mix(c[1], (g << 2) | (g >> 4), alpha);
        b = mix(c[2], (b << 3) | (b >> 2), alpha);
        v = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        memcpy(p, &v, 2);
    } else {
        const uint8_t *at = s_gr.byte_of;
        for (int i = 0; i < 3; i++) p[at[i]] = mix(c[i], p[at[i]], alpha);
        p[at[3]] = mix(alpha, p[at[3]], alpha);
    }
}

// The current colour as an opaque pixel of the back buffer's format.
void opaque_pixel(uint8_t out[4]) {
    const uint8_t *c = s_gr.color;
    if (s_gr.memory.format == DRAW_FORMAT_RGB_565) {
        uint16_t v = (uint16_t)((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
        memcpy(out, &v, 2);
    } else {
        for (int i = 0; i < 3; i++) out[s_gr.byte_of[i]] = c[i];
        out[s_gr.byte_of[3]] = 255;
    }
}

inline uint8_t *pixel_at(int x, int y) {
    return static_cast<uint8_t *>(s_gr.memory.data) +
           ((size_t)y * s_gr.memory.stride + x) * bytes_per_pixel();
}

// Clips a rectangle to the screen; false when nothing of it is left.
bool clip(int &x0, int &y0, int &x1, int &y1) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > (int)s_gr.memory.width) x1 = (int)s_gr.memory.width;
    if (y1 > (int)s_gr.memory.height) y1 = (int)s_gr.memory.height;
    return x0 < x1 && y0 < y1;
}

// One glyph row where every texel is 0 or 255: ink takes the opaque colour, the rest stays.
template <typename Pixel>
inline void select_row(Pixel *__restrict p, const uint8_t *__restrict texel, int n, Pixel ink) {
    int i = 0;
#if defined(__SSE2__)
    // Rows are 18 or 29 pixels, too short for the compiler's own vector loop to pay off: a
    // select of one 16-byte vector of pixels at a time, its mask widened from the texels (16
    // texels at once while the row lasts, then 4 or 8), and the last few pixels one by one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour =
        sizeof(Pixel) == 4 ? _mm_set1_epi32((int)ink) : _mm_set1_epi16((short)ink);
    auto select = [&](int at, __m128i blank) {
        __m128i *v = reinterpret_cast<__m128i *>(p + at);
        __m128i old = _mm_loadu_si128(v);
        _mm_storeu_si128(v,
                         _mm_or_si128(_mm_and_si128(blank, old), _mm_andnot_si128(blank, colour)));
    };
    for (; i + 16 <= n; i += 16) {
        __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(texel + i));
        __m128i blank = _mm_cmpeq_epi8(t, zero);
        __m128i lo = _mm_unpacklo_epi8(blank, blank), hi = _mm_unpackhi_epi8(blank, blank);
        if (sizeof(Pixel) == 4) {
            select(i, _mm_unpacklo_epi16(lo, lo));
            select(i + 4, _mm_unpackhi_epi16(lo, lo));
            select(i + 8, _mm_unpacklo_epi16(hi, hi));
            select(i + 12, _mm_unpackhi_epi16(hi, hi));
        } else {
            select(i, lo);
            select(i + 8, hi);
        }
    }
    constexpr int kStep = 16 / sizeof(Pixel);
    for (; i + kStep <= n; i += kStep) {
        __m128i t;
        if (sizeof(Pixel) == 4) {
            uint32_t four;
            memcpy(&four, texel + i, 4);
            t = _mm_cvtsi32_si128((int)four);
        } else {
            t = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(texel + i));
        }
        __m128i blank = _mm_cmpeq_epi8(t, zero);
        blank = _mm_unpacklo_epi8(blank, blank);
        if (sizeof(Pixel) == 4) blank = _mm_unpacklo_epi16(blank, blank);
        select(i, blank);
    }
#endif
    // Without a branch: which texels of a glyph's edge have ink is anybody's guess.
    for (; i < n; i++) {
        const Pixel keep = (Pixel)(texel[i] ? 0 : ~0u);
        p[i] = (Pixel)((p[i] & keep) | (ink & ~keep));
    }
}

template <typename Pixel>
void draw_glyph_rows(int x0, int y0, int x1, int y1, const uint8_t *texels, int stride) {
    uint8_t px[4];
    opaque_pixel(px);
    Pixel ink;
    memcpy(&ink, px, sizeof ink);
    Pixel *row = reinterpret_cast<Pixel *>(pixel_at(x0, y0));
    for (int y = y0; y < y1; y++, texels += stride, row += s_gr.memory.stride)
        select_row(row, texels, x1 - x0, ink);
}

void draw_glyph(int x, int top, const GlyphFont *font, int g) {
    // Only the part with ink: everywhere else the glyph leaves the pixels as they are.
    const int w = font->widths[g];
    const GlyphInk ink = font_glyph_ink(g);
    int x0 = x + ink.x0, y0 = top + ink.y0, x1 = x + ink.x1, y1 = top + ink.y1;
    if (!clip(x0, y0, x1, y1)) return;
    const uint8_t *texels = font_glyph_bitmap(g) + (y0 - top) * w + (x0 - x);
    if (bytes_per_pixel() == 2)
        draw_glyph_rows<uint16_t>(x0, y0, x1, y1, texels, w);
    else
        draw_glyph_rows<uint32_t>(x0, y0, x1, y1, texels, w);
}

#if defined(__x86_64__)
// With 32-byte stores where the processor has them.
__attribute__((target("avx2"))) void fill_block_avx2(uint8_t *p, size_t bytes, __m128i wide) {
    const __m256i w = _mm256_broadcastsi128_si256(wide);
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i), w);
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i + 32), w);
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i + 64), w);
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i + 96), w);
    }
    for (; i + 32 <= bytes; i += 32) _mm256_store_si256(reinterpret_cast<__m256i *>(p + i), w);
    for (; i + 16 <= bytes; i += 16) _mm_store_si128(reinterpret_cast<__m128i *>(p + i), wide);
}
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Stores one pixel value `count` times from `first`: aligned vector stores between a few
// single pixels at either end.
template <typename Pixel>
void fill_pixels(uint8_t *first, size_t count, const uint8_t value[4]) {
    Pixel v;
    memcpy(&v, value, sizeof v);
    Pixel *p = reinterpret_cast<Pixel *>(first);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wide = sizeof(Pixel) == 4 ? _mm_set1_epi32((int)v) : _mm_set1_epi16((short)v);
    constexpr size_t kPer = 16 / sizeof(Pixel);
    for (; i < count && (reinterpret_cast<uintptr_t>(p + i) & 31); i++) p[i] = v;
#if defined(__x86_64__)
    if (count - i >= 64 && has_avx2()) {
        size_t n = (count - i) & ~(kPer - 1);
        fill_block_avx2(reinterpret_cast<uint8_t *>(p + i), n * sizeof(Pixel), wide);
        i += n;
    }
#endif
    for (; i + 4 * kPer <= count; i += 4 * kPer) {
        __m128i *at = reinterpret_cast<__m128i *>(p + i);
        _mm_store_si128(at, wide);
        _mm_store_si128(at + 1, wide);
        _mm_store_si128(at + 2, wide);
        _mm_store_si128(at + 3, wide);
    }
    for (; i + kPer <= count; i += kPer) _mm_store_si128(reinterpret_cast<__m128i *>(p + i), wide);
#endif
    for (; i < count; i++) p[i] = v;
}

// An opaque fill: the whole block in one go when the rectangle spans full lines.
void fill_opaque(int x0, int y0, int x1, int y1) {
    uint8_t px[4];
    opaque_pixel(px);
    auto fill = bytes_per_pixel() == 2 ? fill_pixels<uint16_t> : fill_pixels<uint32_t>;
    if (x0 == 0 && x1 == s_gr.memory.stride) {
        fill(pixel_at(0, y0), (size_t)s_gr.memory.stride * (y1 - y0), px);
        return;
    }
    for (int y = y0; y < y1; y++) fill(pixel_at(x0, y), (size_t)(x1 - x0), px);
}

// The byte of each channel in a 32-bit pixel, from the screen information; bytes red, green,
// blue, alpha when it describes no whole-byte channels. Called with s_draw_lock held.
void set_channel_order() {
    static const uint8_t kInMemoryOrder[4] = {0, 1, 2, 3};
    memcpy(s_gr.byte_of, kInMemoryOrder, sizeof kInMemoryOrder);
    const fb_bitfield *field[3] = {&s_gr.vi.red, &s_gr.vi.green, &s_gr.vi.blue};
    uint8_t at[4];
    unsigned used = 0;
    for (int i = 0; i < 3; i++) {
        if (field[i]->length != 8 || field[i]->offset % 8 || field[i]->offset > 24) return;
        at[i] = (uint8_t)(field[i]->offset / 8);
        used |= 1u << at[i];
    }
    if (__builtin_popcount(used) != 3) return;
    for (uint8_t b = 0; b < 4; b++)
        if (!(used & (1u << b))) at[3] = b;  // alpha, or the byte the display ignores
    memcpy(s_gr.byte_of, at, sizeof at);
}

// Gives back the console, the framebuffer and the back buffer. Called with s_draw_lock held.
void release_locked() {
    if (s_gr.fb_fd >= 0) dev_close(s_gr.fb_fd);
    s_gr.fb_fd = -1;
    if (s_gr.map) dev_munmap(s_gr.map, s_gr.map_len);
    s_gr.map = nullptr;
    s_gr.halves[0] = s_gr.halves[1] = DrawSurface{};
    free(s_gr.memory.data);
    s_gr.memory = DrawSurface{};
    if (s_gr.tty_fd >= 0) {
        dev_ioctl_value(s_gr.tty_fd, KDSETMODE, KD_TEXT);
        dev_close(s_gr.tty_fd);
    }
    s_gr.tty_fd = -1;
}

// Shows half 0 or 1 of the framebuffer. Called with s_draw_lock held.
//
// A pan, not a new screen information: a DRM-backed framebuffer accepts a new y offset through
// FBIOPUT_VSCREENINFO and keeps showing the old half. The screen information is only the way
// for a driver that refuses to pan.
void pan_locked(unsigned int half) {
    if (!s_gr.map || s_gr.fb_fd < 0) return;
    s_gr.vi.yoffset = (s_gr.double_buffered && half) ? s_gr.vi.yres : 0;
    if (dev_ioctl(s_gr.fb_fd, FBIOPAN_DISPLAY, &s_gr.vi) == 0) return;
    if (dev_ioctl(s_gr.fb_fd, FBIOPUT_VSCREENINFO, &s_gr.vi) < 0) perror("active fb swap failed");
}

// The back buffer, its memory in place: in large pages where the kernel gives them on request
// (one fault instead of one a page, and a flip's copy misses the address cache less).
void *alloc_back_buffer(size_t bytes) {
    constexpr size_t kLargePage = 2u << 20;
    const size_t whole = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void *p = nullptr;
    if (posix_memalign(&p, kLargePage, whole) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    // In place now, not at the first frame: one store a page does it (the kernel's pages come
    // cleared), one for the whole buffer where a large page was given.
    for (size_t at = 0; at < bytes; at += 4096) static_cast<volatile uint8_t *>(p)[at] = 0;
    return p;
}

// The start-up steps of fb_init, up to the first that fails: nullptr when all went through,
// otherwise the report of the step that failed, with errno still telling why. What the steps
// took is left for the caller to give back. Called with s_draw_lock held.
const char *start_locked() {
    s_gr.tty_fd = dev_open("/dev/tty0", O_RDWR | O_SYNC);
    if (s_gr.tty_fd < 0)
        perror("can't open /dev/tty0");  // the framebuffer still shows what is drawn
    else if (dev_ioctl_value(s_gr.tty_fd, KDSETMODE, KD_GRAPHICS) != 0)
        return "failed KDSETMODE to KD_GRAPHICS on tty0";

    s_gr.fb_fd = dev_open("/dev/graphics/fb0", O_RDWR);
    if (s_gr.fb_fd < 0) return "cannot open fb0";
    errno = 0;  // the line says the device opened; an older error number would contradict it
    perror("can open fb0");

    if (dev_ioctl(s_gr.fb_fd, FBIOGET_FSCREENINFO, &s_gr.fi) < 0 ||
        dev_ioctl(s_gr.fb_fd, FBIOGET_VSCREENINFO, &s_gr.vi) < 0)
        return "failed to get fb0 info";

    set_channel_order();
    s_gr.frame_bytes = (size_t)s_gr.vi.xres * s_gr.vi.yres * bytes_per_pixel();
    s_gr.map_len = s_gr.fi.smem_len;
    if (s_gr.frame_bytes == 0 || s_gr.map_len < s_gr.frame_bytes) {
        // Copying a frame into memory this small would write past the mapping.
        errno = EINVAL;
        return "failed to mmap framebuffer";
    }
    // Every page of the framebuffer and of the back buffer is written by the first frame; mapped
    // in at once they cost a fraction of the faults, one a page, that the first frame paid.
    void *map = dev_mmap(nullptr, s_gr.map_len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         s_gr.fb_fd, 0);
    if (map == MAP_FAILED) return "failed to mmap framebuffer";
    s_gr.map = map;

    // A framebuffer with room for one frame only is shown without double buffering: both
    // halves are the same memory and the display never pans.
    s_gr.double_buffered = s_gr.map_len >= 2 * s_gr.frame_bytes;
    if (!s_gr.double_buffered)
        fprintf(stderr, "framebuffer holds one frame: drawing without double buffering\n");
    uint8_t *base = static_cast<uint8_t *>(map);
    s_gr.halves[0] = surface_at(base);
    s_gr.halves[1] = surface_at(s_gr.double_buffered ? base + s_gr.frame_bytes : base);
    void *back = alloc_back_buffer(s_gr.frame_bytes);
    if (!back) {
        errno = ENOMEM;
        return "failed to mmap framebuffer";
    }
    s_gr.memory = surface_at(back);
    return nullptr;
}

}  // namespace

int fb_init() {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    release_locked();  // a second start-up begins from nothing
    memset(&s_gr.vi, 0, sizeof s_gr.vi);
    memset(&s_gr.fi, 0, sizeof s_gr.fi);
    if (font_build() != 0) fprintf(stderr, "glyph font data is damaged: text stays blank\n");

    if (const char *failed = start_locked()) {
        perror(failed);
        release_locked();
        return -1;
    }
    fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", s_gr.fb_fd, (int)s_gr.vi.xres,
            (int)s_gr.vi.yres);
    s_gr.active = 0;
    pan_locked(0);
    return 0;
}

void fb_exit() {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    release_locked();
}

int fb_width() {
    return (int)s_gr.vi.xres;
}
int fb_height() {
    return (int)s_gr.vi.yres;
}

void fb_set_color(int red, int green, int blue, int alpha) {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    auto clamp8 = [](int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    s_gr.color[0] = clamp8(red);
    s_gr.color[1] = clamp8(green);
    s_gr.color[2] = clamp8(blue);
    s_gr.color[3] = clamp8(alpha);
}

void fb_fill_rect(int x0, int y0, int x1, int y1) {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    if (!s_gr.memory.data || !clip(x0, y0, x1, y1)) return;
    int alpha = s_gr.color[3];
    if (alpha == 0) return;
    if (alpha == 255) {
        fill_opaque(x0, y0, x1, y1);
        return;
    }
    const int bpp = bytes_per_pixel();
    for (int y = y0; y < y1; y++) {
        uint8_t *p = pixel_at(x0, y);
        for (int x = x0; x < x1; x++, p += bpp) blend_pixel(p, alpha);
    }
}

namespace {

// Walks a text as it is drawn, calling glyph(g, width, at, n) for each character that takes
// room: glyph index, its advance, and the n bytes at `at` that encode it. The callback returns
// false to stop. Returns true when the whole text was walked.
template <typename Glyph>
bool walk_text(const char *text, Glyph glyph) {
    const GlyphFont *font = font_get();
    const char *p = text;
    const char *end = text + strlen(text);
    while (p < end) {
        if ((unsigned char)*p < 0x20) {  // control characters take no room
            p++;
            continue;
        }
        // One decode serves both the lookup and the advance.
        uint32_t cp;
        int n = utf8_decode(&cp, p, (size_t)(end - p));
        if (n == 0) return false;  // the text ends inside a sequence
        if (n < 0) {
            // Malformed: drop the lead byte only, so a character right after it still shows.
            p++;
            continue;
        }
        int g = font_glyph_of(cp);
        int w = font ? (int)font->widths[g] : (int)FONT_NARROW_WIDTH;
        if (!glyph(g, w, p, n)) return false;
        p += n;
    }
    return true;
}

}  // namespace

int fb_draw_text(int x, int y, const char *text) {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    if (!text) return x;
    const GlyphFont *font = font_get();
    const int top = y - FONT_ASCENT;
    walk_text(text, [&](int g, int w, const char *, int) {
        if (font && s_gr.memory.data) draw_glyph(x, top, font, g);
        x += w;
        return true;
    });
    return x;
}

size_t fb_text_fit(const char *text, int room) {
    if (!text) return 0;
    size_t fit = 0;
    int x = 0;
    bool whole = walk_text(text, [&](int, int w, const char *at, int n) {
        if (x + w > room) return false;
        x += w;
        fit = (size_t)(at + n - text);
        return true;
    });
    return whole ? strlen(text) : fit;
}

void fb_flip() {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    if (!s_gr.memory.data) return;
    s_gr.active = 1 - s_gr.active;
    frame_copy(s_gr.halves[s_gr.active].data, s_gr.memory.data, s_gr.frame_bytes);
    pan_locked((unsigned)s_gr.active);
}

void fb_set_active_buffer(unsigned int half) {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    pan_locked(half);
}

const DrawSurface *fb_back_buffer() {
    return s_gr.memory.data ? &s_gr.memory : nullptr;
}
int fb_active_half() {
    std::lock_guard<std::mutex> guard(s_draw_lock);
    return s_gr.active;
}
