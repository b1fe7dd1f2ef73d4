// The agent's link to the engineering daemon, with this test as the daemon: greeting, frames
// and answers on the wire, reconnection, silence and the peer check.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/properties.h"
#include "platform/socket_local.h"
#include "testagent/core/dispatch.h"
#include "testagent/core/host_link.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Raised by answer_echo on the serving thread. Tests read it once the answers it counts have
// arrived, and SetUp clears it so that no count carries over from the test before.
int s_calls = 0;
int s_last_len = 0;

// A result of 0 goes out as a zero length with nothing after it.
int answer_zero(const uint8_t *, int, uint8_t *, int) {
    return 0;
}
// A failure goes out as the length -1, four 0xFF bytes, with nothing after it.
int answer_failure(const uint8_t *, int, uint8_t *, int) {
    return -1;
}
// Returns the payload unchanged, so the length of the answer shows how many bytes the agent took
// as the payload of one frame.
int answer_echo(const uint8_t *data, int len, uint8_t *rsp, int) {
    s_calls++;
    s_last_len = len;
    memcpy(rsp, data, (size_t)len);
    return len;
}

// Fixture in which the test thread plays the daemon and a second thread runs the agent. The usual
// order is listen_now(), serve(), accept_agent(), then send_bytes() and answer() in turns; serving
// before listening makes the agent meet a refused connection. The second thread uses members of
// the fixture, so it must have ended before they are destroyed.
class HostLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Shortens the agent's wait for a frame; the silent daemon test finds this value again in
        // the log line "poll() timeout: 100 ms".
        property_set("debug.autotst.poll_ms", "100");
        // Starts from an empty table, so that command 0x03 has no handler and can stand for an
        // unknown one.
        testClearFun();
        testRegisterFun(0x00, answer_echo);
        testRegisterFun(0x01, answer_zero);
        testRegisterFun(0x02, answer_failure);
        s_calls = 0;
    }
    void TearDown() override {
        // The stop must come before the join, which would otherwise wait for a loop that has no
        // reason to end. A thread still joinable when its object is destroyed would terminate the
        // whole test program.
        if (serving_.joinable()) {
            autotestStop();
            serving_.join();
        }
        if (conn_ >= 0) close(conn_);
        if (listen_ >= 0) close(listen_);
    }
    void listen_now() {
        // An abstract name has no file to remove and is free again once the socket is closed, but
        // only one listener can hold it at a time, so TearDown must close listen_ before the next
        // test binds it.
        listen_ =
            socket_local_server("eng_autotst_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        ASSERT_GE(listen_, 0);
    }
    void serve() {
        serving_ = std::thread([this] { autotestServe(buf_); });
    }
    // Accepts the agent; returns the bytes it sent before `timeout_ms` passed or it closed.
    std::string accept_agent(int timeout_ms = 3000) {
        // Drops the previous connection first, so a test can accept the agent again without
        // closing anything itself.
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
        struct pollfd p = {listen_, POLLIN, 0};
        if (poll(&p, 1, test_timeout_ms(timeout_ms)) != 1) return "(no connection)";
        conn_ = accept(listen_, nullptr, nullptr);
        // 10 is the length of "ImAutotest", so a full greeting returns without waiting for the
        // time-out. An agent that closes without greeting gives an empty string.
        return read_some(10, 1000);
    }
    // Collects up to `want` bytes. The time limit starts anew for each piece, and a time-out, a
    // closed connection and an error all end it with whatever has come so far, so callers check
    // the size.
    std::string read_some(size_t want, int timeout_ms) {
        std::string got;
        while (got.size() < want) {
            struct pollfd p = {conn_, POLLIN, 0};
            if (poll(&p, 1, test_timeout_ms(timeout_ms)) != 1) break;
            char b[4096];
            // Asks for no more than is still wanted; bytes beyond that belong to the next answer
            // and must stay in the socket for the next call.
            ssize_t n = read(conn_, b, want - got.size() < sizeof b ? want - got.size() : sizeof b);
            if (n <= 0) break;
            got.append(b, (size_t)n);
        }
        return got;
    }
    void send_bytes(const std::vector<uint8_t> &bytes) {
        // Without MSG_NOSIGNAL, a connection the agent has closed would raise SIGPIPE and end the
        // test program instead of failing this check.
        ASSERT_EQ(send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    // One answer: the 4-byte length and, when it is above 0, its bytes.
    std::string answer() {
        std::string len = read_some(4, 2000);
        if (len.size() != 4) return "(no answer)";
        int32_t n;
        memcpy(&n, len.data(), 4);
        // The length is kept in front of the result, so a caller compares both parts at once. For
        // 0 and -1 nothing more is read, and quiet() can then show that nothing followed.
        return len + (n > 0 ? read_some((size_t)n, 2000) : "");
    }
    // No further byte arrives within a short while.
    bool quiet() {
        struct pollfd p = {conn_, POLLIN, 0};
        // A closed connection also makes poll return 1, so true means that the agent sent nothing
        // and still holds the connection.
        return poll(&p, 1, 150) == 0;
    }

    TempRoot root;
    int listen_ = -1, conn_ = -1;
    std::thread serving_;
    uint8_t buf_[AUTOTST_CMD_BUF_SIZE];
};

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    // Appending one by one keeps zero bytes, at which a string made from a plain literal would
    // end.
    for (int b : list) s += (char)b;
    return s;
}

TEST_F(HostLinkTest, AnswersGoBackAsALittleEndianLengthAndTheBytes) {
    listen_now();
    serve();
    ASSERT_EQ(accept_agent(), "ImAutotest");
    EXPECT_TRUE(root.wait_for_log("autotest_main(): aha, im connect to server."));
    send_bytes(agent_frame(0x01));
    EXPECT_EQ(answer(), bytes({0, 0, 0, 0}));
    EXPECT_TRUE(quiet());
    send_bytes(agent_frame(0x02, {1, 2}));
    EXPECT_EQ(answer(), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(quiet()) << "no bytes after a failure";
    send_bytes(agent_frame(0x00, {0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(answer(), bytes({3, 0, 0, 0, 0xA1, 0xB2, 0xC3}));
    send_bytes(agent_frame(0x03));  // no handler
    EXPECT_EQ(answer(), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    send_bytes({0, 0, 0, 0, 0x08});  // shorter than a header
    EXPECT_EQ(answer(), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    // 11 is the 8-byte header plus the 3 payload bytes of the echoed frame.
    EXPECT_NE(root.log().find("autotest_main(): rcv cnt = 11"), std::string::npos);
}

TEST_F(HostLinkTest, TwoFramesInOneReadAreOneFrame) {
    listen_now();
    serve();
    ASSERT_EQ(accept_agent(), "ImAutotest");
    std::vector<uint8_t> both = agent_frame(0x00, {7});
    std::vector<uint8_t> second = agent_frame(0x00, {8});
    both.insert(both.end(), second.begin(), second.end());
    send_bytes(both);
    std::string a = answer();
    // Each frame is 9 bytes, an 8-byte header and 1 of payload. Read together they are 18 bytes
    // under the first header, so the echo holds 18 - 8 = 10 bytes, the second header among them.
    EXPECT_EQ(a.substr(0, 4), bytes({10, 0, 0, 0}));
    EXPECT_TRUE(quiet());
    EXPECT_EQ(s_calls, 1);
}

TEST_F(HostLinkTest, AFrameOverTheReceiveAreaIsServedInPieces) {
    listen_now();
    serve();
    ASSERT_EQ(accept_agent(), "ImAutotest");
    // 3000 bytes: the first 2048 are one frame (payload 2040), the rest a second one whose
    // "header" is payload bytes (zeros: id 0x00 again).
    send_bytes(agent_frame(0x00, std::vector<uint8_t>(2992, 0)));
    std::string first = answer();
    std::string second = answer();
    // Low byte first: F8 07 is 0x07F8, which is 2048 - 8 = 2040.
    EXPECT_EQ(first.substr(0, 4), bytes({0xF8, 0x07, 0, 0}));  // 2040
    EXPECT_EQ(first.size(), 4u + 2040u);
    EXPECT_EQ(second.substr(0, 4), bytes({0xB0, 0x03, 0, 0}));  // 952 - 8 = 944
    EXPECT_EQ(s_calls, 2);
    EXPECT_NE(root.log().find("autotest_main(): rcv cnt = 2048"), std::string::npos);
    EXPECT_NE(root.log().find("autotest_main(): rcv cnt = 952"), std::string::npos);
}

TEST_F(HostLinkTest, AnAbsentDaemonIsTriedOncePerSecond) {
    serve();
    ASSERT_TRUE(root.wait_for_log("autotest_main(): error: sck = -1, errno = "));
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return count_of(root.log(), "error: sck = -1") >= 2; }, 3000));
    auto gap = std::chrono::steady_clock::now() - first;
    // The clock starts only after the first error line has been seen in the log, somewhat later
    // than it was written, so the bound is a little under the full second.
    EXPECT_GE(gap, std::chrono::milliseconds(900));
    listen_now();
    // The wait is longer than the one-second pause, so the next try falls inside it.
    EXPECT_EQ(accept_agent(2500), "ImAutotest");
}

TEST_F(HostLinkTest, ADaemonThatClosesIsReconnectedAtOnceAndGreetedAgain) {
    listen_now();
    serve();
    ASSERT_EQ(accept_agent(), "ImAutotest");
    close(conn_);
    // Forgets the closed descriptor; accept_agent() and TearDown would otherwise close the same
    // number again, by then perhaps in use for something else.
    conn_ = -1;
    EXPECT_EQ(accept_agent(), "ImAutotest");
    EXPECT_TRUE(
        wait_until([&] { return count_of(root.log(), "aha, im connect to server.") == 2; }));
    EXPECT_EQ(count_of(root.log(), "error: sck"), 0) << "reconnected at once, never refused";
    send_bytes(agent_frame(0x01));
    EXPECT_EQ(answer(), bytes({0, 0, 0, 0}));
}

TEST_F(HostLinkTest, ASilentDaemonIsWaitedForOnTheSameConnection) {
    listen_now();
    serve();
    ASSERT_EQ(accept_agent(), "ImAutotest");
    ASSERT_TRUE(root.wait_for_log("I/AutoTst"));
    ASSERT_TRUE(root.wait_for_log("poll() timeout: 100 ms"));
    std::string log = root.log();
    size_t at = log.find("poll() timeout: 100 ms");
    // The level tag must stand 19 characters into the line that holds the message. Had that line
    // another level, rfind would land on an earlier line or on nothing, and the positions would
    // differ.
    EXPECT_EQ(log.rfind("I/AutoTst", at), log.rfind('\n', at) + 1 + 19) << "an info line";
    send_bytes(agent_frame(0x01));
    EXPECT_EQ(answer(), bytes({0, 0, 0, 0}));
    // A single connect line shows that the time-out did not make the agent reconnect.
    EXPECT_EQ(count_of(root.log(), "aha, im connect to server."), 1);
}

TEST_F(HostLinkTest, ADaemonOfAnotherUserIsDroppedUnGreeted) {
    // The daemon here is the test process, so the user the agent sees is the one running the test,
    // which must not be 4242 or 4343.
    property_set("persist.autotst.peer_uids", "4242,4343");
    listen_now();
    serve();
    EXPECT_EQ(accept_agent(), "");
    EXPECT_TRUE(root.wait_for_log("not allowed, dropped"));
    std::string uid = std::to_string(getuid());
    EXPECT_NE(root.log().find("uid " + uid + " not allowed, dropped"), std::string::npos);
    // Changed while the agent is running: the next connection is greeted, so the list is not fixed
    // when serving starts.
    property_set("persist.autotst.peer_uids", ("0," + uid).c_str());
    EXPECT_EQ(accept_agent(2500), "ImAutotest");
}

}  // namespace

// asynWrite on its own, on a socket pair: a socket with room takes the bytes in one write; a
// full one is waited for until the time-out; a broken one is reported as poll sees it. Each case
// logs exactly the lines it did when poll was always asked first.
TEST(AsynWrite, WritesAtOnceWaitsOnAFullSocketAndReportsABrokenOne) {
    TempRoot root;
    enum Peer { kReading, kFull, kClosed };
    const struct {
        Peer peer;
        int result;  // -2: the whole length
        const char *line;
    } cases[] = {
        {kReading, -2, "D/AutoTst"},  // followed by the write line checked below
        {kFull, 0, "poll() timeout: 50 ms"},
        {kClosed, -1, "asynWrite(): poll() returned  success (1), but with an unexpected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peer);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const std::vector<char> data(1000, 'x');
        if (c.peer == kFull) {
            int small = 4096;
            setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            // MSG_DONTWAIT makes send fail once the buffer is full, which ends the loop. A
            // blocking send would hang here, as nobody reads the other end.
            while (send(fds[0], data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
        }
        if (c.peer == kClosed) close(fds[1]);
        // The log grows from case to case; cutting it at this size leaves only the lines of the
        // call under test.
        const size_t before = root.log().size();
        const int ret = asynWrite(fds[0], data.data(), (int)data.size(), 50);
        const std::string lines = root.log().substr(before);
        EXPECT_EQ(ret, c.result == -2 ? (int)data.size() : c.result);
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        if (c.peer == kReading) {
            // Exactly one line means that the write succeeded at the first try, with no poll
            // message beside it.
            EXPECT_EQ(count_of(lines, "\n"), 1) << lines;
            EXPECT_NE(lines.find("asynWrite(): write 1000 bytes"), std::string::npos) << lines;
            char got[1000];
            EXPECT_EQ(read(fds[1], got, sizeof got), 1000);
        }
        close(fds[0]);
        if (c.peer != kClosed) close(fds[1]);
    }
}
