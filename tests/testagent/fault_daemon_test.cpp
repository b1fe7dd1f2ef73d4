// The agent against an engineering daemon that misbehaves: connections closed under it (also
// halfway through a frame), the daemon gone and back again, and frames of garbage. The agent
// must answer every frame it got, come back to every new daemon, and never stop serving.
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/testagent/real_agent_util.h"

namespace {

using FaultDaemonTest = RealAgentTest;

// Reads one whole answer of the agent (length, then its bytes); false when none came.
bool read_answer(StationConn *conn, int32_t *length) {
    StationResponse rsp;
    std::string error;
    if (station_recv_response(conn, test_timeout_ms(5000), &rsp, &error) != 0) {
        ADD_FAILURE() << error;
        return false;
    }
    *length = rsp.length;
    return true;
}

bool send_raw(const StationConn &conn, const std::vector<uint8_t> &bytes) {
    return send(conn.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

TEST_F(FaultDaemonTest, ClosedAndRestartedDaemonsAreServedAgain) {
    start_agent();
    expect_serving();
    std::string error;

    // The daemon drops the connection: the agent reconnects and greets again.
    close(conn.fd);
    conn.fd = -1;
    ASSERT_EQ(station_accept(&conn, test_timeout_ms(5000), &error), 0) << error;
    expect_serving();

    // Dropped halfway through a frame: the half frame is answered or lost, never kept for the
    // next connection.
    ASSERT_TRUE(send_raw(conn, {0, 0, 0, 0, 9, 0}));
    ASSERT_TRUE(root.wait_for_log("autotest_main(): rcv cnt = 6")) << "the half frame is read";
    close(conn.fd);
    conn.fd = -1;
    ASSERT_EQ(station_accept(&conn, test_timeout_ms(5000), &error), 0) << error;
    expect_serving();

    // The daemon goes away altogether and comes back: the agent keeps trying (once a second)
    // and connects to the new one.
    station_close(&conn);
    ASSERT_TRUE(root.wait_for_log("autotest_main(): error: sck = -1")) << "no daemon to reach";
    ASSERT_EQ(station_listen(&conn, &error), 0) << error;
    ASSERT_EQ(station_accept(&conn, test_timeout_ms(5000), &error), 0) << error;
    expect_serving();
}

TEST_F(FaultDaemonTest, GarbageFramesAreAnsweredAndTheLinkGoesOn) {
    start_agent();
    // Ids without a handler or out of range, so that garbage reaches no hardware: the
    // handlers themselves meet any bytes in the fuzz target of the dispatcher.
    const uint8_t harmless_ids[] = {0x03, 0x04, 0x0E, 0x13, 0x14, 0x18, 0x1F, 0x20, 0x7F, 0xFF};
    std::mt19937 rng(20240611);
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        size_t len = 1 + rng() % 2048;
        std::vector<uint8_t> frame(len);
        for (auto &b : frame) b = (uint8_t)rng();
        if (len > 7) frame[7] = harmless_ids[rng() % sizeof harmless_ids];
        ASSERT_TRUE(send_raw(conn, frame));
        int32_t answer = 0;
        ASSERT_TRUE(read_answer(&conn, &answer));
        EXPECT_EQ(answer, -1) << "no handler, or shorter than a header";
    }
    // A frame larger than one read comes in two reads: two answers, and nothing left over.
    std::vector<uint8_t> big(3000, 0xAB);
    big[7] = 0x03;
    ASSERT_TRUE(send_raw(conn, big));
    int32_t first = 0, second = 0;
    ASSERT_TRUE(read_answer(&conn, &first));
    ASSERT_TRUE(read_answer(&conn, &second));
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    expect_serving();
}

}  // namespace
