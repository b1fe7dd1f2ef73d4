// The screen benchmark's flip and fills on the handset build, against the same anchors as on
// the host (bench/screen_bench.cpp), run in the real-kernel virtual machine on its own
// framebuffer: the frame copied into the display's other half and panned to, against memcpy
// of the same bytes into a shared mapping of a file; rectangle fills against pixman's.
//
//   screen_vm_bench [ROUNDS]
//
// Prints one JSON object: {"flip_480x854x32": {"ours": NS, "anchor": NS}, ...}, each the
// median over ROUNDS (default 9) of the time one operation took in a round, the two sides of a
// comparison taking turns. The machine is emulated, so the figures are information only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <pixman.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "factorymenu/ui/fb.h"

namespace {

constexpr double kRoundSeconds = 0.1;  // each side's share of a round

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Nanoseconds per call of `op`, run for about kRoundSeconds.
double time_per_call(const std::function<void()> &op) {
    op();  // in place: caches, and pages the first call touches
    long calls = 0;
    const double start = now_seconds();
    double took;
    do {
        op();
        calls++;
        took = now_seconds() - start;
    } while (took < kRoundSeconds);
    return took * 1e9 / (double)calls;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Comparison {
    std::string name;
    std::function<void()> ours, anchor;
};

// The colour and the rectangles of the host's fill benchmarks.
const uint8_t kFill[4] = {0x33, 0x66, 0x99, 0xFF};

// pixman over the very back buffer ours draws into (the order of a pixel's channels does not
// change what a fill costs).
pixman_image_t *pixman_back_buffer(int bpp) {
    const DrawSurface *back = fb_back_buffer();
    return pixman_image_create_bits(bpp == 16 ? PIXMAN_r5g6b5 : PIXMAN_a8b8g8r8, (int)back->width,
                                    (int)back->height, static_cast<uint32_t *>(back->data),
                                    back->stride * (bpp / 8));
}

Comparison fill(const char *name, pixman_image_t *dst, int x0, int y0, int x1, int y1) {
    const pixman_color_t colour = {(uint16_t)(kFill[0] * 257), (uint16_t)(kFill[1] * 257),
                                   (uint16_t)(kFill[2] * 257), (uint16_t)(kFill[3] * 257)};
    const pixman_rectangle16_t rect = {(int16_t)x0, (int16_t)y0, (uint16_t)(x1 - x0),
                                       (uint16_t)(y1 - y0)};
    return {name, [=] { fb_fill_rect(x0, y0, x1, y1); },
            [=] {
                pixman_color_t c = colour;
                pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst, &c, 1, &rect);
            }};
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    if (rounds <= 0) {
        fprintf(stderr, "usage: screen_vm_bench [ROUNDS]\n");
        return 2;
    }
    if (fb_init() != 0) {
        fprintf(stderr, "screen_vm_bench: no framebuffer to draw on\n");
        return 1;
    }
    const int width = fb_width(), height = fb_height();
    const DrawSurface *back = fb_back_buffer();
    const int bpp = back->format == DRAW_FORMAT_RGB_565 ? 16 : 32;
    const size_t bytes = (size_t)width * height * (bpp / 8);

    // The flip's anchor: a file as large as both halves, in memory as the framebuffer is.
    const char *file = "/tmp/screen_vm_bench.fb";
    int fd = open(file, O_RDWR | O_CREAT | O_TRUNC, 0600);
    void *map = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, (off_t)(2 * bytes)) == 0)
        map = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) close(fd);
    unlink(file);
    if (map == MAP_FAILED) {
        perror("screen_vm_bench: the anchor's mapping");
        return 1;
    }
    std::vector<uint8_t> source(bytes, 0x5A);
    int half = 0;

    fb_set_color(kFill[0], kFill[1], kFill[2], kFill[3]);
    pixman_image_t *dst = pixman_back_buffer(bpp);
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bpp);
    const std::vector<Comparison> comparisons = {
        {"flip_" + screen, [] { fb_flip(); },
         [&] {
             half = 1 - half;
             memcpy(static_cast<uint8_t *>(map) + half * bytes, source.data(), bytes);
         }},
        fill("fill_band", dst, 0, 420, width, 490),
        fill("fill_screen", dst, 0, 0, width, height),
    };

    printf("{");
    for (size_t i = 0; i < comparisons.size(); i++) {
        std::vector<double> ours, anchor;
        for (int r = 0; r < rounds; r++) {
            ours.push_back(time_per_call(comparisons[i].ours));
            anchor.push_back(time_per_call(comparisons[i].anchor));
        }
        printf("%s\"%s\": {\"ours\": %.1f, \"anchor\": %.1f}", i ? ", " : "",
               comparisons[i].name.c_str(), median(ours), median(anchor));
    }
    printf("}\n");
    pixman_image_unref(dst);
    munmap(map, 2 * bytes);
    return 0;
}
