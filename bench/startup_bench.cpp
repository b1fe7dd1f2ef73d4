// factorymenu's start-up beside its anchor, in one process run: from process start to the
// first presented frame that shows the root menu, on a served simulated 480 x 854 handset
// whose database already exists (every start after the first), against starting a C program
// that opens the framebuffer file, maps it and exits.
//
// Beside them, two parts of factorymenu's start, to say what bounds it: the program's start as
// far as its main (factorymenu given no root, which stops at its first check) and the stored
// verdicts' load as the start-up does it (test_init, in this process).
//
// The display's shown half (the one the yoffset sidecar selects) is looked at every 200 µs; the
// root menu is recognised by comparing it with the frame a first, untimed start settled on.
// The framebuffer is cleared before every start, so no frame of an earlier start can be
// mistaken for the new one.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_root.h"
#include "factorymenu/core/tables.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTimeoutMs = 10000;

struct Handset {
    std::unique_ptr<BenchRoot> root;
    SimServer *server = nullptr;
    uint8_t *fb = nullptr;  // the framebuffer file, mapped
    size_t fb_len = 0;
    size_t frame = 0;  // bytes of one half
    std::vector<uint8_t> root_menu;
    std::string log, error;
};

Handset *s_handset;

long read_number(const std::string &file) {
    FILE *f = fopen(file.c_str(), "r");
    long v = -1;
    if (f) {
        if (fscanf(f, "%ld", &v) != 1) v = -1;
        fclose(f);
    }
    return v;
}

std::string sidecar(const Handset *h, const char *name) {
    return h->root->host(std::string("/sim/dev/graphics/fb0/") + name);
}

// The half the display shows, or nullptr.
const uint8_t *shown(const Handset *h) {
    long y = read_number(sidecar(h, "yoffset"));
    if (y < 0) return nullptr;
    return h->fb + (y == 0 ? 0 : h->frame);
}

void clear_screen(Handset *h) {
    memset(h->fb, 0, h->fb_len);
    h->root->write("/sim/dev/graphics/fb0/yoffset", "0\n");
}

// Keeps the frame the display settles on: the same, and not blank, for half a second.
void settle_on_menu(Handset *h, Clock::time_point end) {
    std::vector<uint8_t> last;
    int same = 0;
    while (Clock::now() < end && same < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint8_t *f = shown(h);
        if (!f) continue;
        std::vector<uint8_t> now(f, f + h->frame);
        bool blank = std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 0; });
        same = !blank && now == last ? same + 1 : 0;
        last.swap(now);
    }
    if (same >= 5) h->root_menu = last;
}

// Starts factorymenu and waits for the root menu on the display: the time it took, or a
// negative value. With `settle`, keeps the frame the display settles on as the root menu to
// look for instead.
double start_menu(Handset *h, bool settle) {
    clear_screen(h);
    const auto start = Clock::now();
    pid_t pid = spawn_program({FACTORYMENU_BIN}, {}, h->log);
    double took = -1;
    const auto end = start + std::chrono::milliseconds(kTimeoutMs);
    while (pid > 0 && Clock::now() < end) {
        if (settle) {
            settle_on_menu(h, end);
            break;
        }
        const uint8_t *f = shown(h);
        if (f && memcmp(f, h->root_menu.data(), h->frame) == 0) {
            took = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    end_program(pid);
    return settle ? 0 : took;
}

Handset *handset() {
    if (s_handset) return s_handset;
    Handset *h = s_handset = new Handset;
    h->root.reset(BenchRoot::scenario("default"));
    h->root->enter();
    h->log = h->root->path() + "/bench-programs.log";
    h->server = sim_serve_start(h->root->path(), &h->error);
    if (!h->server) return h;
    long w = read_number(sidecar(h, "xres")), hgt = read_number(sidecar(h, "yres"));
    long bpp = read_number(sidecar(h, "bits_per_pixel"));
    int fd = open(h->root->host("/dev/graphics/fb0").c_str(), O_RDWR);
    struct stat st;
    if (w <= 0 || hgt <= 0 || bpp <= 0 || fd < 0 || fstat(fd, &st) != 0) {
        h->error = "no framebuffer in the root";
        return h;
    }
    h->frame = (size_t)(w * hgt * (bpp == 16 ? 2 : 4));
    h->fb_len = (size_t)st.st_size;
    void *map = mmap(nullptr, h->fb_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED || h->fb_len < 2 * h->frame) {
        h->error = "cannot map the framebuffer";
        return h;
    }
    h->fb = static_cast<uint8_t *>(map);
    start_menu(h, true);  // the first start also creates the database
    if (h->root_menu.empty()) h->error = "factorymenu showed no root menu";
    return h;
}

void startup_ours(benchmark::State &state) {
    Handset *h = handset();
    if (!h->error.empty()) {
        state.SkipWithError(h->error.c_str());
        return;
    }
    for (auto _ : state) {
        double took = start_menu(h, false);
        if (took < 0) {
            state.SkipWithError("no root menu frame within 10 s");
            break;
        }
        state.SetIterationTime(took);
    }
}

// Times runs of a program to its exit, which must be `expected`; `failed` says otherwise.
void time_runs(benchmark::State &state, const std::vector<std::string> &argv,
               const std::vector<std::string> &env, int expected, const char *failed) {
    Handset *h = handset();
    if (!h->error.empty()) {
        state.SkipWithError(h->error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        pid_t pid = spawn_program(argv, env, h->log);
        int status = wait_program(pid);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != expected) {
            state.SkipWithError(failed);
            break;
        }
    }
}

void startup_anchor(benchmark::State &state) {
    time_runs(state, {FB_MAP_ANCHOR_BIN}, {}, 0, "the anchor program failed");
}

void startup_to_main(benchmark::State &state) {
    time_runs(state, {FACTORYMENU_BIN}, {"HANDSET_ROOT="}, 2,
              "factorymenu without a root did not stop at its check");
}

void startup_verdicts(benchmark::State &state) {
    Handset *h = handset();
    if (!h->error.empty()) {
        state.SkipWithError(h->error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        test_init();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(startup_ours)
    ->Name("startup/ours")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(startup_anchor)
    ->Name("startup/anchor")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(startup_to_main)
    ->Name("startup_part/to_main")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(startup_verdicts)
    ->Name("startup_part/verdicts")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s_handset) {
        if (s_handset->server) sim_serve_stop(s_handset->server);
        if (s_handset->fb) munmap(s_handset->fb, s_handset->fb_len);
        delete s_handset;
    }
    return 0;
}
