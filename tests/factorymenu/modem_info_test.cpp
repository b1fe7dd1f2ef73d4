// The start-up thread of the modem link, run on the test's thread against the simulated modem:
// the command sequence per channel count, as the modem received it, and the texts it keeps.
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "factorymenu/modem/modem.h"
#include "platform/properties.h"
#include "tests/factorymenu/modem_test_util.h"
#include "tests/support/pty_pair.h"

namespace {

// Runs the array's strings together with no separator, so ["ab", "c"] gives "abc", the form in
// which the kept text is compared. An empty array gives "".
std::string joined(const nlohmann::json &lines) {
    std::string out;
    for (const auto &l : lines) out += l.get<std::string>();
    return out;
}

TEST(ModemInfo, TwoChannels) {
    ModemRoot modem;
    ASSERT_EQ(property_set("ro.modem.w.count", "2"), 0);
    modem_info_thread(nullptr);

    // Comparing the whole list fixes the order and the node of each command: the second node hears
    // only AT+SFUN=2, and both texts are asked for on the first.
    EXPECT_EQ(modem.received(), two_channel_startup());
    nlohmann::json config = modem_load_config(modem.root.path());
    std::string version = joined(config["version"]);
    std::string cali = joined(config["calibration"]);
    // With an empty configured version, the next comparison would also pass when nothing had been
    // read.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(modem_get_version(), version);
    EXPECT_EQ(modem_get_calibration(), cali);
    EXPECT_EQ(modem_channel_count(), 2);
    EXPECT_GE(modem_channel_fd(0), 0);
    EXPECT_GE(modem_channel_fd(1), 0);

    std::string log = modem.root.log();
    EXPECT_NE(log.find("get ro.modem.w.count = 2"), std::string::npos);
    // The descriptor in the log line must equal the one returned, which ties channel 0 to stty_w1
    // and, below, channel 1 to stty_w4.
    EXPECT_NE(log.find("open /dev/stty_w1 fd=" + std::to_string(modem_channel_fd(0))),
              std::string::npos);
    EXPECT_NE(log.find("open /dev/stty_w4 fd=" + std::to_string(modem_channel_fd(1))),
              std::string::npos);
    EXPECT_NE(log.find("get modem version[" + std::to_string(version.size()) + "]: " + version),
              std::string::npos);
    EXPECT_NE(log.find("get cali info[" + std::to_string(cali.size()) + "]: "), std::string::npos);
}

TEST(ModemInfo, OneChannelSkipsTheSwap) {
    ModemRoot modem;
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    modem_info_thread(nullptr);
    EXPECT_EQ(modem.received(), (std::vector<std::string>{
                                    "/dev/stty_w1 AT",
                                    "/dev/stty_w1 AT+SFUN=2",
                                    "/dev/stty_w1 AT+CGMR",
                                    "/dev/stty_w1 AT+SGMR=0,0,3",
                                }));
    EXPECT_EQ(modem_channel_fd(1), -1);
    EXPECT_STRNE(modem_get_calibration(), "");
}

TEST(ModemInfo, ModemRefusingSfunLeavesTheTextsEmpty) {
    ModemRoot modem;
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    // Set before the start-up runs, since the modem's configuration applies from the next command
    // on. The plain AT keeps its default answer.
    modem.answer("AT+SFUN=2", "\r\nERROR\r\n");
    modem_info_thread(nullptr);
    // As the last line received, the refused command shows that neither text was asked for
    // afterwards.
    EXPECT_EQ(modem.received().back(), "/dev/stty_w1 AT+SFUN=2");
    EXPECT_STREQ(modem_get_version(), "");
    EXPECT_STREQ(modem_get_calibration(), "");
}

TEST(ModemInfo, VersionWithoutCalibration) {
    ModemRoot modem;
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    modem.answer("AT+CGMR", "\r\nV1\r\n\r\nOK\r\n");
    modem.answer("AT+SGMR=0,0,3", "\r\nERROR\r\n");
    modem_info_thread(nullptr);
    // The line breaks and the closing OK of the answer are not part of the kept text.
    EXPECT_STREQ(modem_get_version(), "V1");
    EXPECT_STREQ(modem_get_calibration(), "");
}

TEST(ModemInfo, ATtyChannelIsPutInRawModeAtOpen) {
    ModemRoot modem;
    PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo terminals on this machine";
    ASSERT_TRUE(pty.link_at(modem.root.host("/dev/stty_w1")));
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    // The start-up waits for an answer that this test sends further down, so it needs a thread of
    // its own.
    std::thread info([] { modem_info_thread(nullptr); });
    // The test is the modem: it hears "AT" and refuses it, which ends the start-up.
    EXPECT_EQ(pty.read_until("AT\r", test_timeout_ms(5000)), "AT\r");
    struct termios tio;
    // Terminal settings belong to the terminal, not to a descriptor, so the slave side held here
    // shows what the start-up set through the link.
    ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u) << "the answers would go back to the modem";
    // ICRNL would turn each carriage return of an answer into a newline.
    EXPECT_EQ(tio.c_iflag & ICRNL, 0u);
    ASSERT_TRUE(pty.send("\r\nERROR\r\n"));
    // Once joined, the start-up has written all its log lines.
    info.join();
    EXPECT_NE(modem.root.log().find("<<<< at_rsp: ERROR"), std::string::npos) << modem.root.log();
}

TEST(ModemInfo, CountOtherThanOneOrTwoOpensNothing) {
    ModemRoot modem;
    for (const char *count : {"0", "3", "two"}) {
        ASSERT_EQ(property_set("ro.modem.w.count", count), 0);
        modem_info_thread(nullptr);
        EXPECT_EQ(modem_channel_fd(0), -1) << count;
    }
    // The three runs share one root, so this list covers them all.
    EXPECT_TRUE(modem.received().empty());
    EXPECT_NE(modem.root.log().find("get ro.modem.w.count = 3"), std::string::npos);
    EXPECT_NE(modem.root.log().find("get ro.modem.w.count = 0"), std::string::npos);
}

}  // namespace
