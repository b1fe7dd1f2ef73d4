// The real testagent program in a simulated handset (served when the test asks for it), with
// this test as the engineering daemon through the station's link, and commands sent with a
// bound on how long their answers may take. The fault-injection tests and the radio sequences
// of the real agent share it.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "station/station_link.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

class RealAgentTest : public ::testing::Test {
  protected:
    explicit RealAgentTest(const std::string &scenario = "default") : root(scenario) {}
    void TearDown() override {
        // The sandbox's init hands SIGTERM on to the agent, whose teardown these tests do not
        // check: a short grace, then SIGKILL.
        if (agent) agent->stop(50);
        station_close(&conn);
        if (server) sim_serve_stop(server);
    }
    void serve() {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void set(const std::string &name, const std::string &value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    // Listens, starts the agent and takes its connection.
    void start_agent() {
        std::string error;
        ASSERT_EQ(station_listen(&conn, &error), 0) << error;
        agent.reset(new ChildProcess({TESTAGENT_BIN}));
        ASSERT_EQ(station_accept(&conn, test_timeout_ms(10000), &error), 0)
            << error << agent->errors();
    }
    // One command; the answer's length, or INT32_MIN when none came within timeout_ms (stretched
    // in the slower test stages). The time it took in *ms.
    int32_t command(uint8_t sub_cmd, const std::vector<uint8_t> &payload, int timeout_ms = 5000,
                    long *ms = nullptr) {
        StationResponse rsp;
        std::string error;
        auto start = std::chrono::steady_clock::now();
        int rc =
            station_transact(&conn, sub_cmd, payload, test_timeout_ms(timeout_ms), &rsp, &error);
        if (ms)
            *ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        if (rc != 0) {
            ADD_FAILURE() << "no answer to 0x" << std::hex << (int)sub_cmd << ": " << error;
            return INT32_MIN;
        }
        last = rsp;
        return rsp.length;
    }
    // Repeats a polling command until it answers 0, as the host polls; false after timeout_ms.
    bool poll_until_zero(uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                         int timeout_ms = 10000) {
        return wait_until([&] { return command(sub_cmd, payload) == 0; }, timeout_ms);
    }
    // The version command answers with the agent's banner: the link works.
    void expect_serving() {
        EXPECT_GT(command(0x00, {0x00}), 20);
        EXPECT_EQ(std::string(last.bytes.begin(), last.bytes.begin() + 17), "Autotest Version:");
        EXPECT_TRUE(agent->running()) << agent->errors();
    }

    TempRoot root;
    SimServer *server = nullptr;
    StationConn conn;
    std::unique_ptr<ChildProcess> agent;
    StationResponse last;
};
