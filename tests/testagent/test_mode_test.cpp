// Test mode: the set-up and teardown as a whole in a simulated handset, and the signals that
// run the teardown.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testagent/core/dispatch.h"
#include "testagent/core/signal_teardown.h"
#include "testagent/core/test_mode.h"
#include "testagent/devices/driver.h"
#include "tests/testagent/agent_test_util.h"

namespace {

class TestModeTest : public ::testing::Test {
  protected:
    std::string service(const char *name) const { return service_state(name); }
    int status_lines(const char *name) const { return service_status_lines(root, name); }
    TempRoot root;
};

TEST_F(TestModeTest, InitPutsTheHandsetIntoTestModeAndSighupUndoesTheAgentsOwnResources) {
    ASSERT_EQ(test_Init(), 0);
    for (const char *name : {"bootanim", "netd", "surfaceflinger", "zygote"})
        EXPECT_EQ(service(name), "stopped") << name;
    EXPECT_EQ(service("media"), "running");
    EXPECT_EQ(root.read("/sim/signals.log"), "512 15\n");
    EXPECT_FALSE(root_has(root, "/proc/512"));
    EXPECT_TRUE(root_has(root, "/sim/power/wake_locks/wl_autotest"));
    EXPECT_TRUE(root_has(root, "/sim/modules/autotst"));
    EXPECT_EQ(drvOpenCount(), 1);
    std::string log = root.log();
    EXPECT_NE(log.find("test_Init(): Autotest Version: AutoTest for android 4.4.2, "),
              std::string::npos);
    EXPECT_NE(log.find("test_Init(): system_service pid = 512"), std::string::npos);

    // Every registered id reaches a handler; 0x03 has none.
    uint8_t rsp[2048];
    uint8_t gpio_bad[] = {0, 0, 0, 0, 9, 0, 0x38, 0x07, 0x03};
    test_DoTest(gpio_bad, sizeof gpio_bad, rsp, sizeof rsp);
    EXPECT_NE(root.log().find("testGpio(): invalid gpio data[0]"), std::string::npos);
    uint8_t none[] = {0, 0, 0, 0, 8, 0, 0x38, 0x03};
    EXPECT_EQ(test_DoTest(none, sizeof none, rsp, sizeof rsp), -1);

    raise(SIGHUP);
    EXPECT_TRUE(root.wait_for_log("[ test_Deinit -- ]"));
    EXPECT_NE(root.log().find("signalProcess(): On signal: 1"), std::string::npos);
    EXPECT_FALSE(root_has(root, "/sim/power/wake_locks/wl_autotest"));
    EXPECT_FALSE(root_has(root, "/sim/modules/autotst"));
    EXPECT_EQ(drvOpenCount(), 0);
    // One delivery only: the next SIGHUP would end the process.
    struct sigaction now;
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGABRT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, signalProcess);
    for (int stop : {SIGTERM, SIGINT}) {
        sigaction(stop, nullptr, &now);
        EXPECT_EQ(now.sa_handler, signalProcess) << "a stop still tears down and ends";
    }
    // Stopped services stay stopped.
    EXPECT_EQ(service("zygote"), "stopped");
}

TEST_F(TestModeTest, ATeardownGivesBackOnlyWhatTheSetUpTook) {
    ASSERT_EQ(test_Init(), 0);
    ASSERT_EQ(drvOpen(), 0);  // a command's reference, as a GPIO read keeps it
    raise(SIGHUP);
    ASSERT_TRUE(root.wait_for_log("[ test_Deinit -- ]"));
    EXPECT_EQ(drvOpenCount(), 1);
    // A second teardown, as a stop after the SIGHUP runs it.
    test_Deinit();
    EXPECT_EQ(drvOpenCount(), 1) << "the command's reference is not the agent's to give back";
    EXPECT_TRUE(root_has(root, "/sim/modules/autotst"));
    drvClose();
}

TEST_F(TestModeTest, AZygoteThatWillNotStopSparesSystemServer) {
    root.write("/sim/services/zygote.stuck", "");
    ASSERT_EQ(test_Init(), 0);
    EXPECT_TRUE(root_has(root, "/proc/512"));
    EXPECT_EQ(root.read("/sim/signals.log"), "");
    EXPECT_EQ(root.log().find("system_service pid"), std::string::npos);
    EXPECT_EQ(status_lines("zygote"), 6) << "three asks in step 7, three more in step 9";
    test_Deinit();
}

TEST_F(TestModeTest, SigabrtTearsDownBeforeTheProcessEnds) {
    // abort() ends the process as soon as the handler returns: the teardown must be done by then.
    EXPECT_EXIT(
        {
            test_Init();
            abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(root.log().find("signalProcess(): On signal: 6"), std::string::npos);
    EXPECT_NE(root.log().find("[ test_Deinit -- ]"), std::string::npos);
    EXPECT_FALSE(root_has(root, "/sim/power/wake_locks/wl_autotest"));
    EXPECT_FALSE(root_has(root, "/sim/modules/autotst"));
}

}  // namespace
