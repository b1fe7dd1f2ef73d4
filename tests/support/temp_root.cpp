#include "tests/support/temp_root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/core/sim_files.h"
#include "sim/sim.h"

TempRoot::TempRoot(const std::string &scenario) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/handset-root-XXXXXX";
    char *made = mkdtemp(&pattern[0]);
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = made;
    std::string file = scenario.find('/') == std::string::npos ? sim_scenario_path(scenario)
                                                                : scenario;
    std::string error;
    if (sim_init_root(path_, file, &error) != 0) ADD_FAILURE() << "sim_init_root: " << error;
    setenv("HANDSET_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    unsetenv("HANDSET_ROOT");
    if (path_.empty() || getenv("KEEP_TEST_ROOTS")) return;
    // Removed in-process: a fork from a many-threaded test program can hang under an emulator.
    if (sim_remove_tree(path_) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempRoot::read(const std::string &handset_path) const {
    std::ifstream in(host(handset_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempRoot::write(const std::string &handset_path, const std::string &text) const {
    std::ofstream out(host(handset_path), std::ios::binary | std::ios::trunc);
    out << text;
}

bool TempRoot::wait_for_log(const std::string &text, int timeout_ms) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, timeout_ms);
}
