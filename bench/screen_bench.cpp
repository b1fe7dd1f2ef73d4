// Screen drawing beside its anchors, in one process run: presenting a frame (against a plain
// memcpy into a mapped file of the same size), rectangle fills (against pixman's solid fill)
// and text (against pixman compositing a solid colour through the same A8 glyph masks), plus
// the growth of fill and a full screen of text with the screen size.
//
// Every comparison registers "<name>/ours" and "<name>/anchor"; bench/run pairs them. Our side
// draws into the real back buffer of fb_init on a throw-away root; pixman draws into that same
// memory, so both meet the same caches.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pixman.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_root.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/font.h"

namespace {

struct Screen {
    int width, height, bpp;
};

std::string screen_name(const Screen &s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.bpp);
}

// One root per screen, kept for the whole run; fb_init runs again whenever a benchmark needs
// another screen than the last one.
std::map<std::string, std::unique_ptr<BenchRoot>> s_roots;
std::string s_current;

bool use_screen(benchmark::State &state, const Screen &s) {
    std::string key = screen_name(s);
    if (key == s_current) return true;
    auto &root = s_roots[key];
    if (!root) root.reset(BenchRoot::framebuffer(s.width, s.height, s.bpp));
    root->enter();
    if (fb_init() != 0 || !font_get()) {
        state.SkipWithError("fb_init failed");
        s_current.clear();
        return false;
    }
    s_current = key;
    fb_set_color(0, 0, 0, 255);
    fb_fill_rect(0, 0, s.width, s.height);
    return true;
}

size_t frame_bytes(const Screen &s) {
    return (size_t)s.width * s.height * (s.bpp / 8);
}

// --- flip ---------------------------------------------------------------------------------

void flip_ours(benchmark::State &state, Screen s) {
    if (!use_screen(state, s)) return;
    for (auto _ : state) fb_flip();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame_bytes(s));
}

// The physical limit: the same bytes copied from ordinary memory into alternate halves of a
// shared mapping of a file as large as the framebuffer.
void flip_anchor(benchmark::State &state, Screen s) {
    if (!use_screen(state, s)) return;
    const size_t bytes = frame_bytes(s);
    std::string file = s_roots[screen_name(s)]->path() + "/anchor_fb";
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, (off_t)bytes * 2) != 0) {
        state.SkipWithError("anchor file");
        return;
    }
    void *map = mmap(nullptr, bytes * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        state.SkipWithError("anchor mmap");
        return;
    }
    std::vector<uint8_t> back(bytes, 0x5A);
    int half = 0;
    for (auto _ : state) {
        half = 1 - half;
        memcpy(static_cast<uint8_t *>(map) + half * bytes, back.data(), bytes);
        benchmark::ClobberMemory();
    }
    munmap(map, bytes * 2);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

// One pan of the display on its own, as every flip ends: in a host build an emulated request
// that stores into the mapped yoffset file. Reported beside the flips, not compared.
void pan_ours(benchmark::State &state, Screen s) {
    if (!use_screen(state, s)) return;
    unsigned half = 0;
    for (auto _ : state) fb_set_active_buffer(half ^= 1);
}

// --- fills --------------------------------------------------------------------------------

// An opaque colour whose bytes differ, so no byte-wise shortcut applies to either side.
const uint8_t kFill[4] = {0x33, 0x66, 0x99, 0xFF};

struct Rect {
    int x0, y0, x1, y1;
};

void fill_ours(benchmark::State &state, Screen s, Rect r) {
    if (!use_screen(state, s)) return;
    fb_set_color(kFill[0], kFill[1], kFill[2], kFill[3]);
    for (auto _ : state) {
        fb_fill_rect(r.x0, r.y0, r.x1, r.y1);
        benchmark::ClobberMemory();
    }
}

pixman_format_code_t pixman_format(const Screen &s) {
    // Bytes red, green, blue, alpha in memory order are a8b8g8r8 on a little-endian machine.
    return s.bpp == 16 ? PIXMAN_r5g6b5 : PIXMAN_a8b8g8r8;
}

// pixman over the very back buffer ours draws into.
pixman_image_t *pixman_back_buffer(const Screen &s) {
    const DrawSurface *back = fb_back_buffer();
    return pixman_image_create_bits(pixman_format(s), s.width, s.height,
                                    static_cast<uint32_t *>(back->data), s.width * (s.bpp / 8));
}

pixman_color_t pixman_colour(const uint8_t c[4]) {
    return pixman_color_t{(uint16_t)(c[0] * 257), (uint16_t)(c[1] * 257), (uint16_t)(c[2] * 257),
                          (uint16_t)(c[3] * 257)};
}

void fill_anchor(benchmark::State &state, Screen s, Rect r) {
    if (!use_screen(state, s)) return;
    pixman_image_t *dst = pixman_back_buffer(s);
    pixman_color_t colour = pixman_colour(kFill);
    pixman_rectangle16_t rect = {(int16_t)r.x0, (int16_t)r.y0, (uint16_t)(r.x1 - r.x0),
                                 (uint16_t)(r.y1 - r.y0)};
    for (auto _ : state) {
        pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst, &colour, 1, &rect);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
}

// --- text ---------------------------------------------------------------------------------

const uint8_t kInk[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const int kBaseline = 400;

// A glyph's bitmap as a pixman A8 mask (pixman wants rows of whole 32-bit words).
struct GlyphMask {
    pixman_image_t *image = nullptr;
    std::vector<uint32_t> bits;
    int width = 0, height = 0;
};

GlyphMask *glyph_mask(int g) {
    static std::map<int, std::unique_ptr<GlyphMask>> masks;
    auto &m = masks[g];
    if (m) return m.get();
    const GlyphFont *font = font_get();
    m.reset(new GlyphMask);
    m->width = font->widths[g];
    m->height = font->heights[g];
    int stride = (m->width + 3) & ~3;
    m->bits.assign((size_t)stride * m->height / 4, 0);
    uint8_t *rows = reinterpret_cast<uint8_t *>(m->bits.data());
    for (int y = 0; y < m->height; y++)
        memcpy(rows + y * stride, font_glyph_bitmap(g) + y * m->width, (size_t)m->width);
    m->image = pixman_image_create_bits(PIXMAN_a8, m->width, m->height, m->bits.data(), stride);
    return m.get();
}

// The glyphs of a text, in order (the anchor does not look anything up while it is timed).
std::vector<GlyphMask *> text_masks(const char *text) {
    std::vector<GlyphMask *> out;
    for (const char *p = text; *p;) {
        uint32_t cp;
        int n = utf8_decode(&cp, p, strlen(p));
        if (n <= 0) break;
        out.push_back(glyph_mask(font_find_glyph(p)));
        p += n;
    }
    return out;
}

const Screen kDefault = {480, 854, 32};

void text_ours(benchmark::State &state, const char *text) {
    if (!use_screen(state, kDefault)) return;
    fb_set_color(kInk[0], kInk[1], kInk[2], kInk[3]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fb_draw_text(4, kBaseline, text));
        benchmark::ClobberMemory();
    }
}

void text_anchor(benchmark::State &state, const char *text) {
    if (!use_screen(state, kDefault)) return;
    std::vector<GlyphMask *> masks = text_masks(text);
    pixman_image_t *dst = pixman_back_buffer(kDefault);
    pixman_color_t colour = pixman_colour(kInk);
    pixman_image_t *src = pixman_image_create_solid_fill(&colour);
    const int top = kBaseline - FONT_ASCENT;
    for (auto _ : state) {
        int x = 4;
        for (GlyphMask *m : masks) {
            pixman_image_composite32(PIXMAN_OP_OVER, src, m->image, dst, 0, 0, 0, 0, x, top,
                                     m->width, m->height);
            x += m->width;
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

// --- growth: the same work on ever larger screens, per pixel ------------------------------

// Mixed text that wraps from row to row until the screen is full.
const char kScreenText[] =
    "Factory test 工厂测试: key 按键, touch 触摸屏, backlight 背光, vibrator 振动, "
    "receiver 听筒, headset 耳机, FM 收音机, charger 充电, SD 存储卡, Bluetooth 蓝牙, "
    "Wi-Fi 无线网络, camera 摄像头, sensor 重力感应. ";

// The rows of a full screen: each row takes the glyphs that fit, the next row goes on where it
// stopped, and the text starts over when it runs out.
std::vector<std::string> screen_rows(const Screen &s) {
    std::vector<std::string> rows;
    const GlyphFont *font = font_get();
    const char *p = kScreenText;
    for (int r = 0; r < s.height / (int)FONT_GLYPH_HEIGHT; r++) {
        std::string row;
        int x = 0;
        for (;;) {
            if (!*p) p = kScreenText;
            uint32_t cp;
            int n = utf8_decode(&cp, p, strlen(p));
            int w = font->widths[font_find_glyph(p)];
            if (x + w > s.width) break;
            row.append(p, (size_t)n);
            x += w;
            p += n;
        }
        rows.push_back(row);
    }
    return rows;
}

void screen_text(benchmark::State &state, Screen s) {
    if (!use_screen(state, s)) return;
    std::vector<std::string> rows = screen_rows(s);
    fb_set_color(kInk[0], kInk[1], kInk[2], kInk[3]);
    for (auto _ : state) {
        for (size_t r = 0; r < rows.size(); r++)
            fb_draw_text(0, (int)r * FONT_GLYPH_HEIGHT + FONT_ASCENT, rows[r].c_str());
        benchmark::ClobberMemory();
    }
}

void register_all() {
    auto both = [](const std::string &name, auto ours, auto anchor, auto... args) {
        benchmark::RegisterBenchmark((name + "/ours").c_str(), ours, args...);
        benchmark::RegisterBenchmark((name + "/anchor").c_str(), anchor, args...);
    };
    // The 32-bit sizes are also how a flip grows with the screen: against memcpy at each size.
    for (Screen s : {Screen{480, 854, 32}, Screen{720, 1280, 32}, Screen{1080, 1920, 32},
                     Screen{480, 854, 16}})
        both("flip_" + screen_name(s), flip_ours, flip_anchor, s);
    benchmark::RegisterBenchmark("pan/ours", pan_ours, kDefault);
    both("fill_band", fill_ours, fill_anchor, kDefault, Rect{0, 420, 480, 490});
    both("fill_screen", fill_ours, fill_anchor, kDefault, Rect{0, 0, 480, 854});
    both("glyph_ascii", text_ours, text_anchor, "A");
    both("glyph_cjk", text_ours, text_anchor, "\xE4\xB8\xAD");  // 中
    both("line_ascii26", text_ours, text_anchor, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    both("line_cjk16", text_ours, text_anchor, "工厂测试菜单按键触摸屏背光振动听");

    // Growth lines: "growth_<what>/<width>x<height>", reported per pixel by bench/run (a flip's
    // growth is its comparison with memcpy at each size, above).
    for (Screen s : {Screen{480, 854, 32}, Screen{720, 1280, 32}, Screen{1080, 1920, 32}}) {
        std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        benchmark::RegisterBenchmark(("growth_fill/" + size).c_str(), fill_ours, s,
                                     Rect{0, 0, s.width, s.height});
        benchmark::RegisterBenchmark(("growth_text/" + size).c_str(), screen_text, s);
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_roots.clear();
    return 0;
}
