// The radio tests as the station runs them against the real agent in the default simulated
// handset: one daemon connection, the host's command sequences, the answers on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/socket_local.h"
#include "tests/support/child_process.h"
#include "tests/testagent/radio_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The engineering daemon's end of the link, enough to hold one connection for a sequence.
class Daemon {
  public:
    Daemon() {
        listen_fd_ =
            socket_local_server("eng_autotst_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    }
    ~Daemon() {
        if (fd_ >= 0) close(fd_);
        if (listen_fd_ >= 0) close(listen_fd_);
    }
    // Waits for the agent and its greeting.
    bool accept_agent(int timeout_ms) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        if (listen_fd_ < 0 || poll(&p, 1, timeout_ms) != 1) return false;
        fd_ = accept(listen_fd_, nullptr, nullptr);
        char greeting[10];
        return fd_ >= 0 && read_exact(greeting, sizeof greeting, timeout_ms) &&
               memcmp(greeting, "ImAutotest", sizeof greeting) == 0;
    }
    // One frame out, the agent's result (and its bytes) back; INT32_MIN when the link failed.
    int32_t transact(uint8_t sub_cmd, const Bytes &payload, Bytes *bytes = nullptr) {
        Bytes frame = {0, 0, 0, 0, (uint8_t)(8 + payload.size()), 0, 0x38, sub_cmd};
        frame.insert(frame.end(), payload.begin(), payload.end());
        if (write(fd_, frame.data(), frame.size()) != (ssize_t)frame.size()) return INT32_MIN;
        uint8_t len[4];
        if (!read_exact(len, 4, 10000)) return INT32_MIN;
        int32_t result = (int32_t)(len[0] | len[1] << 8 | len[2] << 16 | (uint32_t)len[3] << 24);
        Bytes data(result > 0 ? (size_t)result : 0);
        if (result > 0 && !read_exact(data.data(), data.size(), 10000)) return INT32_MIN;
        if (bytes) *bytes = data;
        return result;
    }
    // Repeats a polling command until it answers 0 (the host's own time limit).
    bool poll_until_zero(uint8_t sub_cmd, const Bytes &payload, int timeout_ms = 10000) {
        return wait_until([&] { return transact(sub_cmd, payload) == 0; }, timeout_ms);
    }

  private:
    bool read_exact(void *buf, size_t n, int timeout_ms) {
        auto *p = static_cast<uint8_t *>(buf);
        while (n > 0) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) != 1) return false;
            ssize_t got = read(fd_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= (size_t)got;
        }
        return true;
    }
    int listen_fd_ = -1;
    int fd_ = -1;
};

class RadioAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        agent.reset(new ChildProcess({TESTAGENT_BIN}));
        ASSERT_TRUE(daemon.accept_agent(10000)) << agent->errors();
    }
    // The agent is the first process of its sandbox: SIGKILL ends it and what it started.
    void TearDown() override { agent->stop(50); }
    TempRoot root;
    Daemon daemon;
    std::unique_ptr<ChildProcess> agent;
};

TEST_F(RadioAgentTest, WifiScanReturnsTheScenariosAccessPointsWithLevels) {
    EXPECT_EQ(daemon.transact(0x10, {0x01}), 0);
    ASSERT_TRUE(daemon.poll_until_zero(0x10, {0x02}));
    Bytes aps;
    ASSERT_EQ(daemon.transact(0x10, {0x05}, &aps), 30);
    EXPECT_EQ(aps, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff,
                          0xa4, 0x56, 0x02, 0x7e, 0x19, 0xc3, 0xba, 0xff, 0xff, 0xff,
                          0xf0, 0x9f, 0xc2, 0x10, 0xaa, 0x07, 0xb2, 0xff, 0xff, 0xff}));
    EXPECT_EQ(daemon.transact(0x10, {0x04}), 0);
    EXPECT_TRUE(wait_until([&] { return root.read("/data/misc/wifi/sockets/wlan0").empty(); }))
        << "the supplicant has gone";
}

TEST_F(RadioAgentTest, BluetoothInquiryReturnsTheFirstDeviceAddress) {
    EXPECT_EQ(daemon.transact(0x0F, {0x01}), 0);
    ASSERT_TRUE(daemon.poll_until_zero(0x0F, {0x02}));
    Bytes addr;
    ASSERT_EQ(daemon.transact(0x0F, {0x03}, &addr), 6);
    EXPECT_EQ(addr, (Bytes{0x13, 0x71, 0xda, 0x7d, 0x1a, 0x00}));  // 00:1a:7d:da:71:13
    EXPECT_EQ(daemon.transact(0x0F, {0x04}), 0);
}

TEST_F(RadioAgentTest, GpsReportsTheScenariosSatelliteCount) {
    EXPECT_EQ(daemon.transact(0x16, {0x01}), 0);
    EXPECT_EQ(daemon.transact(0x16, {0x02}), 0);
    Bytes count;
    EXPECT_TRUE(
        wait_until([&] { return daemon.transact(0x16, {0x03}, &count) == 1 && count[0] == 7; }));
    EXPECT_EQ(daemon.transact(0x16, {0x04}), 0);
}

TEST_F(RadioAgentTest, FmPlaysTheStationOnTheHeadset) {
    EXPECT_EQ(daemon.transact(0x0D, {0x01, 0x01, 0x8D, 0x44}), 0);  // 101700 kHz
    EXPECT_NE(root.read("/sim/fm/state").find("frequency=101700"), std::string::npos);
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setDeviceConnectionState 0x1000000 1 0"),
              std::string::npos);
    EXPECT_EQ(daemon.transact(0x0D, {0x02}), 0);
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setDeviceConnectionState 0x1000000 0 0"),
              std::string::npos);
}

}  // namespace
