// One AT exchange against the simulated modem: how answers are framed into lines, which line
// ends the exchange, what is collected, time-outs, and what carries over to the next exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/modem/modem.h"
#include "platform/device.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

class AtChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        fd = dev_open("/dev/stty_w1", O_RDWR);
        ASSERT_GE(fd, 0) << "cannot connect to the simulated modem";
    }
    void TearDown() override {
        if (fd >= 0) dev_close(fd);
    }
    // Runs one exchange with a buffer of `size`; the collected text lands in `text`.
    int exchange(const char *cmd, int size, int timeout_s = 2) {
        char buf[4096];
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

    ModemRoot modem;
    int fd = -1;
    std::string text;
};

TEST_F(AtChannel, AnswerFraming) {
    struct Case {
        const char *name;
        const char *bytes;
        int size;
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
        std::string cmd = std::string("AT+T") + std::to_string(&c - cases);
        modem.answer(cmd, c.bytes);
        EXPECT_EQ(exchange(cmd.c_str(), c.size), c.result) << c.name;
        EXPECT_EQ(text, c.collected) << c.name;
    }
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
    split(3, 5);
    modem.answer("AT+X", "\r\n+X: 12,34\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+X", 1024), 9);
    EXPECT_EQ(text, "+X: 12,34");
}

TEST_F(AtChannel, PromptCountsAsALine) {
    split(4, 50);  // the prompt arrives alone; the final line comes in a later write
    modem.answer("AT+CMGS=1", "\r\n> \r\nOK\r\n");
    EXPECT_EQ(exchange("AT+CMGS=1", 1024), 2);
    EXPECT_EQ(text, "> ");
}

TEST_F(AtChannel, BytesAfterTheFinalLineGoToTheNextExchange) {
    modem.answer("AT+A", "\r\nOK\r\n\r\nleft\r\n");
    modem.answer("AT+B", "\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+A", 1024), 0);
    EXPECT_EQ(exchange("AT+B", 1024), 4);
    EXPECT_EQ(text, "left");
}

TEST_F(AtChannel, OverflowDoesNotLeaveItsFinalLineForTheNextExchange) {
    modem.answer("AT+BIG", "\r\n0123456789\r\n\r\nmore\r\n\r\nOK\r\n");
    modem.answer("AT+NEXT", "\r\nX\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange("AT+BIG", 8), -1);
    EXPECT_EQ(exchange("AT+NEXT", 1024), 1);
    EXPECT_EQ(text, "X");
}

TEST_F(AtChannel, SilentModemTimesOut) {
    modem.configure([](nlohmann::json &c) { c["mode"] = "silent"; });
    EXPECT_EQ(exchange("AT", 1024, 1), -1);
    EXPECT_NE(modem.root.log().find("[modem_send_at], select time out"), std::string::npos);
    EXPECT_EQ(modem.received(), std::vector<std::string>{"/dev/stty_w1 AT"});
}

TEST_F(AtChannel, ModemFallingSilentMidAnswerTimesOut) {
    modem.answer("AT+HALF", "\r\n+HALF: 1\r\n");
    EXPECT_EQ(exchange("AT+HALF", 1024, 1), -1);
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
    EXPECT_EQ(modem_send_at(-1, "AT", buf, sizeof buf, 1), -1);  // channel 0 never opened
    EXPECT_NE(root.log().find("[modem_send_at], write err, ret=-1, cmd_len=2"), std::string::npos)
        << root.log();
    EXPECT_EQ(modem_send_at(-1, nullptr, buf, sizeof buf, 1), -1);
    EXPECT_NE(root.log().find("[modem_send_at], error param"), std::string::npos);
}

}  // namespace
