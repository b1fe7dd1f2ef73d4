// scripts/run-handset as a newcomer meets it, on this build (--no-build): the banner's commands
// can be pasted as printed, a second run while the default root is served gets a root of its
// own, a root served by another run is refused in one line; and the build's progress
// (scripts/ninja-progress) on a tiny build of its own.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kScripts = std::string(TESTS_SOURCE_DIR) + "/../scripts/";

// The build folder this test belongs to: handset-sim is BUILD/sim/handset-sim.
std::string this_build() {
    std::string sim = HANDSET_SIM_BIN;
    return sim.substr(0, sim.rfind("/sim/"));
}

// The script starts the build's programs itself, as a user's shell does: a cross build's
// programs, which only its emulator runs, are not for it.
bool under_emulator() {
    return getenv("HANDSET_EMULATOR") != nullptr;
}
const char kUnderEmulator[] =
    "run-handset starts the build's programs directly, not under an "
    "emulator";

ChildProcess run_handset(const std::vector<std::string> &args,
                         const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv = {kScripts + "run-handset", "--no-build", "--build",
                                     this_build()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv, env);
}

bool up(ChildProcess &run) {
    return wait_until([&] { return run.output().find("Ctrl-C stops") != std::string::npos; },
                      10000);
}

TEST(RunHandsetScript, BannerCommandsCanBePastedAsPrinted) {
    if (under_emulator()) GTEST_SKIP() << kUnderEmulator;
    TempRoot root;
    ChildProcess run = run_handset({root.path(), "--no-web"});
    ASSERT_TRUE(up(run)) << run.output() << run.errors();
    const std::string out = run.output();
    const std::string key = this_build() + "/sim/handset-sim key " + root.path() + " ";
    ASSERT_NE(out.find("  press a key:   " + key), std::string::npos) << out;
    // The command as printed works from any folder.
    ShellRun pasted = run_shell("cd / && " + key + "volumedown");
    EXPECT_EQ(pasted.status, 0) << pasted.output;
    EXPECT_NE(out.find(this_build() + "/sim/handset-sim screenshot " + root.path()),
              std::string::npos)
        << out;
    EXPECT_EQ(run.stop(), 0) << run.errors();
}

TEST(RunHandsetScript, ABusyRootIsNotAFailure) {
    if (under_emulator()) GTEST_SKIP() << kUnderEmulator;
    // The default root is /tmp/handset-root-$USER: a user name of this test's own.
    const std::string user = "run-handset-test-" + std::to_string(getpid());
    const std::string first = "/tmp/handset-root-" + user, second = first + "-2";
    ChildProcess a = run_handset({"--no-web"}, {"USER=" + user});
    ASSERT_TRUE(up(a)) << a.output() << a.errors();
    ChildProcess b = run_handset({"--no-web"}, {"USER=" + user});
    ASSERT_TRUE(up(b)) << b.output() << b.errors();
    EXPECT_NE(b.output().find(first + " is served by another run (process "), std::string::npos)
        << b.output();
    EXPECT_NE(b.output().find("root:          " + second + "\n"), std::string::npos) << b.output();

    // A root named by the user is the user's choice: refused in one line that says what to do.
    ChildProcess c = run_handset({first, "--no-web"});
    EXPECT_EQ(c.wait(10000), 1) << c.output();
    // (The process as the serving one knows itself, which may be in a namespace of its own.)
    const std::string said = c.errors();
    EXPECT_EQ(
        said.rfind("handset-sim: " + first + " is already served by another run (process ", 0), 0u)
        << said;
    const std::string advice =
        "): give another root folder as the first argument, for example " + second + "\n";
    EXPECT_EQ(said.substr(said.find("): ")), advice) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(c.output(), "");

    EXPECT_EQ(b.stop(), 0) << b.errors();
    EXPECT_EQ(a.stop(), 0) << a.errors();
    EXPECT_EQ(system(("rm -rf '" + first + "' '" + second + "'").c_str()), 0);
}

TEST(RunHandsetScript, WithoutABuildItSaysHowToMakeOne) {
    ChildProcess run({kScripts + "run-handset", "--no-build", "--build", "/tmp/no-such-build"});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.errors().find("/tmp/no-such-build/sim/handset-sim is not built: run "
                                "scripts/run-handset without --no-build"),
              std::string::npos)
        << run.errors();
}

// A build of three steps of its own, and one whose step fails.
class NinjaProgress : public testing::Test {
  protected:
    TempRoot dir{TempRoot::bare()};
    void SetUp() override {
        std::ofstream(dir.host("/build.ninja"))
            << "rule make\n  command = touch $out\nrule fail\n  command = echo broken; false\n"
               "build a: make\nbuild b: make\nbuild c: make\nbuild bad: fail\n";
    }
    ShellRun build(const std::string &targets, bool terminal = false) {
        std::string cmd = "'" + kScripts + "ninja-progress' '" + dir.host("/log") +
                          "' building -C '" + dir.path() + "' " + targets;
        // script(1) gives ninja-progress a terminal, as a user's shell does.
        if (terminal) cmd = "script -qec \"" + cmd + "\" /dev/null";
        return run_shell(cmd);
    }
};

TEST_F(NinjaProgress, PlainLinesOffATerminalAndABarOnOne) {
    ShellRun plain = build("a b c");
    EXPECT_EQ(plain.status, 0) << plain.output;
    for (const char *line : {"building: 1 of 3 steps\n", "building: 3 of 3 steps\n"})
        EXPECT_NE(plain.output.find(line), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("building: done in "), std::string::npos) << plain.output;
    EXPECT_NE(dir.read("/log").find("[3/3] touch "), std::string::npos) << dir.read("/log");

    unlink(dir.host("/a").c_str());
    ShellRun bar = build("a", true);
    EXPECT_EQ(bar.status, 0) << bar.output;
    EXPECT_NE(bar.output.find("\rbuilding [##############################] 1/1 steps"),
              std::string::npos)
        << bar.output;
}

TEST_F(NinjaProgress, AFailedBuildShowsTheEndOfItsLog) {
    ShellRun failed = build("bad");
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("building: the build failed; the end of " + dir.host("/log")),
              std::string::npos)
        << failed.output;
    EXPECT_NE(failed.output.find("broken\n"), std::string::npos) << failed.output;
}

}  // namespace
