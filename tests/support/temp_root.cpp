/*
 * Gives a test its own handset root: a new temporary folder, either only marked or filled from a
 * scenario, and published to the code under test through HANDSET_ROOT. The helpers take handset
 * paths and work on the files below that folder. The variable belongs to the whole process and is
 * unset, not restored, at the end, so roots should not overlap in one program.
 */
#include "tests/support/temp_root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "platform/paths.h"
#include "sim/core/sim_files.h"
#include "sim/sim.h"

TempRoot::TempRoot(const std::string &scenario) : TempRoot(Options{scenario, false}) {}

TempRoot::TempRoot(const Options &options) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/handset-root-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    char *made = mkdtemp(&pattern[0]);
    if (!made) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = made;
    if (options.bare) {
        // The stand-in tools and the platform layer work only in a marked root.
        if (handset_mark_root(path_.c_str()) != 0) ADD_FAILURE() << "cannot mark " << path_;
    } else {
        const std::string &scenario = options.scenario;
        // A scenario without a slash is a name to look up; one with a slash is used as a file
        // path.
        std::string file =
            scenario.find('/') == std::string::npos ? sim_scenario_path(scenario) : scenario;
        std::string error;
        if (sim_init_root(path_, file, &error) != 0) ADD_FAILURE() << "sim_init_root: " << error;
    }
    setenv("HANDSET_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    unsetenv("HANDSET_ROOT");
    if (path_.empty()) return;
    if (getenv("KEEP_TEST_ROOTS")) {
        fprintf(stderr, "kept root %s\n", path_.c_str());
        return;
    }
    // Removed in-process: a fork from a many-threaded test program can hang under an emulator.
    if (sim_remove_tree(path_) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

// Makes one level at a time, "/data/misc" as "/data" and then "/data/misc". The result of mkdir is
// ignored, so levels that exist already do no harm.
void TempRoot::mkdirs(const std::string &handset_dir) const {
    std::string p = path_;
    std::stringstream parts(handset_dir);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty()) continue;
        p += "/" + part;
        mkdir(p.c_str(), 0755);
    }
}

std::string TempRoot::read(const std::string &handset_path) const {
    std::ifstream in(host(handset_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempRoot::write(const std::string &handset_path, const std::string &text) const {
    size_t slash = handset_path.rfind('/');
    // A file directly under the root, such as "/x", has its slash at 0 and needs no folder.
    if (slash != std::string::npos && slash > 0) mkdirs(handset_path.substr(0, slash));
    std::ofstream out(host(handset_path), std::ios::binary | std::ios::trunc);
    out << text;
}

bool TempRoot::wait_for_log(const std::string &text, int timeout_ms) const {
    return wait_until([&] { return log().find(text) != std::string::npos; }, timeout_ms);
}
