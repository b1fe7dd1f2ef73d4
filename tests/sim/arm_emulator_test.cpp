// Programs of a cross build started through its emulator: which programs get the emulator's
// words, and the root's stand-in tools, which become small scripts that run the tool through
// it (plain links otherwise). A host build stands "env" in for the emulator, which runs the
// program as it is; the ARM build keeps the qemu-arm that CTest names.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/shell.h"
#include "sim/core/emulator.h"
#include "tests/support/temp_root.h"

namespace {

class ArmEmulator : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *set = getenv("HANDSET_EMULATOR");
        saved_ = set ? set : "";
        emulator_ = set && *set ? set : "env";
    }
    void TearDown() override {
        if (saved_.empty())
            unsetenv("HANDSET_EMULATOR");
        else
            setenv("HANDSET_EMULATOR", saved_.c_str(), 1);
    }
    void use_emulator(bool on) {
        if (on)
            setenv("HANDSET_EMULATOR", emulator_.c_str(), 1);
        else
            unsetenv("HANDSET_EMULATOR");
    }
    // The file type of the root's lsmod (0 when missing).
    static mode_t tool_type(const TempRoot &root) {
        struct stat st;
        return lstat(root.host("/system/bin/lsmod").c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    }
    std::string saved_, emulator_;
};

TEST_F(ArmEmulator, OnlyProgramsOfThisBuildGetTheEmulator) {
    use_emulator(false);
    EXPECT_TRUE(sim_emulator_for(HANDSET_SIM_BIN).empty());

    setenv("HANDSET_EMULATOR", " runner  --quiet ", 1);
    EXPECT_EQ(sim_emulator_for(HANDSET_SIM_BIN), (std::vector<std::string>{"runner", "--quiet"}));
    EXPECT_EQ(sim_emulator_for(TESTAGENT_BIN).size(), 2u);
    // Not programs of this build: a script, a missing file, a name not on PATH.
    std::string script = std::string(TESTS_SOURCE_DIR) + "/../scripts/test-all";
    EXPECT_TRUE(sim_emulator_for(script).empty());
    EXPECT_TRUE(sim_emulator_for("/nonexistent/program").empty());
    EXPECT_TRUE(sim_emulator_for("no-such-program-on-path").empty());
#if defined(__arm__)
    // Under emulation the machine's own tools run natively.
    EXPECT_TRUE(sim_emulator_for("/bin/sh").empty());
    EXPECT_TRUE(sim_emulator_for("sh").empty());
#endif
}

TEST_F(ArmEmulator, RootToolsRunThroughTheEmulatorFromTheShell) {
    use_emulator(true);
    TempRoot root;
    EXPECT_EQ(tool_type(root), (mode_t)S_IFREG);
    EXPECT_NE(
        root.read("/system/bin/lsmod").find("exec '" + emulator_.substr(0, emulator_.find(' '))),
        std::string::npos)
        << root.read("/system/bin/lsmod");
    EXPECT_EQ(shell_system("insmod /system/lib/modules/autotst.ko"), 0);
    std::string out;
    EXPECT_EQ(shell_capture("lsmod", out, 4096), 0);
    EXPECT_NE(out.find("autotst"), std::string::npos) << out;
}

TEST_F(ArmEmulator, WithoutAnEmulatorRootToolsAreLinks) {
    use_emulator(false);
    TempRoot root;
    EXPECT_EQ(tool_type(root), (mode_t)S_IFLNK);
}

}  // namespace
