// Service control through init's properties in a simulated handset: the requests until a
// service reports the wanted state, and the services that never do or that init does not know.
#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "testagent/core/service_control.h"
#include "tests/testagent/agent_test_util.h"

namespace {

class ServiceControlTest : public ::testing::Test {
  protected:
    std::string service(const char *name) const { return service_state(name); }
    int status_lines(const char *name) const { return service_status_lines(root, name); }
    TempRoot root;
};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

TEST_F(ServiceControlTest, ServicesAreAskedUntilTheyReportTheWantedState) {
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

TEST_F(ServiceControlTest, AServiceThatNeverStopsIsAskedThreeTimes) {
    root.write("/sim/services/zygote.stuck", "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(utilDisableService("zygote"), -1);
    EXPECT_GE(elapsed_ms(start), 3 * 200 - 20);
    EXPECT_EQ(status_lines("zygote"), 3);
    EXPECT_EQ(service("zygote"), "running");
}

}  // namespace
