// The testagent program as the production line starts it: log capture and start-up.
#include <gtest/gtest.h>
#include <memory>
#include <string>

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

}  // namespace
