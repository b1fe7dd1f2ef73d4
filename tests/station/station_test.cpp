// The station: its frame and hex handling, its commands' requests and answers, and the whole
// path to a testagent running in a simulated handset.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/properties.h"
#include "sim/core/emulator.h"
#include "sim/sim.h"
#include "station/station_commands.h"
#include "station/station_link.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_root.h"

namespace {

// Checks the station from its byte handling outwards. The first tests call the library in this
// process: words become a request with a sub-command and payload, a request becomes a frame, and a
// response becomes text. The fixture tests then run the real programs against one temporary root
// and compare output and exit status. Across them 0 is success, 1 a failed agent answer, 2 refused
// words and 3 no usable link. An agent has to be started before a station command that needs it,
// or while that command still waits.
TEST(StationHex, ParsesTheFormsAnEngineerTypes) {
    // Separators may stand between bytes but not inside one, so "3C 00" parses and "3 c" is
    // refused. An odd digit count is refused too, while empty text is a valid list of no bytes.
    const struct {
        const char *text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"3c000201", true, {0x3c, 0x00, 0x02, 0x01}},
        {"3C 00 02 01", true, {0x3c, 0x00, 0x02, 0x01}},
        {"0x3c,0x00", true, {0x3c, 0x00}},
        {"", true, {}},
        {"00", true, {0x00}},
        {"3c0", false, {}},
        {"3 c", false, {}},
        {"zz", false, {}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(station_parse_hex(c.text, &out), c.ok) << c.text;
        // After a refusal the content of out is left open, so the bytes are compared for accepted
        // text alone.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(station_hex({0x00, 0x5a, 0xff}), "005aff");
}

TEST(StationFrame, HeaderCarriesLengthTypeAndSubCommand) {
    // Bytes 4 and 5 hold the whole frame's length, low byte first: the 8 header bytes and 4 of
    // payload give 12, 0.
    EXPECT_EQ(station_frame(0x11, {0x3c, 0x00, 0x02, 0x01}),
              (std::vector<uint8_t>{0, 0, 0, 0, 12, 0, 0x38, 0x11, 0x3c, 0x00, 0x02, 0x01}));
    // A length above 255 proves the second length byte is used: 300 + 8 = 308 = 0x134, sent as
    // 0x34, 0x01.
    std::vector<uint8_t> big = station_frame(0x00, std::vector<uint8_t>(300, 0));
    EXPECT_EQ(big[4], 0x34);
    EXPECT_EQ(big[5], 0x01);
}

// Turns a command line into its request without any link. A refused line comes back as sub-command
// 0xEE with an empty payload, a value no case in the tables below expects from an accepted line;
// the reason goes to error when the caller asks for it.
StationRequest build(const std::vector<std::string> &words, std::string *error = nullptr) {
    StationRequest req;
    std::string why;
    const StationCommand *cmd = station_find_command(words[0]);
    EXPECT_NE(cmd, nullptr) << words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    req.sub_cmd = 0xEE;
    // The comma makes both assignments part of the if: a builder may have filled some fields
    // before it refused, and they are wiped here.
    if (cmd && cmd->build(args, &req, &why) != 0) req.sub_cmd = 0xEE, req.payload.clear();
    if (error) *error = why;
    return req;
}

TEST(StationCommands, BuildTheAgentsPayloads) {
    // Payload order is not always word order: "i2c read 2 0x3c 0" sends address 0x3c, register
    // 0x00, then bus 2. An lcd value goes high byte first, so 0x123456 and the three separate
    // bytes 0x12 0x34 0x56 build the same payload.
    const struct {
        std::vector<std::string> words;
        uint8_t sub;
        std::vector<uint8_t> payload;
    } cases[] = {
        {{"send", "0x11", "3c000201"}, 0x11, {0x3c, 0x00, 0x02, 0x01}},
        {{"send", "3"}, 0x03, {}},
        {{"send", "0x00", "00", "01"}, 0x00, {0x00, 0x01}},
        {{"version"}, 0x00, {0x00}},
        {{"log", "on"}, 0x00, {0x01}},
        {{"log", "off"}, 0x00, {0x02}},
        {{"gpio", "read", "5", "1"}, 0x07, {0x00, 5, 1}},
        {{"gpio", "write", "6", "0"}, 0x07, {0x01, 6, 0}},
        {{"gpio", "release", "6"}, 0x07, {0x02, 6}},
        {{"i2c", "read", "2", "0x3c", "0"}, 0x11, {0x3c, 0x00, 0x02, 0x01}},
        {{"lcd", "data", "0x123456"}, 0x02, {0x01, 0x12, 0x34, 0x56}},
        {{"lcd", "data", "0x12", "0x34", "0x56"}, 0x02, {0x01, 0x12, 0x34, 0x56}},
        {{"lcd", "mipi", "on"}, 0x02, {0x11}},
        {{"lcd", "mipi", "off"}, 0x02, {0x12}},
    };
    for (const auto &c : cases) {
        StationRequest req = build(c.words);
        EXPECT_EQ(req.sub_cmd, c.sub) << c.words[0] << " " << c.words.size();
        EXPECT_EQ(req.payload, c.payload) << c.words[0] << " " << c.words.size();
    }
}

TEST(StationCommands, RefuseWordsThatDoNotFit) {
    // Several lines sit just past a limit: 0x100 and pin 256 do not fit one byte, 0x1000000 does
    // not fit three, and "abc" has half a byte left over.
    const std::vector<std::vector<std::string>> bad = {
        {"send"},
        {"send", "0x100"},
        {"send", "1", "abc"},
        {"version", "x"},
        {"log", "maybe"},
        {"gpio", "read", "5"},
        {"gpio", "toggle", "5", "1"},
        {"gpio", "read", "256", "1"},
        {"i2c", "write", "1", "2", "3"},
        {"lcd", "data", "0x1000000"},
        {"lcd", "mipi"},
    };
    for (const auto &words : bad) {
        std::string error;
        StationRequest req = build(words, &error);
        EXPECT_EQ(req.sub_cmd, 0xEE) << words[0] << " " << words.size();
        // A refusal has to explain itself, as this message is what the person at the command line
        // gets.
        EXPECT_FALSE(error.empty()) << words[0] << " " << words.size();
    }
}

TEST(StationCommands, DecodeTheAgentsAnswers) {
    // One string serves every decode below, and the exact comparisons hold only if a decoder
    // replaces its text instead of appending to it.
    std::string text;
    StationRequest i2c = build({"i2c", "read", "2", "0x3c", "0"});
    // A response is the agent's result and its bytes. Here the result 2 is the byte count, and the
    // register's value shown is the second byte, 0x5a.
    StationResponse ok{2, {0x00, 0x5a}};
    EXPECT_EQ(station_find_command("i2c")->decode(i2c, ok, &text), STATION_OK);
    EXPECT_EQ(text, "i2c bus 2 addr 0x3c reg 0x00: 0x5a");
    // A negative result is a failure whatever the command; the named commands put it into words,
    // while send prints the bare number.
    StationResponse failed{-1, {}};
    EXPECT_EQ(station_find_command("i2c")->decode(i2c, failed, &text), STATION_FAILED);
    EXPECT_EQ(text, "failed (agent result -1)");
    StationRequest gpio = build({"gpio", "read", "5", "1"});
    StationResponse level{1, {1}};
    EXPECT_EQ(station_find_command("gpio")->decode(gpio, level, &text), STATION_OK);
    EXPECT_EQ(text, "gpio 5: level 1");
    EXPECT_EQ(station_find_command("send")->decode(gpio, failed, &text), STATION_FAILED);
    EXPECT_EQ(text, "-1\n");
    EXPECT_EQ(station_find_command("send")->decode(gpio, level, &text), STATION_OK);
}

// The programs themselves: an agent in a simulated handset, the station beside it.
class StationAgentTest : public ::testing::Test {
  protected:
    // The agent runs as the first process of its sandbox, where SIGTERM has no default action,
    // so it is ended with SIGKILL straight away.
    void TearDown() override {
        // Tests that expect no agent never start one, so the pointer may be null here.
        if (agent) agent->stop(50);
    }
    void start_agent() { agent.reset(new ChildProcess({TESTAGENT_BIN})); }
    // Runs one station command to its end and returns its standard output. The station gives up on
    // the agent after 5 s, well inside the 15 s allowed for the process, so a missing agent shows
    // as the station's own error. That error text stays in errors_ for the assertion messages.
    std::string run_station(const std::vector<std::string> &args, int *status) {
        std::vector<std::string> argv = {STATION_BIN, "--root", root.path(), "--timeout", "5"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess station(argv);
        *status = station.wait(15000);
        errors_ = station.errors();
        return station.output();
    }
    // The default is empty, so a property nobody set cannot pass for "stopped".
    std::string service(const char *name) const {
        char value[PROPERTY_VALUE_MAX];
        property_get((std::string("init.svc.") + name).c_str(), value, "");
        return value;
    }
    // Members are destroyed in reverse order, so the agent goes before the root it works in.
    TempRoot root;
    std::unique_ptr<ChildProcess> agent;
    std::string errors_;
};

TEST_F(StationAgentTest, SendReadsARegisterAndAnUnknownIdFails) {
    start_agent();
    int status = -1;
    EXPECT_EQ(run_station({"send", "0x11", "3c000201"}, &status), "2\n005a\n") << errors_;
    EXPECT_EQ(status, 0);
    // The decoded text "-1\n" already ends its line and the program adds another newline, hence
    // the empty line where the bytes would be.
    EXPECT_EQ(run_station({"send", "0x03"}, &status), "-1\n\n") << errors_;
    EXPECT_EQ(status, 1) << "the agent's -1 is a failure";
    for (const char *name : {"bootanim", "netd", "surfaceflinger", "zygote"})
        EXPECT_EQ(service(name), "stopped") << name;
    // Two station processes have come and gone by now; the same agent has to outlive them and
    // connect again for the next.
    EXPECT_TRUE(agent->running()) << agent->errors();
    struct stat st;
    EXPECT_EQ(stat(root.host("/data/logcat.log").c_str(), &st), 0) << "the log is captured";
}

TEST_F(StationAgentTest, VersionIsTheAgentsBanner) {
    start_agent();
    int status = -1;
    std::string out = run_station({"send", "0x00", "00"}, &status);
    std::string text = "Autotest Version: AutoTest for android 4.4.2, ";
    std::string hex;
    // Taken as unsigned char so that a byte above 0x7f could not widen to a negative int and print
    // as eight digits.
    for (unsigned char c : text) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    // Fatal, because npos + 1 wraps to 0 and the substr below would quietly take the whole output
    // as the bytes.
    ASSERT_NE(out.find('\n'), std::string::npos) << errors_;
    int len = atoi(out.c_str());
    std::string bytes = out.substr(out.find('\n') + 1);
    EXPECT_EQ(bytes.rfind(hex, 0), 0u) << out;
    // Two hex digits a byte and the closing newline: a result of 2 with "005a\n" would give 2 * 2
    // + 1 = 5.
    EXPECT_EQ((size_t)len * 2 + 1, bytes.size()) << out;
    EXPECT_NE(out.find("2076302e332e31\n"), std::string::npos) << "ends in \" v0.3.1\": " << out;
    EXPECT_EQ(run_station({"version"}, &status).rfind(text, 0), 0u) << errors_;
}

TEST_F(StationAgentTest, NamedCommandsPrintDecodedAnswers) {
    start_agent();
    int status = -1;
    EXPECT_EQ(run_station({"gpio", "read", "5", "1"}, &status), "gpio 5: level 1\n") << errors_;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run_station({"i2c", "read", "2", "0x3c", "0x07"}, &status),
              "failed (agent result -1)\n")
        << errors_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run_station({"lcd", "data", "0x123456"}, &status), "ok\n") << errors_;
    // The value has reached the simulated panel as one word, padded to 32 bits.
    EXPECT_EQ(root.read("/sim/dev/autotst/lcd_words"), "0x00123456\n");
}

// A scan asks until it has results; on a Wi-Fi that is off it gives up at its limit and says
// what is the likely cause.
TEST_F(StationAgentTest, WifiScanWaitsForResultsAndNamesAClosedWifi) {
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    start_agent();
    int status = -1;
    std::string out = run_station({"wifi", "scan", "--wait", "0.5"}, &status);
    EXPECT_EQ(status, 1) << out << errors_;
    // The first line is the decoded last answer, the second comes from the scan's own limit, and
    // both go to standard output.
    EXPECT_EQ(out,
              "nothing found yet (agent result -1)\nnothing within 0.5 s: Wi-Fi not opened "
              "(`station wifi open`), or no access point in range\n");
    EXPECT_EQ(run_station({"wifi", "open"}, &status), "ok\n") << errors_;
    EXPECT_EQ(run_station({"wifi", "scan"}, &status), "scan results ready\n") << errors_;
    EXPECT_EQ(status, 0);
    run_station({"wifi", "close"}, &status);
    // The agent is ended while the simulator still serves its root. TearDown stops it once more,
    // so stop must accept a child that has already ended.
    agent->stop(50);
    sim_serve_stop(server);
}

// Past its first second, a wait for the agent is shown to whoever watches a terminal; a script
// that reads the errors from a pipe gets the error alone.
TEST_F(StationAgentTest, NoAgentIsAClearErrorWithItsOwnStatus) {
    ChildProcess station({STATION_BIN, "--root", root.path(), "--timeout", "1.5", "version"});
    EXPECT_EQ(station.wait(5000), 3);
    EXPECT_EQ(station.output(), "");
    EXPECT_EQ(station.errors(),
              "station: no agent connected within 1.5 s (is testagent running "
              "in this handset?)\n");
}

// The station with its standard error on a terminal, its output in a file.
class TerminalStation {
  public:
    // Starts the station with a plain fork, since its standard error has to be the pty's slave
    // side and its output a file.
    TerminalStation(const PtyPair &pty, const std::vector<std::string> &args,
                    const std::string &out_file) {
        // A cross build's station runs through its emulator, as the test program itself does.
        // Everything is made before the fork: the child of a threaded test only calls execvp.
        std::vector<std::string> words = sim_emulator_for(args[0]);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // These pointers lead into the strings of words, which must not change or go away before
        // execvp has used them.
        for (const auto &a : words) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Close-on-exec drops this descriptor in the station; the copy that dup2 makes on standard
        // output does not inherit the flag and stays open.
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ != 0) {
            if (out >= 0) close(out);
            return;
        }
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // buffers a second time; 127 is the shell's status for a command that could not be run.
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(pty.slave(), STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ~TerminalStation() {
        // A status of 0 or more means the child has been reaped, and its pid may by then belong to
        // another process, so it is signalled only while uncollected.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when it has not ended within timeout_ms.
    int wait(int timeout_ms) {
        // The result of wait_until is not needed: on a timeout status_ keeps its -1.
        wait_until(
            [&] {
                int st;
                // With WNOHANG waitpid returns 0 while the child still runs, which leads to
                // another try.
                if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
                // A death by signal is reported the shell's way, so SIGKILL (9) gives 137 and
                // cannot be taken for an ordinary small exit status.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            },
            timeout_ms);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

TEST_F(StationAgentTest, WaitingForTheAgentIsShownOnATerminalUntilItConnects) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto start = std::chrono::steady_clock::now();
    TerminalStation station(pty, {STATION_BIN, "--root", root.path(), "--timeout", "20", "version"},
                            root.host("/station.out"));
    // The seconds left a line shows, or -1 when it is not the waiting line.
    const std::string line = "\r\033[Kwaiting for the handset's agent (" + root.path() + "): ";
    // For "19 s left" %d takes 19 and the set takes "s left". Its limit of 7 characters fits rest
    // with the terminator, and still leaves room to notice one character too many.
    auto seconds_left = [&](const std::string &shown) {
        int left = -1;
        char rest[8] = {};
        if (shown.rfind(line, 0) != 0 ||
            sscanf(shown.c_str() + line.size(), "%d %7[^\n]", &left, rest) != 2 ||
            std::string(rest) != "s left")
            return -1;
        return left;
    };
    std::string first = pty.read_until("s left", test_timeout_ms(5000));
    auto first_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(first_ms, 1000) << "nothing is shown in the first second";
    int left = seconds_left(first);
    // With a limit of 20 s and at least one second gone, no more than 19 can be left.
    EXPECT_TRUE(left >= 1 && left <= 19) << first;
    std::string next = pty.read_until("s left", test_timeout_ms(5000));
    EXPECT_TRUE(seconds_left(next) >= 0 && seconds_left(next) < left)
        << "the line is rewritten in place as the seconds go: " << next;

    start_agent();
    EXPECT_EQ(station.wait(test_timeout_ms(10000)), 0);
    EXPECT_EQ(root.read("/station.out").rfind("Autotest Version: ", 0), 0u)
        << root.read("/station.out");
    // Whatever more seconds it showed before the agent came, the line ends cleared.
    std::string rest = pty.read_until("\n", 200);
    // The clearing sequence is 4 bytes long. The min keeps the unsigned subtraction from wrapping
    // when fewer bytes came, so a short read fails the comparison and does not throw.
    EXPECT_EQ(rest.substr(rest.size() - std::min<size_t>(rest.size(), 4)), "\r\033[K") << rest;
}

// A second station on a handset whose link another one holds is refused: taking the socket
// over would send the agent, at its next connection, to the one that did not ask for it.
TEST_F(StationAgentTest, ALinkThatAnotherStationHoldsIsNotTakenOver) {
    // This test process plays the first station through the library and holds the link before the
    // program starts.
    StationConn holder;
    std::string error;
    ASSERT_EQ(station_listen(&holder, &error), 0) << error;
    ChildProcess station({STATION_BIN, "--root", root.path(), "--timeout", "0.3", "version"});
    // The status is the same as for a missing agent, so the message below is what tells the two
    // apart.
    EXPECT_EQ(station.wait(5000), 3);
    EXPECT_NE(station.errors().find("another station holds the agent link of " + root.path()),
              std::string::npos)
        << station.errors();
    start_agent();
    // The second station has ended by now. Had it replaced the socket, the agent could not reach
    // this holder and the accept would time out.
    EXPECT_EQ(station_accept(&holder, 10000, &error), 0)
        << "the agent still comes to the first station: " << error;
    station_close(&holder);
}

TEST_F(StationAgentTest, HelpAndUsage) {
    // Asked-for help goes to the output with status 0, while the same usage text for an empty
    // command line goes to the errors with status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *text;  // in the output (status 0) or the errors
    } cases[] = {
        {{"--help"}, 0, "usage: station"},
        {{"gpio", "--help"}, 0, "gpio read PIN SELECTOR"},
        {{"wifi", "--help"}, 0, "  wifi levels: count, level (dBm), weakest (dBm)\n"},
        {{"audio", "--help"}, 0, "  audio record: tone_hz (Hz), peak\n"},
        {{"send", "-h"}, 0, "lower-case hexadecimal"},
        {{}, 2, "usage: station"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"gpio", "read"}, 2, "usage: station gpio read PIN SELECTOR"},
        {{"--timeout", "soon", "version"}, 2, "bad option --timeout"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {STATION_BIN, "--root", root.path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess station(argv);
        // No agent runs here, so a 2 where a 3 might come shows that the words are refused before
        // any wait for the link.
        EXPECT_EQ(station.wait(5000), c.status) << c.text;
        std::string shown = c.status == 0 ? station.output() : station.errors();
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
    }
}

}  // namespace
