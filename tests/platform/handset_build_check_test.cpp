// scripts/check-handset-build, which the real-kernel stage runs on its handset build, finds the
// host emulation in a program: in this host build's own programs, which hold all of it, and in
// a file that holds one of its markers alone; a file without any passes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/child_process.h"

namespace {

ShellRun check(const std::string &args) {
    return run_shell(std::string("'") + TESTS_SOURCE_DIR + "/../scripts/check-handset-build' " +
                     args);
}

}  // namespace

TEST(HandsetBuildCheck, TheHostBuildsProgramsHoldTheEmulation) {
    std::string build = FACTORYMENU_BIN;
    build.resize(build.rfind("/factorymenu/"));
    ShellRun run = check("'" + build + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("factorymenu holds the simulator folder of a handset root"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("testagent holds"), std::string::npos) << run.output;
}

TEST(HandsetBuildCheck, EachMarkerAloneFailsAndAPlainFilePasses) {
    char dir[] = "/tmp/handset-check-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct {
        const char *text;
        int status;
    } cases[] = {
        {"/system/bin/sh\n/dev/graphics/fb0\nTEST_SIMCARD\n", 0},
        {"/sim/dev/graphics/fb0\n", 1},
        {"/sim\n", 1},
        {"make one with `handset-sim init ROOT`\n", 1},
        {"power off (recorded in the simulated handset)\n", 1},
        {"/src/platform/emulation/device.cpp\n", 1},
        {"_Z18dev_register_ioctlRK17DevIoctlEmulation\n", 1},
        {"/open_fails\n", 1},
        {"simfb\n", 1},
        {"RIFF....WAVEfmt \n", 1},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string file = std::string(dir) + "/program" + std::to_string(i++);
        std::ofstream(file) << c.text;
        ShellRun run = check("/nowhere '" + file + "'");
        EXPECT_EQ(run.status, c.status) << c.text << run.output;
    }
    EXPECT_EQ(check("/nowhere /nowhere/factorymenu").status, 2) << "a missing program";
    EXPECT_EQ(system((std::string("rm -rf '") + dir + "'").c_str()), 0);
}
