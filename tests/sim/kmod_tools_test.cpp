// The stand-in insmod, rmmod and lsmod, run through the platform's shell as the programs run
// them: they record modules in the root and give the kernel's answers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shell.h"
#include "sim/core/sim_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_root.h"

namespace {

// The module tools are run as shell commands and judged by exit status, output and the files they
// leave: a loaded module is a file under /sim/modules that holds its parameters. The first test
// takes one module through insert, list and remove, each step relying on the state the last one
// left; the second runs insmod with no root set.
TEST(SimKmodTools, InsertListAndRemoveModules) {
    TempRoot root;
    nlohmann::json none;
    SimContext ctx{root.path(), none};
    std::string error, out;
    ASSERT_EQ(sim_write_kernel_module(ctx, "/system/lib/modules/wlan_sim.ko", "wlan_sim", &error),
              0)
        << error;

    EXPECT_EQ(run_command("insmod /system/lib/modules/wlan_sim.ko country=DE"), 0);
    EXPECT_EQ(root.read("/sim/modules/wlan_sim"), "country=DE\n");
    // The module is still loaded from the line above, so a second insert must fail and leave it in
    // place for lsmod.
    EXPECT_EQ(run_command("insmod /system/lib/modules/wlan_sim.ko", &out), 1);
    EXPECT_NE(out.find("File exists"), std::string::npos) << out;

    EXPECT_EQ(run_command("lsmod", &out), 0);
    EXPECT_NE(out.find("wlan_sim"), std::string::npos) << out;

    // rmmod takes the name with or without .ko; the record is kept under the bare name.
    EXPECT_EQ(run_command("rmmod wlan_sim.ko"), 0);
    EXPECT_EQ(access(root.host("/sim/modules/wlan_sim").c_str(), F_OK), -1);
    EXPECT_EQ(run_command("rmmod wlan_sim", &out), 1);
    EXPECT_NE(out.find("No such file"), std::string::npos) << out;

    EXPECT_EQ(run_command("insmod /system/lib/modules/missing.ko", &out), 1);
    EXPECT_NE(out.find("can't read"), std::string::npos) << out;
    EXPECT_EQ(run_command("insmod", &out), 1);
    EXPECT_EQ(run_command("insmod --help", &out), 0);
    EXPECT_NE(out.find("usage: insmod"), std::string::npos) << out;
}

TEST(SimKmodTools, RefuseToRunOutsideARoot) {
    TempRoot root;
    std::string tool = root.host("/system/bin/insmod");
    // env -u drops HANDSET_ROOT for the tool alone; this process keeps its own.
    std::string cmd = "env -u HANDSET_ROOT " + tool + " /x.ko 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    // One byte less than the zeroed buffer, so buf stays terminated when the failure message
    // prints it.
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    int status = pclose(p);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(std::string(buf, n).find("handset-sim init"), std::string::npos) << buf;
}

}  // namespace
