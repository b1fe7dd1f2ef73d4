// Start-up cost of the screen: fb_init on a 480 x 854 root, font expansion included. The font
// is expanded once per process, so one cold iteration is the number that matters (well under
// 50 ms is the goal); the flip and the glyph drawing are measured warm.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/font.h"

namespace {

// A throw-away root with a 480 x 854, 32 bpp framebuffer.
struct BenchRoot {
    std::string path;
    BenchRoot() {
        char pattern[] = "/tmp/fb-bench-XXXXXX";
        path = mkdtemp(pattern);
        std::string cmd = "mkdir -p " + path + "/dev/graphics " + path + "/sim/dev/graphics/fb0 " +
                          path + "/sim/dev/tty0 && touch " + path + "/dev/tty0 && truncate -s " +
                          std::to_string(480 * 854 * 4 * 2) + " " + path + "/dev/graphics/fb0";
        if (system(cmd.c_str()) != 0) abort();
        write("/sim/dev/graphics/fb0/xres", "480\n");
        write("/sim/dev/graphics/fb0/yres", "854\n");
        write("/sim/dev/graphics/fb0/bits_per_pixel", "32\n");
        setenv("HANDSET_ROOT", path.c_str(), 1);
    }
    ~BenchRoot() {
        std::string cmd = "rm -rf " + path;
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    void write(const std::string &p, const char *text) const {
        FILE *f = fopen((path + p).c_str(), "w");
        if (!f) abort();
        fputs(text, f);
        fclose(f);
    }
};

BenchRoot &bench_root() {
    static BenchRoot root;
    return root;
}

void BM_FbInitCold(benchmark::State &state) {
    bench_root();
    for (auto _ : state) {
        if (fb_init() != 0) state.SkipWithError("fb_init failed");
    }
}
BENCHMARK(BM_FbInitCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FbFlip(benchmark::State &state) {
    bench_root();
    if (!fb_back_buffer() && fb_init() != 0) state.SkipWithError("fb_init failed");
    for (auto _ : state) fb_flip();
}
BENCHMARK(BM_FbFlip)->Unit(benchmark::kMicrosecond);

void BM_DrawTextLine(benchmark::State &state) {
    bench_root();
    if (!fb_back_buffer() && fb_init() != 0) state.SkipWithError("fb_init failed");
    fb_set_color(255, 255, 255, 255);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            fb_draw_text(0, 100, "- \xE6\x89\x8B\xE6\x9C\xBA\xE5\x8D\x95 ABC"));
}
BENCHMARK(BM_DrawTextLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
