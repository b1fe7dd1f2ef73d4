// The glyph font's expansion beside its anchor, in one process run: decoding the run-length
// pixel stream into fresh memory, as fb_init does once per program start, against a memset of
// the same 7,616,525 bytes of fresh memory. Fresh means never touched: both sides pay for the
// pages they fault in, and neither for mapping or unmapping them.
#include <benchmark/benchmark.h>
#include <cstring>

#include "bench/support/bench_root.h"
#include "factorymenu/ui/font.h"

namespace {

const size_t kBytes = FONT_PIXEL_COUNT + FONT_EXPAND_SLACK;

void expand_ours(benchmark::State &state) {
    size_t len;
    const unsigned char *stream = font_pixel_stream(&len);
    for (auto _ : state) {
        state.PauseTiming();
        void *pixels = fresh_memory(kBytes);
        state.ResumeTiming();
        if (font_expand(stream, len, static_cast<uint8_t *>(pixels)) != 0)
            state.SkipWithError("the font data is damaged");
        benchmark::ClobberMemory();
        state.PauseTiming();
        release_memory(pixels, kBytes);
        state.ResumeTiming();
    }
}

void expand_anchor(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        void *pixels = fresh_memory(kBytes);
        state.ResumeTiming();
        memset(pixels, 0, FONT_PIXEL_COUNT);
        benchmark::ClobberMemory();
        state.PauseTiming();
        release_memory(pixels, kBytes);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(expand_ours)->Name("font_expand/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(expand_anchor)->Name("font_expand/anchor")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
