// What the station command tests share: a command line's request as the station would build
// it, and the real testagent program in a served default handset, linked to this test as the
// engineering daemon, with each command line sent and its answer decoded.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "station/station_commands.h"
#include "station/station_link.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

// The request of a command line, or sub-command 0xEE with the message when it is refused.
inline StationRequest request(const std::vector<std::string> &words, std::string *error = nullptr) {
    StationRequest req;
    const StationCommand *cmd = station_find_command(words[0]);
    EXPECT_NE(cmd, nullptr) << words[0];
    std::string why;
    if (!cmd || cmd->build({words.begin() + 1, words.end()}, &req, &why) != 0) req.sub_cmd = 0xEE;
    if (error) *error = why;
    return req;
}

class ServedAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_EQ(station_listen(&conn, &error), 0) << error;
        agent.reset(new ChildProcess({TESTAGENT_BIN}));
        ASSERT_EQ(station_accept(&conn, 10000, &error), 0) << error;
    }
    void TearDown() override {
        station_close(&conn);
        agent.reset();
        if (server) sim_serve_stop(server);
    }
    // Sends one command line (all its frames, for a command that runs several) and returns its
    // decoded answer; the outcome must be `want`.
    std::string run(const std::vector<std::string> &words, StationOutcome want = STATION_OK) {
        StationRequest req = request(words);
        StationResponse rsp;
        std::string error, text;
        int rc = req.run ? req.run(&conn, req, 10000, &rsp, &error)
                         : station_transact(&conn, req.sub_cmd, req.payload, 10000, &rsp, &error);
        EXPECT_EQ(rc, 0) << error;
        EXPECT_EQ(station_find_command(words[0])->decode(req, rsp, &text), want) << text;
        return text;
    }
    void set(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    TempRoot root;
    SimServer *server = nullptr;
    StationConn conn;
    std::unique_ptr<ChildProcess> agent;
};
