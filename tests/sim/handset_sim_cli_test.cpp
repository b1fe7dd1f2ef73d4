// The handset-sim command end to end, as a user runs it.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include "sim/sim.h"
#include "tests/sim/touch_reports.h"
#include "tests/support/child_process.h"
#include "tests/support/input_records.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the real program as a child process, waits up to 10 seconds and gives back its exit status.
// Either output pointer may be null when the caller has no use for that text.
int sim(const std::vector<std::string> &args, std::string *out = nullptr,
        std::string *err = nullptr) {
    std::vector<std::string> argv = {HANDSET_SIM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    int rc = p.wait(10000);
    if (out) *out = p.output();
    if (err) *err = p.errors();
    return rc;
}

// Width and height from a PNG's header chunk.
bool png_size(const std::string &data, unsigned *w, unsigned *h) {
    // A PNG begins with an 8-byte signature, then the first chunk's 4-byte length and its type at
    // offset 12. Width and height follow at 16 and 20, so 24 bytes are the least that can be read
    // without running past the end.
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        data.compare(12, 4, "IHDR") != 0)
        return false;
    // Reads four bytes, highest first: 00 00 01 e0 gives 256 + 224 = 480. The cast to uint8_t
    // comes first because a plain char may be signed, and e0 would then widen to ffffffe0 and
    // spoil the upper bytes.
    auto be32 = [&](size_t at) {
        return (unsigned)(uint8_t)data[at] << 24 | (unsigned)(uint8_t)data[at + 1] << 16 |
               (unsigned)(uint8_t)data[at + 2] << 8 | (unsigned)(uint8_t)data[at + 3];
    };
    *w = be32(16);
    *h = be32(20);
    return true;
}

TEST(HandsetSimCli, InitServeKeyAndScreenshot) {
    TempRoot root;  // rebuilt by the command itself
    std::string out, err;
    ASSERT_EQ(sim({"init", root.path()}, &out, &err), 0) << err;
    EXPECT_NE(out.find(root.path()), std::string::npos) << out;

    // Stays running in the background while the commands below, each a process of its own, work on
    // the same root.
    ChildProcess serve({HANDSET_SIM_BIN, "serve", root.path()});
    // A filled pid file is the sign that the server is up; commands sent earlier could find nobody
    // serving.
    ASSERT_TRUE(wait_until([&] { return !root.read("/sim/serve.pid").empty(); }, 5000))
        << serve.errors();
    ASSERT_EQ(sim({"key", root.path(), "power"}, &out, &err), 0) << err;
    auto records = read_input_node("/dev/input/event0");
    // One key press makes four records: key down, sync, key up, sync.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, EV_KEY);
    EXPECT_EQ(records[0].code, KEY_POWER);
    EXPECT_EQ(records[0].value, 1);
    EXPECT_EQ(records[1].type, EV_SYN);
    EXPECT_EQ(records[2].code, KEY_POWER);
    EXPECT_EQ(records[2].value, 0);
    EXPECT_EQ(records[3].type, EV_SYN);

    ASSERT_EQ(sim({"touch", root.path(), "10,20", "30,40"}, &out, &err), 0) << err;
    EXPECT_FALSE(read_input_node("/dev/input/event1").empty());

    // The picture is written inside the root so that root.read can fetch it by its short name.
    std::string png = root.path() + "/out.png";
    ASSERT_EQ(sim({"screenshot", root.path(), png}, &out, &err), 0) << err;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(png_size(root.read("/out.png"), &w, &h));
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 854u);

    // A status of 0 shows that the server ended in an orderly way on the signal, and the pid file
    // must be cleared with it.
    EXPECT_EQ(serve.stop(), 0) << serve.errors();
    EXPECT_TRUE(root.read("/sim/serve.pid").empty());
}

// The panel is the display the scenario gives (here 320 x 480, with no virtual keys): its
// corners are touched, a point a pixel past any side is refused as bad usage, and so is a drag
// that passes it.
TEST(HandsetSimCli, TouchRefusesPointsOffThePanel) {
    // This bare root serves only as a folder for the scenario file; the root under test is then
    // built from that file.
    TempRoot scratch(TempRoot::bare());
    // The touch range is twice the display's size, 640 for 320 and 960 for 480, so device units
    // and pixels differ. The limits checked below are in pixels.
    scratch.write("/small.json", R"({"extends": "default", "display": {"xres": 320, "yres": 480},
        "input": {"devices": [{"name": "small_ts", "touch": {"x_max": 640, "y_max": 960}}]}})");
    TempRoot root(scratch.path() + "/small.json");
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    // Coordinates count from 0, so the last valid point is 319,479 and the first refused ones are
    // 320 and 480. The final case is a drag whose first and last points are fine, so the message
    // has to name the middle one.
    const struct {
        std::vector<std::string> points;
        const char *refused;  // the point the message names, or null when the touch is taken
    } cases[] = {
        {{"0,0"}, nullptr},           {{"319,0"}, nullptr},
        {{"0,479"}, nullptr},         {{"319,479"}, nullptr},
        {{"-1,0"}, "-1,0"},           {{"0,-1"}, "0,-1"},
        {{"320,0"}, "320,0"},         {{"0,480"}, "0,480"},
        {{"319,480"}, "319,480"},     {{"320,479"}, "320,479"},
        {{"5000,5000"}, "5000,5000"}, {{"10,10", "320,10", "10,20"}, "320,10"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"touch", root.path()};
        args.insert(args.end(), c.points.begin(), c.points.end());
        std::string err;
        // Status 2 stands for bad usage, the same as for a malformed command line.
        EXPECT_EQ(sim(args, nullptr, &err), c.refused ? 2 : 0) << c.points.back();
        if (!c.refused) continue;
        EXPECT_NE(err.find(std::string("handset-sim: touch: ") + c.refused +
                           " is outside the 320 x 480 panel (x 0..319, y 0..479)\n"
                           "usage: handset-sim touch"),
                  std::string::npos)
            << err;
    }
    // What reached the panel (the root's only input device): the four corners, nothing of the
    // refused drag.
    EXPECT_EQ(decode_touch(read_input_node("/dev/input/event0")).contacts, 4);
    sim_serve_stop(server);
}

// The virtual keys below the display are the panel's too; past them is off it.
TEST(HandsetSimCli, TouchTakesTheVirtualKeysBesideTheDisplay) {
    TempRoot root;
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    std::string err;
    // The display's last row is 853, so y 894 lies below it and is taken only because a virtual
    // key is there; y 934 is past the keys and refused.
    EXPECT_EQ(sim({"touch", root.path(), "240,894"}, nullptr, &err), 0) << err;
    EXPECT_EQ(sim({"touch", root.path(), "240,934"}, nullptr, &err), 2);
    // With virtual keys present the message gives the display's range and mentions the keys too,
    // unlike the plain panel of the test above.
    EXPECT_NE(err.find("240,934 is outside the 480 x 854 panel (x 0..479, y 0..853) and its "
                       "virtual keys"),
              std::string::npos)
        << err;
    sim_serve_stop(server);
}

TEST(HandsetSimCli, SetAndItsHelp) {
    TempRoot root;
    std::string out, err;
    ASSERT_EQ(sim({"set", root.path(), "headset", "2"}, &out, &err), 0) << err;
    // The value ends up in the file that programs read for the headset state, with a newline
    // added.
    EXPECT_EQ(root.read("/sys/class/switch/h2w/state"), "2\n");
    // "help" in the place of a setting's name lists the settings instead of changing one.
    ASSERT_EQ(sim({"set", root.path(), "help"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("battery_mv"), std::string::npos) << out;
    // The command line is well formed but the value is refused, so the status is 1 and not the 2
    // of a usage error.
    EXPECT_EQ(sim({"set", root.path(), "headset", "7"}, &out, &err), 1);
    EXPECT_NE(err.find("headset"), std::string::npos) << err;
}

TEST(HandsetSimCli, SetRefusesNamesThatArePathParts) {
    TempRoot root;
    // For sound_card the part before the colon is the name being checked, so ":none" has an empty
    // name, and 65 letters are one more than the 64 allowed. Other rows put the bad part in the
    // setting's own name, and the last one tries to pass two lines where a single one is accepted.
    const struct {
        std::string name, value, says;
    } cases[] = {
        {"sound_card", "..:none", "names a folder"},
        {"sound_card", ".:none", "names a folder"},
        {"sound_card", "../../proc:none", "holds a '/'"},
        {"sound_card", "a/b:0", "holds a '/'"},
        {"sound_card", ":none", "is empty"},
        {"sound_card", std::string(65, 'x') + ":none", "longer than 64"},
        {"sound_card", "tab\there:none", "control character"},
        {"sound_card", "card0:none", "must not begin with \"card\""},
        {"..", "1", "names a folder"},
        {"fm/../..", "1", "holds a '/'"},
        {"modem_urc", "line\nOK", "one line"},
    };
    for (const auto &c : cases) {
        std::string out, err;
        EXPECT_EQ(sim({"set", root.path(), c.name, c.value}, &out, &err), 1)
            << c.name << " " << c.value;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << " " << c.value << ": " << err;
    }
    // Everything the folder-climbing names pointed at is still there.
    for (const char *kept : {"/proc/asound/card0/id", "/proc/asound/cards", "/proc/version"})
        EXPECT_FALSE(root.read(kept).empty()) << kept;
    std::string out, err;
    // A plain name with the same ending is accepted, which shows that the refusals above came from
    // the names and not from ":none".
    EXPECT_EQ(sim({"set", root.path(), "sound_card", "quorvinphone:none"}, &out, &err), 0) << err;
}

TEST(HandsetSimCli, UsageErrorsAndHelp) {
    // Status 2 goes with a command line that cannot be understood, 1 with a proper one that fails
    // on its root, and 0 with a request for help.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *text;  // in standard output or error
    } cases[] = {
        {{}, 2, "usage: handset-sim"},
        {{"--help"}, 0, "commands:"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"init"}, 2, "usage: handset-sim init"},
        {{"key", "--help"}, 0, "Presses and releases"},
        {{"touch", "/tmp", "1;2"}, 2, "bad point"},
        {{"key", "/nonexistent-root", "power"}, 1, "not a handset root"},
        {{"init", "/tmp/x", "--scenario"}, 2, "usage"},
    };
    for (const auto &c : cases) {
        std::string out, err;
        // The first case has no arguments at all, so its label must not index into the empty list.
        EXPECT_EQ(sim(c.args, &out, &err), c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_NE((out + err).find(c.text), std::string::npos) << out << err;
    }
}

TEST(HandsetSimCli, RunServesTheRootAndStopsOnSignal) {
    TempRoot root;
    // Unlike the one-shot commands, this one keeps running until it is signalled, so it is held as
    // a child process and not run through sim().
    ChildProcess run({HANDSET_SIM_BIN, "run", root.path(), "--scenario", "default"});
    ASSERT_TRUE(wait_until([&] { return run.output().find("Ctrl-C") != std::string::npos; }, 5000))
        << run.output() << run.errors();
    // The output is copied once here, so the program names and the log's path have to be printed
    // by the time "Ctrl-C" has appeared.
    std::string out = run.output();
    EXPECT_NE(out.find("factorymenu"), std::string::npos) << out;
    EXPECT_NE(out.find("testagent"), std::string::npos) << out;
    EXPECT_NE(out.find(root.path() + "/sim/log/main.log"), std::string::npos) << out;
    std::string err;
    // A key taken from a second process proves that the root is really being served and not just
    // announced.
    EXPECT_EQ(sim({"key", root.path(), "volumeup"}, nullptr, &err), 0) << err;
    // The final output is looked at after stop(), because "stopped" is expected only once the
    // signal has been handled.
    EXPECT_EQ(run.stop(), 0) << run.errors();
    EXPECT_NE(run.output().find("stopped"), std::string::npos);
}

}  // namespace
