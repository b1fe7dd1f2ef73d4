// The simulated sound cards and the stand-in tinymix and tinyplay, run through the platform's
// shell as the programs run them: the kernel's card link, mixer controls read and set, the
// playback of the factory sample for as long as it lasts, and the errors of a missing card,
// control or file.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/shell.h"
#include "sim/sim.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_root.h"

namespace {

// Drives the command-line mixer and player against a temporary handset root and checks three
// things for each command: its exit status, what it prints, and what it leaves in the logs under
// /sim/audio. Each test builds its own TempRoot, so logs and control values start fresh. The error
// tables run last on the same root, and the log is read again after them to show that a refused
// command recorded nothing.
TEST(SimSoundTools, CardLinkAndMixerControls) {
    TempRoot root;
    char target[32];
    // The result is the length of the target, 5 for "card0". The string comparison that follows
    // also needs the buffer to be terminated, which plain readlink does not do.
    ASSERT_EQ(handset_readlink("/proc/asound/quorvinphone", target, sizeof target), 5);
    EXPECT_STREQ(target, "card0");
    EXPECT_EQ(root.read("/proc/asound/card0/id"), "quorvinphone\n");

    std::string out;
    EXPECT_EQ(run_command("tinymix -D 0 89", &out), 0);
    EXPECT_EQ(out, "0\n");
    EXPECT_EQ(run_command("tinymix -D 0 89 1"), 0);
    EXPECT_EQ(run_command("tinymix -D 0 0 2"), 0);
    // Control 0 was set to 2 in between, so reading 1 here shows that the controls are kept apart.
    EXPECT_EQ(run_command("tinymix -D 0 89", &out), 0);
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(run_command("tinymix -D 0", &out), 0);
    EXPECT_NE(out.find("0\t2\n"), std::string::npos);
    EXPECT_NE(out.find("89\t1\n"), std::string::npos);
    // Only the two sets are logged, in the order they ran; the reads and the full listing add no
    // line.
    EXPECT_EQ(root.read("/sim/audio/mixer.log"),
              "card 0 control 89 value 1\ncard 0 control 0 value 2\n");

    const struct {
        const char *cmd;
        const char *says;
    } errors[] = {
        {"tinymix -D -1 89 0", "no sound card -1"},
        {"tinymix -D 1 0 2", "cannot open the mixer of card 1"},
        {"tinymix -D 0 128 1", "invalid mixer control: 128"},
        {"tinymix -D 0 89 on", "invalid value for control 89"},
    };
    for (const auto &e : errors) {
        EXPECT_EQ(run_command(e.cmd, &out), 1) << e.cmd;
        EXPECT_NE(out.find(e.says), std::string::npos) << e.cmd << ": " << out;
    }
    EXPECT_EQ(root.read("/sim/audio/mixer.log"),
              "card 0 control 89 value 1\ncard 0 control 0 value 2\n");
}

TEST(SimSoundTools, PlaysTheSampleForItsLengthAndRecordsIt) {
    TempRoot root;
    auto begin = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(run_command("tinyplay /system/media/engtest_sample.wav -D 0", &out), 0) << out;
    // Only a lower bound is checked, since the time measured also covers starting the shell and
    // the program.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_EQ(root.read("/sim/audio/playback.log"),
              "card=0 device=0 file=/system/media/engtest_sample.wav ms=500\n");

    // The RIFF and WAVE marks are in place, but only four bytes follow them, too few for a chunk
    // header, so checking the marks alone would let this file through.
    root.write("/system/media/noise.wav", "RIFF....WAVEjunk");
    const struct {
        const char *cmd;
        const char *says;
    } errors[] = {
        {"tinyplay /system/media/engtest_sample.wav -D -1",
         "unable to open PCM device 0 of card -1"},
        {"tinyplay /system/media/engtest_sample.wav -D 3", "unable to open PCM device 0 of card 3"},
        {"tinyplay /system/media/missing.wav", "No such file"},
        {"tinyplay /system/media/noise.wav", "not a RIFF WAVE file"},
        {"tinyplay /system/media/engtest_sample.wav -D", "-D wants a number"},
    };
    for (const auto &e : errors) {
        EXPECT_EQ(run_command(e.cmd, &out), 1) << e.cmd;
        EXPECT_NE(out.find(e.says), std::string::npos) << e.cmd << ": " << out;
    }
    EXPECT_EQ(root.read("/sim/audio/playback.log"),
              "card=0 device=0 file=/system/media/engtest_sample.wav ms=500\n");
}

// A playback that cannot be recorded is a failure, never a silent success: the tests and the
// web view learn of a playback from the record alone.
TEST(SimSoundTools, APlaybackThatCannotBeRecordedFails) {
    TempRoot root;
    // A folder stands where the log file belongs. Opening it for writing fails even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(mkdir(root.host("/sim/audio/playback.log").c_str(), 0755), 0);
    std::string out;
    EXPECT_EQ(run_command("tinyplay /system/media/engtest_sample.wav -D 0", &out), 1);
    EXPECT_NE(out.find("cannot record the playback"), std::string::npos) << out;
}

TEST(SimSoundTools, CardSettingMovesOrRemovesTheLink) {
    TempRoot root;
    std::string error;
    char target[32];
    EXPECT_EQ(sim_set(root.path(), "sound_card", "quorvinphone:none", &error), 0) << error;
    EXPECT_EQ(handset_readlink("/proc/asound/quorvinphone", target, sizeof target), -1);
    EXPECT_EQ(sim_set(root.path(), "sound_card", "quorvinphone:0", &error), 0) << error;
    EXPECT_EQ(handset_readlink("/proc/asound/quorvinphone", target, sizeof target), 5);
    EXPECT_EQ(sim_set(root.path(), "sound_card", "quorvinphone:4", &error), -1);
    EXPECT_NE(error.find("no sound card 4"), std::string::npos) << error;
    // Without a colon and a card the value is refused.
    EXPECT_EQ(sim_set(root.path(), "sound_card", "quorvinphone", &error), -1);
}

}  // namespace
