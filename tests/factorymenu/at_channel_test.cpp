// One AT exchange against the simulated modem: how answers are framed into lines, which line
// ends the exchange, what is collected, time-outs, and that nothing read for one exchange
// (late answers, reports, half lines) reaches the next one, on its channel or on the other.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>

#include "factorymenu/modem/modem.h"
#include "platform/device.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

// Exercises modem_send_at and modem_send_at_while over a device descriptor. A case first scripts
// the simulated modem through `modem`, then sends commands on `fd`, and finally compares the
// returned count, the collected text and the log. Scripting has to come before the exchange it is
// meant for, since the modem answers as soon as a command arrives. Settings and unread bytes carry
// over from one exchange to the next within a case, and several cases depend on that. The last
// test leaves the fixture out, because it needs a descriptor that was never opened.
class AtChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        fd = dev_open("/dev/stty_w1", O_RDWR);
        ASSERT_GE(fd, 0) << "cannot connect to the simulated modem";
    }
    void TearDown() override {
        // A failed assertion in SetUp still leads here, with `fd` negative.
        if (fd >= 0) dev_close(fd);
    }
    // Runs one exchange with a buffer of `size`; the collected text lands in `text`.
    int exchange(const char *cmd, int size, int timeout_s = 2) {
        char buf[4096];
        // `size` must not exceed the 4096 bytes of `buf`. The result serves as the length of the
        // text, so a failed exchange (-1) has to become an empty string instead.
        int n = modem_send_at(fd, cmd, buf, size, timeout_s);
        text = n >= 0 ? std::string(buf, n) : std::string();
        return n;
    }

    // The modem sends its answers in pieces of `bytes`, `gap_ms` apart.
    void split(int bytes, int gap_ms) {
        modem.configure([&](nlohmann::json &c) {
            c["split_bytes"] = bytes;
            c["split_gap_ms"] = gap_ms;
        });
    }

    // Built before SetUp opens the device and destroyed only after TearDown has closed it.
    ModemRoot modem;
    int fd = -1;
    std::string text;
};

TEST_F(AtChannel, AnswerFraming) {
    // Lines are joined without a separator and one byte of the buffer stays reserved: with size 8,
    // "1234" and "567" give 7 and fit, while "1234" and "5678" give 8 and fail. Size 0 is no
    // error; the line is passed over and the result is 0.
    struct Case {
        const char *name;
        const char *bytes;
        int size;
        // Number of characters collected, or -1 when the exchange fails.
        int result;
        const char *collected;
    } cases[] = {
        {"ten-byte line", "\r\n0123456789\r\n\r\nOK\r\n", 1024, 10, "0123456789"},
        {"OK inside a word", "\r\nBOOKED\r\n", 1024, 0, ""},
        {"NO CARRIER is intermediate", "\r\nNO CARRIER\r\n\r\nOK\r\n", 1024, 10, "NO CARRIER"},
        {"one-letter lines", "\r\na\r\n\r\nb\r\n\r\nOK\r\n", 1024, 2, "ab"},
        {"bare LF and CR", "x\ny\rOK\n", 1024, 2, "xy"},
        {"ERROR", "\r\n+CME: 3\r\n\r\nERROR\r\n", 1024, -1, ""},
        {"fills size - 1", "\r\n1234\r\n\r\n567\r\n\r\nOK\r\n", 8, 7, "1234567"},
        {"exactly the size", "\r\n1234\r\n\r\n5678\r\n\r\nOK\r\n", 8, -1, ""},
        {"no buffer", "\r\nabc\r\n\r\nOK\r\n", 0, 0, ""},
    };
    for (const auto &c : cases) {
        // The index makes each command distinct (AT+T0, AT+T1 and so on), so each case has its own
        // scripted answer. These commands are not in the known set, so even a line without a
        // matching prefix, such as NO CARRIER, is collected.
        std::string cmd = std::string("AT+T") + std::to_string(&c - cases);
        modem.answer(cmd, c.bytes);
        EXPECT_EQ(exchange(cmd.c_str(), c.size), c.result) << c.name;
        EXPECT_EQ(text, c.collected) << c.name;
    }
    // Left by the "exactly the size" case: 4 + 4 characters against a size of 8.
    EXPECT_NE(modem.root.log().find("[modem_send_at], recv too many word, (8) > (8)"),
              std::string::npos);
}

TEST_F(AtChannel, LogsEachCommandAndLine) {
    int n = exchange("AT+CGMR", 1024);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n, static_cast<int>(text.size()));
    std::string log = modem.root.log();
    std::string fdtext = "[fd:" + std::to_string(fd) + "]";
    EXPECT_NE(log.find(fdtext + " >>>> at_cmd: AT+CGMR"), std::string::npos) << log;
    EXPECT_NE(log.find(fdtext + " <<<< at_rsp: OK"), std::string::npos) << log;
    EXPECT_EQ(modem.received(), std::vector<std::string>{"/dev/stty_w1 AT+CGMR"});
}

TEST_F(AtChannel, SplitAnswerIsReassembled) {
    // Three-byte pieces cut both the line and its CR LF: the first is CR LF and "+", the second
    // "X: ".
    split(3, 5);
    modem.answer("AT+X", "\r\n+X: 12,34\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+X", 1024), 9);
    EXPECT_EQ(text, "+X: 12,34");
}

TEST_F(AtChannel, PromptCountsAsALine) {
    split(4, 50);  // the prompt arrives alone; the final line comes in a later write
    modem.answer("AT+CMGS=1", "\r\n> \r\nOK\r\n");
    // The first four bytes are CR LF, ">" and a space, so the prompt has no line end of its own
    // when it is read. Its space is kept, hence 2.
    EXPECT_EQ(exchange("AT+CMGS=1", 1024), 2);
    EXPECT_EQ(text, "> ");
}

TEST_F(AtChannel, BytesAfterTheFinalLineAreDroppedNotGivenToTheNextExchange) {
    // After the final OK come one whole line and one without a line end; both must be dropped.
    modem.answer("AT+A", "\r\nOK\r\n\r\nleft\r\n\r\nhal");
    modem.answer("AT+B", "\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+A", 1024), 0);
    EXPECT_EQ(exchange("AT+B", 1024), 0);
    EXPECT_EQ(text, "");
    std::string log = modem.root.log();
    std::string fdtext = "[fd:" + std::to_string(fd) + "]";
    EXPECT_NE(log.find(fdtext + " drop unread: left"), std::string::npos) << log;
    EXPECT_NE(log.find(fdtext + " drop unread: hal"), std::string::npos) << log;
}

TEST_F(AtChannel, ALateAnswerIsDroppedBeforeTheNextCommand) {
    modem.answer("AT+SLOW", "\r\n+SLOW: 1\r\n\r\nOK\r\n");
    modem.configure([](nlohmann::json &c) { c["delay_ms"] = 1200; });
    // The answer takes 1200 ms and the limit is 1 s, so the exchange gives up before it comes.
    EXPECT_EQ(exchange("AT+SLOW", 1024, 1), -1);
    // Waits without reading until the late bytes are there; otherwise the next command could go
    // out before there is anything to drop.
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, test_timeout_ms(3000)), 1) << "the late answer never came";
    modem.configure([](nlohmann::json &c) { c["delay_ms"] = 0; });
    EXPECT_EQ(exchange("AT+CGMR", 1024), 42);
    EXPECT_EQ(text, "HSM_W16.32_P4 2026-10-14 18:20:05 dual-sim");
    EXPECT_NE(modem.root.log().find("drop unread: +SLOW: 1"), std::string::npos);
}

TEST_F(AtChannel, WhatOneChannelLeftNeverReachesTheOther) {
    int other = dev_open("/dev/stty_w4", O_RDWR);
    ASSERT_GE(other, 0);
    char buf[512];
    // A null buffer of size 0 suits a command whose only answer is OK.
    ASSERT_EQ(modem_send_at(fd, "AT+SFUN=2", nullptr, 0, 2), 0);
    ASSERT_EQ(modem_send_at(other, "AT+SFUN=2", nullptr, 0, 2), 0);
    modem.configure([](nlohmann::json &c) {
        c["sims"][1] = "absent";
        c["urc"] = "+EUICC: 0,1,1";  // a ready card reported after every OK
    });
    // Half an answer on one channel, then the modem falls silent there.
    modem.configure([](nlohmann::json &c) { c["half_next"] = true; });
    // "+EUICC: 0" arrives without a line end and stays behind when the second is up.
    EXPECT_EQ(modem_send_at(fd, "AT+EUICC?", buf, sizeof buf, 1), -1);
    // 13 is the length of "+EUICC: 0,1,1"; the leftover half line must not be joined to it.
    EXPECT_EQ(modem_send_at(fd, "AT+EUICC?", buf, sizeof buf, 2), 13);
    // The report has the same prefix as a real answer, so the prefix cannot tell them apart. Had
    // it crossed over, this channel would show a ready card instead of the absent one.
    int n = modem_send_at(other, "AT+EUICC?", buf, sizeof buf, 2);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "+EUICC: 2,0,255");
    dev_close(other);
    // The line break in the searched text proves that the logged line stops after the 0.
    EXPECT_NE(modem.root.log().find("drop unread: +EUICC: 0\n"), std::string::npos)
        << "the half line is logged";
}

TEST_F(AtChannel, OnlyTheCommandsOwnLinesAreCollected) {
    struct Case {
        const char *name;
        // Decides which lines count: AT+EUICC? takes those with its own prefix, AT+SFUN=2 takes
        // none, and AT+CGMR takes plain text.
        const char *cmd;
        const char *bytes;
        int result;
        const char *collected;
    } cases[] = {
        {"report before the answer", "AT+EUICC?",
         "\r\n+SIND: 0\r\n\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n", 15, "+EUICC: 2,0,255"},
        {"echo", "AT+EUICC?", "AT+EUICC?\r\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n", 15,
         "+EUICC: 2,0,255"},
        {"a command that answers with OK only", "AT+SFUN=2", "\r\n+SIND: 4\r\n\r\nOK\r\n", 0, ""},
        {"no card line at all", "AT+EUICC?", "\r\n+SIND: 0\r\n\r\nOK\r\n", 0, ""},
        {"an error after a report", "AT+EUICC?", "\r\n+SIND: 0\r\n\r\n+CME ERROR: 10\r\n", -1, ""},
        {"echoed text lines", "AT+CGMR", "AT+CGMR\r\r\nV1\r\n\r\nOK\r\n", 2, "V1"},
    };
    for (const auto &c : cases) {
        // Several cases reuse a command, so each new script has to replace the one before.
        modem.answer(c.cmd, c.bytes);
        EXPECT_EQ(exchange(c.cmd, 512), c.result) << c.name;
        EXPECT_EQ(text, c.collected) << c.name;
    }
    std::string log = modem.root.log();
    EXPECT_NE(log.find("skip unsolicited: +SIND: 0"), std::string::npos) << log;
    EXPECT_NE(log.find("skip echo: AT+EUICC?"), std::string::npos) << log;
}

TEST_F(AtChannel, NulBytesAndOverlongLinesDoNotStallTheChannel) {
    modem.configure([](nlohmann::json &c) { c["nul_next"] = true; });
    EXPECT_EQ(exchange("AT+CGMR", 1024), 42);
    EXPECT_EQ(text, "HSM_W16.32_P4 2026-10-14 18:20:05 dual-sim");
    modem.configure([](nlohmann::json &c) { c["long_lines"] = true; });
    EXPECT_EQ(exchange("AT+CGMR", 1024), 42);
    EXPECT_EQ(text, "HSM_W16.32_P4 2026-10-14 18:20:05 dual-sim");
    EXPECT_EQ(exchange("AT", 1024), 0);
    std::string log = modem.root.log();
    // The NUL setting affects one answer only, whereas the long lines stay on for both later
    // exchanges, hence one entry and two.
    EXPECT_EQ(count_of(log, "recv NUL byte, dropped (1)"), 1) << log;
    EXPECT_EQ(count_of(log, "recv line too long, dropped"), 2) << log;
}

TEST_F(AtChannel, GivingUpEndsTheWaitAtOnce) {
    // Static because the lambda passed below captures nothing; it is set again in the body since a
    // repeated run in the same process would find it false.
    static std::atomic<bool> go_on{true};
    go_on = true;
    modem.configure([](nlohmann::json &c) { c["mode"] = "silent"; });
    std::thread operator_leaves([this] {
        // The flag drops only once the command has arrived, so it is the wait for the answer that
        // gets cut short, well inside the 30 s limit.
        wait_until([&] { return !modem.received().empty(); });
        go_on = false;
    });
    char buf[64];
    EXPECT_EQ(
        modem_send_at_while(fd, "AT+EUICC?", buf, sizeof buf, 30, [] { return go_on.load(); }), -1);
    // The thread uses this frame's objects and must be joined before they go.
    operator_leaves.join();
    EXPECT_NE(modem.root.log().find("[modem_send_at], given up"), std::string::npos);
}

TEST_F(AtChannel, OverflowDoesNotLeaveItsFinalLineForTheNextExchange) {
    modem.answer("AT+BIG", "\r\n0123456789\r\n\r\nmore\r\n\r\nOK\r\n");
    modem.answer("AT+NEXT", "\r\nX\r\n\r\nOK\r\n");
    // The first line alone, ten characters, exceeds the size of 8, so "more" and OK are still to
    // come when the exchange fails.
    EXPECT_EQ(exchange("AT+BIG", 8), -1);
    // A leftover OK would end this exchange with 0 instead of 1.
    EXPECT_EQ(exchange("AT+NEXT", 1024), 1);
    EXPECT_EQ(text, "X");
}

TEST_F(AtChannel, SilentModemTimesOut) {
    modem.configure([](nlohmann::json &c) { c["mode"] = "silent"; });
    EXPECT_EQ(exchange("AT", 1024, 1), -1);
    EXPECT_NE(modem.root.log().find("[modem_send_at], select time out"), std::string::npos);
    // The command did reach the modem, and it was sent once, without a retry.
    EXPECT_EQ(modem.received(), std::vector<std::string>{"/dev/stty_w1 AT"});
}

TEST_F(AtChannel, ModemFallingSilentMidAnswerTimesOut) {
    std::string error;
    ASSERT_EQ(sim_set(modem.root.path(), "modem_half", "on", &error), 0) << error;
    EXPECT_EQ(exchange("AT+CGMR", 1024, 1), -1);
    // Differs from the "select time out" of a modem that sends nothing: here part of the answer
    // had already come.
    EXPECT_NE(modem.root.log().find("[modem_send_at], read time out"), std::string::npos);
}

TEST_F(AtChannel, ErrorModeFailsEveryCommand) {
    modem.configure([](nlohmann::json &c) { c["mode"] = "error"; });
    EXPECT_EQ(exchange("AT", 1024), -1);
    EXPECT_EQ(exchange("AT+CGMR", 1024), -1);
}

TEST(AtChannelNoModem, FailsWithoutChannelOrCommand) {
    TempRoot root;
    char buf[16];
    // The failed write is reported with the command's length, 2 for "AT".
    EXPECT_EQ(modem_send_at(-1, "AT", buf, sizeof buf, 1), -1);  // channel 0 never opened
    EXPECT_NE(root.log().find("[modem_send_at], write err, ret=-1, cmd_len=2"), std::string::npos)
        << root.log();
    // A null command is refused as a bad parameter, with a log line different from that of a
    // failed write.
    EXPECT_EQ(modem_send_at(-1, nullptr, buf, sizeof buf, 1), -1);
    EXPECT_NE(root.log().find("[modem_send_at], error param"), std::string::npos);
}

}  // namespace
