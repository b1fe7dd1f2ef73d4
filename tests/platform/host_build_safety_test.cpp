// A host build cannot power the machine off, load or remove kernel modules or mount anything,
// whoever runs it: none of its programs, stand-in tools or simulated modules even imports the
// system calls that would. (Signals are imported, and kept inside the root by proc_kill.)
#include <gtest/gtest.h>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#ifndef HANDSET_TARGET

namespace {

std::vector<std::string> build_outputs() {
    std::vector<std::string> files = {FACTORYMENU_BIN, TESTAGENT_BIN, HANDSET_SIM_BIN};
    if (*STATION_BIN) files.push_back(STATION_BIN);
    std::string sim_dir = std::string(HANDSET_SIM_BIN);
    sim_dir.resize(sim_dir.rfind('/'));
    for (const char *sub : {"/bin", "/lib/hw", "/lib/camera"}) {
        std::string dir = sim_dir + sub;
        DIR *d = opendir(dir.c_str());
        if (!d) continue;
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

std::string undefined_symbols(const std::string &file) {
    std::string out;
    FILE *p = popen(("nm -D --undefined-only '" + file + "' 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

}  // namespace

TEST(HostBuildSafety, NoProgramImportsPowerModuleOrMountCalls) {
    const char *forbidden[] = {"reboot", "init_module", "finit_module", "delete_module",
                               "mount",  "umount",      "umount2"};
    auto files = build_outputs();
    ASSERT_GE(files.size(), 4u);
    for (const auto &file : files) {
        std::string symbols = undefined_symbols(file);
        for (const char *name : forbidden) {
            std::string needle = std::string(" ") + name + "@";
            EXPECT_EQ(symbols.find(needle), std::string::npos) << file << " imports " << name;
        }
        // syscall() could reach any of them by number.
        EXPECT_EQ(symbols.find(" syscall@"), std::string::npos) << file << " imports syscall";
    }
}

#endif
