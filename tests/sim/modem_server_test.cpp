// The simulated modem as its clients see it: raw bytes on the AT channel nodes of a served
// root, the record of received commands, and the `set` names that change it while it serves.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/device.h"
#include "sim/areas/modem_sim.h"
#include "sim/sim.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::string_literals;

// Clients of the modem are played here: a test opens a channel node of a served root, writes AT
// commands ending in CR and compares the bytes that come back. Settings are changed while the
// server runs, by name through set or by loading, editing and saving the whole config, and the
// next command shows the effect. What the modem heard is checked in received.log. The fixture
// keeps each opened descriptor for TearDown, which closes them before it stops the server. The
// last test needs no server and checks only the config that a scenario produces.
class SimModem : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void TearDown() override {
        for (int fd : fds) dev_close(fd);
        if (server) sim_serve_stop(server);
    }
    // Opened descriptors are kept in fds and closed in TearDown, so callers must not close them. A
    // failed open is reported and returned as a negative number, without ending the test.
    int open_node(const char *node) {
        int fd = dev_open(node, O_RDWR);
        EXPECT_GE(fd, 0) << node;
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    // Reads what arrives until it ends in `until` (by default a final line), or nothing more
    // comes for wait_ms (stretched by TEST_TIMEOUT_SCALE: an answer that is on its way is
    // waited for; a wait for silence gets the short time it asks for).
    static std::string read_answer(int fd, const std::string &until = "", int wait_ms = -1) {
        // The default is worked out here because it is scaled at run time; a wait passed in by the
        // caller is used unscaled.
        if (wait_ms < 0) wait_ms = test_timeout_ms(1000);
        auto done = [&](const std::string &got) {
            auto ends = [&](const std::string &tail) {
                // The length is checked first, since got.size() - tail.size() would wrap around
                // while the answer is still shorter than the tail.
                return got.size() >= tail.size() &&
                       got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
            };
            return until.empty() ? ends("OK\r\n") || ends("ERROR\r\n") : ends(until);
        };
        std::string got;
        while (!done(got)) {
            struct pollfd p = {fd, POLLIN, 0};
            // The wait starts anew for each piece, so wait_ms limits the silence between pieces
            // and not the whole answer. On a timeout, an error or end of file, whatever came so
            // far is returned and the caller's comparison fails on it.
            if (poll(&p, 1, wait_ms) <= 0) break;
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, n);
        }
        return got;
    }
    // Each call opens a connection of its own and leaves it open until TearDown. Tests that send
    // several commands down one connection use open_node and write instead.
    std::string ask(const char *node, const std::string &bytes, const std::string &until = "") {
        int fd = open_node(node);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        return read_answer(fd, until);
    }
    // The ASSERT ends only this helper, not the calling test: after a refused setting the test
    // goes on and is marked as failed.
    void set(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }

    TempRoot root;
    SimServer *server = nullptr;
    std::vector<int> fds;
};

TEST_F(SimModem, AnswersTheCommandSet) {
    // The order matters: AT+EUICC? gives ERROR on stty_w1 until AT+SFUN=2 has been sent, and the
    // same question later in the table gets the card's state.
    struct Case {
        const char *node;
        const char *command;
        const char *answer;
    } cases[] = {
        {"/dev/stty_w1", "AT", "\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+EUICC?", "\r\nERROR\r\n"},  // the SIM is not switched on yet
        {"/dev/stty_w1", "AT+SMMSWAP=0", "\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+SFUN=2", "\r\nOK\r\n"},
        {"/dev/stty_w4", "AT+SFUN=2", "\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+CGMR", "\r\nHSM_W16.32_P4 2026-10-14 18:20:05 dual-sim\r\n\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+EUICC?", "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"},
        {"/dev/stty_w4", "AT+EUICC?", "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+SPVLOOP=1,1,9,0,0,0", "\r\nOK\r\n"},
        {"/dev/stty_w1", "AT+NOSUCH", "\r\nERROR\r\n"},
    };
    std::vector<std::string> expected_log;
    for (const auto &c : cases) {
        int fd = open_node(c.node);
        std::string cmd = std::string(c.command) + "\r";
        ASSERT_EQ(write(fd, cmd.data(), cmd.size()), (ssize_t)cmd.size());
        EXPECT_EQ(read_answer(fd), c.answer) << c.command;
        // The log holds the node and the command without its CR, also for commands that were
        // answered with ERROR.
        expected_log.push_back(std::string(c.node) + " " + c.command + "\n");
    }
    std::string log;
    for (const auto &l : expected_log) log += l;
    // Compared as a whole, so this has to come before the AT+SGMR question below, which would add
    // a line of its own.
    EXPECT_EQ(root.read("/sim/modem/received.log"), log);

    std::string cali = ask("/dev/stty_w1", "AT+SGMR=0,0,3\r");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(cali.rfind("\r\nBIT0:GSM850 calibrated \r\n", 0), 0u) << cali;
    EXPECT_NE(cali.find("\r\nBIT6:Final Test passed\r\n\r\nOK\r\n"), std::string::npos);
}

TEST_F(SimModem, AnswersTheHandsetsImeiUntilItHasNone) {
    // The IMEI differs from root to root, so the expected value is taken from the root's own
    // state.
    std::string imei = nlohmann::json::parse(root.read("/sim/modem/state.json"))["imei"];
    ASSERT_EQ(imei.size(), 15u);
    EXPECT_EQ(ask("/dev/CHNPTYW13", "AT+CGSN\r"), "\r\n" + imei + "\r\n\r\nOK\r\n");
    set("imei", "356938035643809");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+CGSN\r"), "\r\n356938035643809\r\n\r\nOK\r\n");
    set("imei", "none");
    EXPECT_EQ(ask("/dev/CHNPTYW13", "AT+CGSN\r"), "\r\nERROR\r\n");
    std::string error;
    // With the last digit 9 the Luhn sum is 70, a multiple of ten; with 8 it is 69, so the number
    // is refused.
    EXPECT_EQ(sim_set(root.path(), "imei", "356938035643808", &error), -1) << "a wrong check digit";
}

TEST_F(SimModem, AgentSimChannelsFollowTheCards) {
    set("sim1", "absent");
    // The questions on stty_w1 further down need this; without it they would get ERROR.
    ask("/dev/stty_w1", "AT+SFUN=2\r");
    // The agent writes its request in one piece, CR LF included, and reads one answer.
    EXPECT_EQ(ask("/dev/CHNPTYW13", "AT+EUICC?\r\n"), "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n");
    // The channels ending in 14 show the absent second card as 2,0,255, while those ending in 13
    // still show the first card as ready.
    EXPECT_EQ(ask("/dev/CHNPTYW14", "AT+EUICC?\r\n"), "\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("/dev/CHNPTYT13", "AT+EUICC?\r\n"), "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("/dev/CHNPTYT14", "AT+EUICC?\r\n"), "\r\n+EUICC: 2,0,255\r\n\r\nOK\r\n");
    set("sim0", "locked");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+EUICC?\r"), "\r\n+EUICC: 1,1,1\r\n\r\nOK\r\n");
    set("sim0", "2,1,7");
    // Besides the named states, a card takes three numbers, which appear in the answer as they
    // are.
    EXPECT_EQ(ask("/dev/stty_w1", "AT+EUICC?\r"), "\r\n+EUICC: 2,1,7\r\n\r\nOK\r\n");
    set("sim0", "error");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+EUICC?\r"), "\r\nERROR\r\n");
}

TEST_F(SimModem, CommandsAcrossWritesAndSeveralInOneWrite) {
    int fd = open_node("/dev/stty_w1");
    // Nothing is run until the CR comes: the three writes make one AT+CGMR, and the log below has
    // one line for them.
    ASSERT_EQ(write(fd, "AT+C", 4), 4);
    ASSERT_EQ(write(fd, "GMR", 3), 3);
    ASSERT_EQ(write(fd, "\r", 1), 1);
    EXPECT_NE(read_answer(fd).find("HSM_W16.32"), std::string::npos);
    // The LF after the last CR does not count as a command: the log gains two lines from this
    // write, not three.
    ASSERT_EQ(write(fd, "AT\rAT+SFUN=2\r\n", 14), 14);
    // The default ending would already be met by the first OK, so the tail asked for spans both
    // answers.
    std::string both = read_answer(fd, "OK\r\n\r\nOK\r\n");
    EXPECT_EQ(both, "\r\nOK\r\n\r\nOK\r\n");
    EXPECT_EQ(root.read("/sim/modem/received.log"),
              "/dev/stty_w1 AT+CGMR\n/dev/stty_w1 AT\n/dev/stty_w1 AT+SFUN=2\n");
}

TEST_F(SimModem, SilentErrorAndBackToNormal) {
    set("modem", "silent");
    int fd = open_node("/dev/stty_w1");
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    EXPECT_EQ(read_answer(fd, "", 200), "");
    // An unanswered command is still logged, which tells a silent modem from one that never got
    // the bytes.
    EXPECT_EQ(root.read("/sim/modem/received.log"), "/dev/stty_w1 AT\n");  // heard, not answered
    set("modem", "error");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+CGMR\r"), "\r\nERROR\r\n");
    set("modem", "normal");
    EXPECT_EQ(ask("/dev/stty_w1", "AT\r"), "\r\nOK\r\n");
}

TEST_F(SimModem, DelayedAndSplitAnswers) {
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point t) {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t)
            .count();
    };
    set("modem_delay", "300");
    int fd = open_node("/dev/stty_w1");
    // Taken before the write, so the time measured at the end covers the whole delay and cannot
    // come out short of it.
    auto sent = Clock::now();
    ASSERT_EQ(write(fd, "AT+SFUN=2\r", 10), 10);
    struct pollfd p = {fd, POLLIN, 0};
    // Not yet: nothing comes before the delay has passed (looked at for as long as this
    // thread, however late it runs, is still inside the delay).
    long quiet_ms = 250 - ms_since(sent);
    // Looking stops at 250 ms, 50 short of the delay. If this thread is already later than that,
    // the check is skipped, because the answer may rightly be there.
    if (quiet_ms > 0) {
        EXPECT_EQ(poll(&p, 1, (int)quiet_ms), 0);
    }
    EXPECT_EQ(read_answer(fd), "\r\nOK\r\n");
    EXPECT_GE(ms_since(sent), 300);

    set("modem_delay", "0");
    set("modem_split", "2");
    // The pieces far enough apart that this thread reads the first before the second comes.
    nlohmann::json config = modem_load_config(root.path());
    // The gap is edited in the loaded config, so saving it keeps the modem_split and modem_delay
    // values set just before.
    config["split_gap_ms"] = test_timeout_ms(100);
    std::string error;
    ASSERT_EQ(modem_save_config(root.path(), config, &error), 0) << error;
    ASSERT_EQ(write(fd, "AT+EUICC?\r", 10), 10);
    ASSERT_EQ(poll(&p, 1, test_timeout_ms(1000)), 1);
    char buf[64];
    EXPECT_EQ(read(fd, buf, sizeof buf), 2);  // the first piece alone
    // The first piece is the leading CR LF; joined to the rest it must give the unsplit answer,
    // with nothing lost or doubled at the cut.
    EXPECT_EQ(std::string(buf, 2) + read_answer(fd), "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n");
}

TEST_F(SimModem, PerChannelAnswers) {
    nlohmann::json config = modem_load_config(root.path());
    config["channels"]["/dev/stty_w4"]["mode"] = "silent";
    // An answer given as an array is sent as framed lines with no OK after them, while the plain
    // string below goes out byte for byte. Neither has a final line, so ask is told what ending to
    // wait for.
    config["channels"]["/dev/stty_w1"]["answers"]["AT+CGMR"] = nlohmann::json::array({"V9"});
    config["answers"]["AT+X"] = "raw";
    std::string error;
    ASSERT_EQ(modem_save_config(root.path(), config, &error), 0) << error;
    EXPECT_EQ(ask("/dev/stty_w1", "AT+CGMR\r", "V9\r\n"), "\r\nV9\r\n");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+X\r", "raw"), "raw");
    int fd = open_node("/dev/stty_w4");
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    EXPECT_EQ(read_answer(fd, "", 200), "");
}

TEST_F(SimModem, FaultsOfARealLine) {
    const std::string version = "\r\nHSM_W16.32_P4 2026-10-14 18:20:05 dual-sim\r\n\r\nOK\r\n";
    set("modem_echo", "on");
    // The echo returns the command with its CR, directly ahead of the normal answer.
    EXPECT_EQ(ask("/dev/stty_w1", "AT+CGMR\r"), "AT+CGMR\r" + version);
    set("modem_echo", "off");

    // The report follows every final OK, and nothing else.
    set("modem_urc", "on");
    // The report comes after the OK at which read_answer would normally stop, so the report itself
    // is given as the ending.
    EXPECT_EQ(ask("/dev/stty_w1", "AT\r", "+EUICC: 0,1,1\r\n"), "\r\nOK\r\n\r\n+EUICC: 0,1,1\r\n");
    set("modem_urc", "+SIND: 4");
    EXPECT_EQ(ask("/dev/stty_w1", "AT\r", "+SIND: 4\r\n"), "\r\nOK\r\n\r\n+SIND: 4\r\n");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+NOSUCH\r"), "\r\nERROR\r\n");
    set("modem_urc", "off");
    EXPECT_EQ(ask("/dev/stty_w1", "AT\r"), "\r\nOK\r\n");

    // The one-shot faults hit the next answer only and switch themselves off.
    int fd = open_node("/dev/stty_w1");
    // `ends`: how the faulty answer ends, when it has no final line.
    auto next_answer = [&](const char *fault, const std::string &ends = "") {
        set(fault, "on");
        EXPECT_EQ(write(fd, "AT+CGMR\r", 8), 8);
        std::string got = read_answer(fd, ends);
        // The same command again on the same connection: a normal answer here shows that the fault
        // is spent and left no stray bytes behind.
        EXPECT_EQ(write(fd, "AT+CGMR\r", 8), 8);
        EXPECT_EQ(read_answer(fd), version) << fault << " reached a second answer";
        return got;
    };
    std::string with_nul = next_answer("modem_nul");
    // The s suffix keeps the bytes after the NUL; as a plain C string the expected text would end
    // there.
    EXPECT_EQ(with_nul,
              "\r\nHSM_W16.32_P4 2026-10\0"
              "-14 18:20:05 dual-sim\r\n\r\nOK\r\n"s);
    // The full answer is 52 bytes, so half is 26: the leading CR LF and the text up to the end of
    // the date.
    const std::string half = version.substr(0, version.size() / 2);
    EXPECT_EQ(next_answer("modem_half", half), half);
    nlohmann::json config = modem_load_config(root.path());
    // The server clears a one-shot flag in the stored config too, so saving this config again
    // would not repeat the fault.
    EXPECT_EQ(config["nul_next"], false);
    EXPECT_EQ(config["half_next"], false);

    // Every answer begins with the overlong line until it is switched off.
    set("modem_long", "on");
    for (int i = 0; i < 2; i++) {
        std::string with_long = ask("/dev/stty_w1", "AT+CGMR\r");
        // The search starts at 2 to pass over the CR LF that opens the long line and find the one
        // that closes it.
        size_t long_end = with_long.find("\r\n", 2);
        EXPECT_GT(long_end, 2048u);
        EXPECT_EQ(with_long.substr(long_end), "\r\n" + version);
    }
    set("modem_long", "off");
    EXPECT_EQ(ask("/dev/stty_w1", "AT+CGMR\r"), version);

    std::string help = sim_set_help();
    for (const char *name : {"modem_echo", "modem_urc", "modem_nul", "modem_long", "modem_half"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST_F(SimModem, BadSettingsAreRefused) {
    std::string error;
    EXPECT_EQ(sim_set(root.path(), "modem", "loud", &error), -1);
    EXPECT_NE(error.find("normal, silent or error"), std::string::npos) << error;
    // A card state needs three numbers, as in the accepted "2,1,7".
    EXPECT_EQ(sim_set(root.path(), "sim1", "1,2", &error), -1);
    EXPECT_EQ(sim_set(root.path(), "modem_delay", "-5", &error), -1);
    EXPECT_EQ(sim_set(root.path(), "modem_split", "many", &error), -1);
    EXPECT_EQ(sim_set(root.path(), "modem_echo", "yes", &error), -1);
    EXPECT_NE(error.find("expected on or off"), std::string::npos) << error;
    // A report is a single line, so text with a line break inside is refused.
    EXPECT_EQ(sim_set(root.path(), "modem_urc", "+A: 1\r\n+B: 2", &error), -1);
    // The second card still reads as ready: the refused "1,2" changed nothing.
    EXPECT_EQ(ask("/dev/CHNPTYW14", "AT+EUICC?\r"), "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n");
    EXPECT_NE(sim_set_help().find("sim0"), std::string::npos);
}

TEST_F(SimModem, StoppingRemovesTheNodes) {
    struct stat st;
    ASSERT_EQ(stat(root.host("/dev/stty_w1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    sim_serve_stop(server);
    // Cleared so that TearDown does not stop the same server twice.
    server = nullptr;
    EXPECT_NE(stat(root.host("/dev/stty_w1").c_str(), &st), 0);
    EXPECT_LT(dev_open("/dev/CHNPTYW13", O_RDWR), 0);
}

TEST(SimModemScenario, SectionOverridesDefaultsAndMayBeAbsent) {
    TempRoot root;
    std::string scenario = root.path() + ".scenario.json";  // beside the root: init rebuilds it
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // sim_init_root reads it.
    std::ofstream(scenario) << R"({"modem": {"sims": ["absent"], "version": ["V2"]}})";
    std::string error;
    ASSERT_EQ(sim_init_root(root.path(), scenario, &error), 0) << error;
    nlohmann::json config = modem_load_config(root.path());
    // The scenario's list replaces the default one whole: one card given means one entry, not a
    // second filled in as ready.
    EXPECT_EQ(config["sims"], nlohmann::json::array({"absent"}));
    EXPECT_EQ(config["version"], nlohmann::json::array({"V2"}));
    EXPECT_EQ(config["mode"], "normal");
    EXPECT_FALSE(config["calibration"].empty());

    std::ofstream(scenario, std::ios::trunc) << "{}";
    ASSERT_EQ(sim_init_root(root.path(), scenario, &error), 0) << error;
    config = modem_load_config(root.path());
    // Building again in the same folder brings the defaults back; nothing of the earlier
    // scenario's modem section remains.
    EXPECT_EQ(config["sims"], nlohmann::json::array({"ready", "ready"}));
    EXPECT_EQ(root.read("/sim/modem/received.log"), "");
    remove(scenario.c_str());
}

}  // namespace
