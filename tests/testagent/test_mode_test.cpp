// Test mode: services, the framework's process, the banner, and the set-up and teardown as a
// whole in a simulated handset.
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/properties.h"
#include "testagent/core/dispatch.h"
#include "testagent/core/test_mode.h"
#include "testagent/devices/driver.h"
#include "tests/testagent/agent_test_util.h"

namespace {

class TestModeTest : public ::testing::Test {
  protected:
    std::string service(const char *name) const {
        char value[PROPERTY_VALUE_MAX];
        property_get((std::string("init.svc.") + name).c_str(), value, "");
        return value;
    }
    int status_lines(const char *name) const {
        return count_of(root.log(), std::string("svc '") + name + "' status = ");
    }
    TempRoot root;
};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

TEST_F(TestModeTest, ServicesAreAskedUntilTheyReportTheWantedState) {
    // The scenario's media server runs; bootanim is stopped here for the already-stopped case.
    property_set("init.svc.bootanim", "stopped");
    const struct {
        const char *name;
        int (*fn)(const char *);
        int result;
        int asks;  // status lines so far: one per attempt
        const char *state_after;
    } cases[] = {
        {"netd", utilDisableService, 0, 2, "stopped"},
        {"bootanim", utilDisableService, 0, 1, "stopped"},
        {"media", utilEnableService, 0, 1, "running"},
        {"netd", utilEnableService, 0, 2 + 2, "running"},
        {"nosuchservice", utilDisableService, -1, 0, ""},
    };
    for (const auto &c : cases) {
        auto start = std::chrono::steady_clock::now();
        int before = status_lines(c.name);
        EXPECT_EQ(c.fn(c.name), c.result) << c.name;
        EXPECT_EQ(status_lines(c.name), c.asks) << c.name;
        EXPECT_EQ(service(c.name), c.state_after) << c.name;
        if (c.asks - before == 1) {
            EXPECT_LT(elapsed_ms(start), 150) << c.name << ": no request";
        }
    }
}

TEST_F(TestModeTest, AServiceThatNeverStopsIsAskedThreeTimes) {
    root.write("/sim/services/zygote.stuck", "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(utilDisableService("zygote"), -1);
    EXPECT_GE(elapsed_ms(start), 3 * 200 - 20);
    EXPECT_EQ(status_lines("zygote"), 3);
    EXPECT_EQ(service("zygote"), "running");
}

TEST_F(TestModeTest, PidsAreFoundByAnyPartOfTheStatusNameLine) {
    for (const char *dir : {"/proc/700", "/proc/.hidden", "/proc/self"})
        mkdir(root.host(dir).c_str(), 0755);
    root.write("/proc/700/status", "Name:\tsystem_server_helper\n");
    root.write("/proc/.hidden/status", "Name:\tghost\n");
    root.write("/proc/self/status", "Name:\tghost\n");
    mkdir(root.host("/proc/800").c_str(), 0755);  // a process whose status cannot be read
    root.write("/proc/900", "");                  // not a folder
    EXPECT_EQ(utilGetPidByName("mediaserver"), 106);
    int pid = utilGetPidByName("system_server");
    EXPECT_TRUE(pid == 512 || pid == 700) << pid;
    EXPECT_EQ(utilGetPidByName("server_helper"), 700);
    EXPECT_EQ(utilGetPidByName("ghost"), -1);
    EXPECT_NE(root.log().find("utilGetPidByName(): Error opening '/proc/800/status'"),
              std::string::npos);
}

TEST_F(TestModeTest, BannerAndVersion) {
    EXPECT_STREQ(testGetVersion(), "v0.3.1");
    std::regex form(
        "AutoTest for android 4\\.4\\.2, [A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_match(testGetBanner(), form)) << testGetBanner();
    property_set("ro.build.version.release", "");
    EXPECT_EQ(std::string(testGetBanner()).rfind("AutoTest for android 2.3, ", 0), 0u)
        << testGetBanner();
}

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
