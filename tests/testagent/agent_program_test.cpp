// The testagent program as the production line starts it: log capture, start-up, and the
// stop signals that end it.
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

#include "sim/sim.h"
#include "tests/support/child_process.h"
#include "tests/testagent/agent_test_util.h"

namespace {

TEST(AgentProgramTest, TheLogCaptureStartsAfreshAndFollowsTheLog) {
    TempRoot root;
    root.write("/data/logcat.log", "left from an earlier run\n");
    ChildProcess agent({TESTAGENT_BIN});
    // The capture follows the log: the agent's own start-up lines reach it.
    EXPECT_TRUE(wait_until(
        [&] { return root.read("/data/logcat.log").find("[ test_Init -- ]") != std::string::npos; },
        5000))
        << root.read("/data/logcat.log");
    EXPECT_EQ(root.read("/data/logcat.log").find("left from an earlier run"), std::string::npos);
    EXPECT_TRUE(root.wait_for_log("autotest_main(): error: sck = -1"))
        << "no daemon: the agent keeps trying";
    EXPECT_TRUE(agent.running());
    agent.stop(50);
}

TEST(AgentProgramTest, WithoutAHandsetRootItSaysHowToMakeOne) {
    ChildProcess agent({TESTAGENT_BIN}, {"HANDSET_ROOT="});
    EXPECT_EQ(agent.wait(5000), 2);
    EXPECT_NE(agent.errors().find("handset-sim init"), std::string::npos) << agent.errors();
}

struct StopCase {
    const char *what;
    Sandbox where;
    int sig;
    const char *after;  // the log line the signal waits for
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.what;
}

class AgentStopTest : public ::testing::TestWithParam<StopCase> {};

// A stop gives back the wake lock and the driver (the module unloads with the last reference)
// and ends the agent with status 0, also where it is the first process of a PID namespace and
// a signal it had no handler for would never arrive.
TEST_P(AgentStopTest, TheAgentTearsDownAndEnds) {
    const StopCase &c = GetParam();
    TempRoot root;
    std::string error;
    std::unique_ptr<SimServer, void (*)(SimServer *)> served(sim_serve_start(root.path(), &error),
                                                             sim_serve_stop);
    ASSERT_NE(served, nullptr) << error;
    ChildProcess agent({TESTAGENT_BIN}, {}, c.where);
    ASSERT_TRUE(root.wait_for_log(c.after, 10000)) << agent.errors();
    ASSERT_TRUE(agent.send_signal(c.sig));
    EXPECT_EQ(agent.wait(5000), 0) << agent.errors();
    std::string log = root.log();
    EXPECT_NE(log.find("signalProcess(): On signal: " + std::to_string(c.sig)), std::string::npos)
        << log;
    // A stop during the set-up waits for it and then gives back all it took.
    size_t set_up = log.find("[ test_Init -- ]"), teardown = log.find("[ test_Deinit -- ]");
    ASSERT_NE(teardown, std::string::npos) << log;
    EXPECT_LT(set_up, teardown);
    EXPECT_FALSE(root_has(root, "/sim/power/wake_locks/wl_autotest"));
    EXPECT_FALSE(root_has(root, "/sim/modules/autotst"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AgentStopTest,
    ::testing::Values(
        StopCase{"TermAsNamespaceInit", Sandbox::AS_INIT, SIGTERM, "autotest_main(): error: sck"},
        StopCase{"IntAsNamespaceInit", Sandbox::AS_INIT, SIGINT, "autotest_main(): error: sck"},
        StopCase{"TermUnderInit", Sandbox::UNDER_INIT, SIGTERM, "autotest_main(): error: sck"},
        StopCase{"TermDuringSetUp", Sandbox::AS_INIT, SIGTERM, "[ test_Init ++ ]"}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.what); });

}  // namespace
