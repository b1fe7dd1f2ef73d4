// The SIM check against a scripted modem channel (a socket at the channel's node, as the
// simulated modem serves it) and the T-card walk over sysfs trees laid out in a fresh root.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/terminal.h"
#include "sim/sim.h"
#include "testagent/devices/card_checks.h"
#include "tests/support/pty_pair.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// One modem channel: accepts the agent's connection, keeps what it sends, answers `answer`
// once the request is complete (never, when `answer` is nullptr) or hangs up, and notices the
// agent's close.
class ScriptedChannel {
  public:
    // The socket is listening before the constructor returns, so simCheck can connect at once even
    // if the thread has not run yet. A null answer is kept in silent_, because a std::string
    // cannot be built from null and an empty text could not be told from silence.
    ScriptedChannel(const std::string &host_path, const char *answer, bool hang_up = false)
        : answer_(answer ? answer : ""), silent_(answer == nullptr), hang_up_(hang_up) {
        // bind fails when the path exists, so the node that is already in the root has to go
        // first.
        unlink(host_path.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        // The host path must fit into sun_path, which has 108 bytes on Linux, so the root needs a
        // short path.
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", host_path.c_str());
        EXPECT_EQ(bind(fd_, (struct sockaddr *)&addr, sizeof addr), 0) << host_path;
        EXPECT_EQ(listen(fd_, 1), 0);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: stop_ ends a wait within about 10 ms, the join makes sure that the thread
    // no longer uses the listening socket, and only then is it closed.
    ~ScriptedChannel() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // What the agent sent, once the channel has read the whole request (or the agent closed).
    std::string request() const {
        // The thread sets the atomic flag after its last append, so once the flag is seen the
        // plain string can be read without a lock. On a timeout a readable text is returned
        // instead, which makes the caller's comparison fail.
        if (!wait_until([this] { return done_reading_.load(); }, 2000))
            return "(the channel is still reading)";
        return request_;
    }
    bool peer_closed() const { return peer_closed_; }

  private:
    // Waits in slices of 10 ms to notice stop_. With one endless poll, a test whose agent never
    // connects would hang in the destructor's join. A hang-up also counts as readable, and the
    // read that follows then reports it.
    bool wait_readable(int fd) {
        while (!stop_) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }
    void serve() {
        if (!wait_readable(fd_)) return;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[64];
        // The request is AT+EUICC? with carriage return and line feed, 11 bytes in all. A stream
        // may deliver it in pieces, so reading goes on until it is complete, the agent closes or
        // the test ends.
        while (request_.size() < 11 && wait_readable(c)) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            request_.append(buf, (size_t)n);
        }
        done_reading_ = true;
        if (hang_up_) {
            close(c);
            return;
        }
        if (!silent_ && write(c, answer_.data(), answer_.size()) < 0) ADD_FAILURE() << "write";
        // The connection is held open after the answer, so the agent has to finish by itself. A
        // read of 0 or an error is taken as its close.
        while (wait_readable(c)) {
            if (read(c, buf, sizeof buf) <= 0) {
                peer_closed_ = true;
                break;
            }
        }
        close(c);
    }
    std::string answer_;
    bool silent_, hang_up_;
    int fd_ = -1;
    std::string request_;
    // Shared between the test's thread and the channel's thread.
    std::atomic<bool> done_reading_{false}, peer_closed_{false}, stop_{false};
    std::thread thread_;
};

class SimCheckTest : public ::testing::Test {
  protected:
    std::string node(const char *base, int channel) const {
        return root.host(base + std::to_string(channel));
    }
    TempRoot root;
};

TEST_F(SimCheckTest, TheAnswerDecidesTheResult) {
    const struct {
        const char *answer;
        // In these cases the result is 0 when a 0 or 1 follows "+EUICC:", -4 when another number
        // or nothing follows, and -5 when there is no such report. For example, the 1 of a "+SIND:
        // 1" after an empty "+EUICC:" must not be picked up, so that row expects -4.
        int result;
    } cases[] = {
        {"\r\n+EUICC: 1,0,1\r\n\r\nOK\r\n", 0},
        {"\r\n+EUICC: 0\r\n\r\nOK\r\n", 0},
        {"\r\n+EUICC: 2\r\n\r\nOK\r\n", -4},
        {"\r\n+EUICC:", -4},
        {"\r\nERROR\r\n", -5},
        // The echo of the request and unsolicited reports are not the answer: their digits
        // must not pass a slot the modem reports empty or cannot read.
        {"AT+EUICC?\r\r\n+CME ERROR: 10\r\n", -5},
        {"AT+EUICC?\r\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n", -4},
        {"AT+EUICC?\r\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n", 0},
        {"AT+EUICC?\r\r\n+SIND: 1\r\n\r\nERROR\r\n", -5},
        {"\r\n+SIND: 0\r\n\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n", -4},
        {"\r\n+EUICC: \r\n\r\n+SIND: 1\r\n", -4},
        {"\r\n+ECIND: 3,1,0,0,1,0,0,0\r\n\r\n+ECIND: 3,1,0,0,1,0,0,0\r\n\r\n+EUICC: 1\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case gets a new channel on the same node; the old one is destroyed at the end of
        // the loop body, before the next one binds the path.
        ScriptedChannel modem(node(SIM_CHANNEL_DEVICE, 13), c.answer);
        EXPECT_EQ(simCheck(0), c.result);
        EXPECT_EQ(modem.request(), "AT+EUICC?\r\n");
        // The thread notices the close a moment after simCheck has returned, so the flag is
        // polled.
        EXPECT_TRUE(wait_until([&] { return modem.peer_closed(); }, 2000)) << "channel left open";
    }
    EXPECT_NE(root.log().find("simCheck(): simCheck: ret = -4"), std::string::npos);
}

TEST_F(SimCheckTest, WhatTheChannelHeldBeforeTheRequestIsNotTheAnswer) {
    // A tty channel that another user holds open keeps a late answer of a card that was there.
    PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo terminals on this machine";
    // Raw mode comes before the old answer is sent; otherwise the terminal would translate its
    // carriage returns and echo it.
    ASSERT_EQ(dev_set_raw_mode(pty.slave()), 1);
    ASSERT_TRUE(pty.link_at(node(SIM_CHANNEL_DEVICE, 13)));
    ASSERT_TRUE(pty.send("\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"));
    // simCheck blocks until it has an answer, so the modem's side needs its own thread. It sends
    // the new answer only after it has seen the request, which keeps that answer from being
    // dropped together with the old one.
    std::thread modem([&] {
        EXPECT_EQ(pty.read_until("AT+EUICC?\r\n", test_timeout_ms(2000)), "AT+EUICC?\r\n");
        EXPECT_TRUE(pty.send("\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n"));
    });
    // The old answer begins with 0 and would give 0, so -4 proves that the new one was used.
    EXPECT_EQ(simCheck(0), -4);
    // Nothing between the thread's start and this join may leave the test, so only EXPECT is used
    // there: destroying a thread that was not joined ends the program.
    modem.join();
    EXPECT_NE(root.log().find("simCheck(): drop unread: "), std::string::npos) << root.log();
}

TEST_F(SimCheckTest, ATtyChannelIsPutInRawMode) {
    // A terminal left in its default (cooked) mode would echo the request back to the modem and
    // hold the answer back until a line feed.
    PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo terminals on this machine";
    ASSERT_TRUE(pty.link_at(node(SIM_CHANNEL_DEVICE, 13)));
    std::thread modem([&] {
        EXPECT_EQ(pty.read_until("AT+EUICC?\r\n", test_timeout_ms(2000)), "AT+EUICC?\r\n");
        EXPECT_TRUE(pty.send("\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"));
    });
    EXPECT_EQ(simCheck(0), 0);
    modem.join();
    // Terminal settings belong to the device and not to one descriptor, so the pair's own slave
    // end shows what simCheck has set.
    struct termios tio;
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    // Echo and line buffering must be off, and carriage return and line feed must arrive without
    // being turned into each other.
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR), 0u);
}

TEST_F(SimCheckTest, TheSecondSlotUsesChannel14AndTheSecondNameServesWhenTheFirstIsMissing) {
    unlink(node(SIM_CHANNEL_DEVICE, 14).c_str());
    ScriptedChannel modem(node(SIM_CHANNEL_DEVICE_ALT, 14), "+EUICC: 1\r\nOK\r\n");
    EXPECT_EQ(simCheck(1), 0);
    EXPECT_EQ(modem.request(), "AT+EUICC?\r\n");
    // The logged failure shows that the first name was tried before the second; the result alone
    // would not tell.
    EXPECT_NE(root.log().find("simCheck(): open w /dev/CHNPTYW14 fail: "), std::string::npos);
}

TEST_F(SimCheckTest, WithoutEitherChannelTheCheckFails) {
    unlink(node(SIM_CHANNEL_DEVICE, 13).c_str());
    unlink(node(SIM_CHANNEL_DEVICE_ALT, 13).c_str());
    EXPECT_EQ(simCheck(0), -1);
    // A timeout also returns -1, so it is the log that identifies the failed open. The message
    // names the second device, the last one tried.
    EXPECT_NE(root.log().find("simCheck(): open t /dev/CHNPTYT13 fail: "), std::string::npos);
}

TEST_F(SimCheckTest, ASilentModemTimesOutAfterASecondAndTheChannelIsClosed) {
    ScriptedChannel modem(node(SIM_CHANNEL_DEVICE, 13), nullptr);
    // A steady clock, so that a change of the system time cannot disturb the measurement.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(simCheck(0), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // The bound lies 10 ms below the timeout to leave room for rounding. There is no upper bound,
    // since a busy machine may take longer.
    EXPECT_GE(ms, 990);
    EXPECT_NE(root.log().find("simCheck(): poll() timeout: 1000 ms"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return modem.peer_closed(); }, 2000));
}

TEST_F(SimCheckTest, AHungUpChannelIsAnUnexpectedState) {
    // No answer, then a hang-up: the channel turns readable only together with the hang-up.
    ScriptedChannel modem(node(SIM_CHANNEL_DEVICE, 13), nullptr, true);
    // The channel hangs up only after it has read the request, so simCheck is past its write by
    // then. The result differs from the -1 of a timeout.
    EXPECT_EQ(simCheck(0), -2);
    EXPECT_NE(root.log().find("but with an unexpected revents bitmask: "), std::string::npos);
}

// The SD host trees the walk meets. The default root's own card is replaced by each layout.
class TcardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both traces of the default card go: the host folder that tcardOpen walks and the block
        // link that tcardIsPresent looks for.
        clear("/sys/devices/platform/quorvin-sdhci.0");
        clear("/sys/block/mmcblk1");
    }
    void clear(const std::string &path) {
        // rm -rf also succeeds when the path does not exist, so a layout can be cleared before it
        // was ever made. On a link it removes the link and not the target. The quotes keep a host
        // path with spaces in one piece.
        ASSERT_EQ(system(("rm -rf '" + root.host(path) + "'").c_str()), 0);
    }
    void dir(const std::string &path) {
        ASSERT_EQ(system(("mkdir -p '" + root.host(path) + "'").c_str()), 0);
    }
    void link(const std::string &target, const std::string &path) {
        // A test may have removed the folder, and symlink does not create it. The target is stored
        // as plain text, so it need not exist.
        dir("/sys/block");
        ASSERT_EQ(symlink(target.c_str(), root.host(path).c_str()), 0) << path;
    }
    // host: "/sys/devices/..." folder of the SD host
    void card_under(const std::string &host) {
        // The host entry gets a card folder and a power folder beside it, so the walk must tell
        // them apart in whatever order the directory lists them.
        dir(host + "/mmc_host/mmc1/mmc1:0001/block/mmcblk1");
        dir(host + "/mmc_host/mmc1/power");
    }
    TempRoot root;
};

TEST_F(TcardTest, TheHostIsFoundDirectlyOrUnderPlatform) {
    const struct {
        const char *host;
        const char *name;
    } cases[] = {
        {"/sys/devices/quorvin-sdhci.0",
         "../devices/quorvin-sdhci.0/mmc_host/mmc1/mmc1:0001/block/mmcblk1"},
        {"/sys/devices/platform/quorvin-sdhci.0",
         "../devices/platform/quorvin-sdhci.0/mmc_host/mmc1/mmc1:0001/block/mmcblk1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // Both places are cleared, or the card of the previous case could be found instead of this
        // one.
        clear("/sys/devices/quorvin-sdhci.0");
        clear("/sys/devices/platform/quorvin-sdhci.0");
        // Its number is 3 and it has no card, so a walk that accepted the wrong host would fail
        // here.
        dir("/sys/devices/platform/quorvin-sdhci.3/mmc_host/mmc0");  // another host
        card_under(c.host);
        EXPECT_EQ(tcardOpen(), 0);
        // The name is relative and begins with ../devices, the same text that the block link holds
        // in the presence test below.
        EXPECT_STREQ(tcardGetDevName(), c.name);
        EXPECT_NE(root.log().find(std::string("the tcard dir is ") + c.name), std::string::npos);
    }
}

TEST_F(TcardTest, AWalkThatEndsEarlyIsNotFound) {
    const struct {
        const char *what;
        const char *make;  // folder to make, or nullptr
        const char *log;
    } cases[] = {
        {"no host", nullptr, "tcard_get_dev_path(): quorvin-sdhci.0 is not found"},
        {"empty mmc_host", "/sys/devices/platform/quorvin-sdhci.0/mmc_host",
         "tcard_get_dev_path(): the tcard dir is not found"},
        {"host entry without a card", "/sys/devices/platform/quorvin-sdhci.0/mmc_host/mmc1/power",
         "tcard_get_dev_path(): /sys/devices/platform/quorvin-sdhci.0/mmc_host/mmc1/block open "
         "fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear("/sys/devices/platform/quorvin-sdhci.0");
        // Without a folder to make, the host itself is missing. The other two rows let the walk
        // get one step further each.
        if (c.make) dir(c.make);
        EXPECT_EQ(tcardOpen(), -1);
        // The log is not emptied between the cases, but the three messages differ, so an earlier
        // case cannot satisfy a later one. In the last row only power lies under mmc1, so no card
        // folder becomes part of the path and it reads mmc1/block.
        EXPECT_NE(root.log().find(c.log), std::string::npos) << root.log();
    }
    EXPECT_NE(root.log().find("tcardOpen(): ret -1"), std::string::npos);
}

TEST_F(TcardTest, APresentCardIsFoundByItsBlockLinkAndOtherEntriesAreNotExamined) {
    card_under("/sys/devices/platform/quorvin-sdhci.0");
    // Finds the device name whose block link the presence check looks for, so it runs first.
    ASSERT_EQ(tcardOpen(), 0);
    link("../devices/virtual/block/loop0", "/sys/block/loop0");
    dir("/sys/block/notalink");
    link("../devices/platform/quorvin-sdhci.0/mmc_host/mmc1/mmc1:0001/block/mmcblk1",
         "/sys/block/mmcblk1");
    EXPECT_EQ(tcardIsPresent(), 1);
    std::string log = root.log();
    EXPECT_NE(log.find("tcardIsPresent(): TCard is present."), std::string::npos);
    // The plain folder must not be mentioned at all: readlink would fail on it and log an error.
    EXPECT_EQ(log.find("/sys/block/notalink"), std::string::npos);
    EXPECT_EQ(log.find("readlink error"), std::string::npos);

    // Only the link goes while the device folders stay. The -2 stands for a list without the card,
    // and the -1 below for a list that cannot be opened.
    clear("/sys/block/mmcblk1");
    EXPECT_EQ(tcardIsPresent(), -2);
    clear("/sys/block");
    EXPECT_EQ(tcardIsPresent(), -1);
    EXPECT_NE(root.log().find("opendir '/sys/block' fail: No such file or directory(2)"),
              std::string::npos);
}

TEST_F(TcardTest, TheSimulatedSlotFollowsTheCardSwitch) {
    std::string error;
    // The fixture has removed the default card, so the switch has to lay out the slot again before
    // the walk can succeed.
    ASSERT_EQ(sim_set(root.path(), "sdcard", "1", &error), 0) << error;
    EXPECT_EQ(tcardOpen(), 0);
    EXPECT_EQ(tcardIsPresent(), 1);
    ASSERT_EQ(sim_set(root.path(), "sdcard", "0", &error), 0) << error;
    // With the card switched off the walk itself fails, so the removal already shows here and not
    // only in the presence check.
    EXPECT_EQ(tcardOpen(), -1);
}

}  // namespace
