// One handset root per fuzzing process: libFuzzer runs millions of inputs in one process, and
// building a root takes longer than thousands of them, so it is built once and shared.
#include "fuzz/support/fuzz_root.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "platform/device.h"
#include "sim/sim.h"

namespace {

std::string s_root;

void remove_root() {
    if (s_root.empty() || getenv("KEEP_FUZZ_ROOT")) return;
    // Threads of the code under test may still write into the root while the process ends.
    std::string cmd = "rm -rf '" + s_root + "' 2>/dev/null";
    for (int attempt = 0; attempt < 5; attempt++) {
        if (system(cmd.c_str()) == 0) return;
        usleep(100 * 1000);
    }
    fprintf(stderr, "fuzz: could not remove %s\n", s_root.c_str());
}

}  // namespace

const std::string &fuzz_root(const char *scenario) {
    if (!s_root.empty()) return s_root;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-root-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        perror("fuzz: mkdtemp");
        exit(1);
    }
    std::string error;
    if (sim_init_root(pattern, sim_scenario_path(scenario), &error) != 0) {
        fprintf(stderr, "fuzz: cannot build a handset root: %s\n", error.c_str());
        exit(1);
    }
    s_root = pattern;
    setenv("HANDSET_ROOT", s_root.c_str(), 1);
    // Millions of inputs would write gigabytes of log lines: they go nowhere unless asked for.
    if (!getenv("FUZZ_KEEP_LOG")) {
        std::string log = s_root + "/sim/log/main.log";
        unlink(log.c_str());
        if (symlink("/dev/null", log.c_str()) != 0) perror("fuzz: log");
    }
    atexit(remove_root);
    return s_root;
}

int fuzz_open_touch_panel() {
    int fd = dev_open("/dev/input/event1", O_RDWR);
    if (fd < 0) {
        perror("fuzz: touch panel");
        exit(1);
    }
    return fd;
}

std::string fuzz_host(const std::string &handset_path) {
    return fuzz_root() + handset_path;
}

bool fuzz_write_file(const std::string &handset_path, const void *data, size_t size) {
    std::ofstream out(fuzz_host(handset_path), std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), (std::streamsize)size);
    return (bool)out;
}
