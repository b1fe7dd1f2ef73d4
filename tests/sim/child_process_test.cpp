// The test harness's sandbox hands SIGTERM to the program under test, which is not the
// namespace's init and so gets signals as it would anywhere else.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

TEST(SandboxedChild, StopDeliversTermToTheProgram) {
    ChildProcess child({"/bin/sh", "-c",
                        "trap 'echo got-term; exit 7' TERM; echo ready; "
                        "while true; do sleep 0.02; done"});
    ASSERT_TRUE(wait_until_output(child, "ready"));
    EXPECT_EQ(child.stop(5000), 7);
    EXPECT_NE(child.output().find("got-term"), std::string::npos) << child.output();
}

TEST(SandboxedChild, ExitStatusIsTheProgramsOwn) {
    ChildProcess child({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(child.wait(), 3);
}
