// The audio recorder, testAudioIN and the headset state against the simulated media server:
// microphone choice, the 1600-byte block read in four pieces, failures, and the jack file.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/services.h"
#include "testagent/devices/audio.h"
#include "testagent/handlers/handlers.h"
#include "tests/testagent/agent_test_util.h"
#include "tests/testagent/audio_test_util.h"

namespace {

// Records from the simulated microphones, through testAudioIN or the recorder functions beneath
// it, and checks the samples and the routing log. The handler's actions are 1 to open, 2 to query,
// 3 to read a piece and 4 to close. A read with index 0 records a new block, and indexes 1 to 3
// hand out the rest of it, so the pieces must be fetched in order. The recorder is process-wide,
// and TearDown closes it before the root goes. The headset state is tested apart, with a root of
// its own.
class AudioRecorderTest : public ::testing::Test {
  protected:
    void TearDown() override { in(0x00, 0x04); }
    int in(uint8_t dev, uint8_t action, uint8_t index = 0, std::vector<uint8_t> *bytes = nullptr) {
        uint8_t payload[] = {dev, action, index};
        uint8_t rsp[2048];
        int n = testAudioIN(payload, sizeof payload, rsp, sizeof rsp);
        // On an error or an empty answer the caller's vector keeps what it had, so it should be
        // passed in empty.
        if (bytes && n > 0) bytes->assign(rsp, rsp + n);
        return n;
    }
    // Reads pieces 0 to 3 and returns the samples of the whole block.
    std::vector<int16_t> read_block(uint8_t dev) {
        std::vector<uint8_t> block;
        for (uint8_t index = 0; index < 4; index++) {
            std::vector<uint8_t> piece;
            // A fatal assertion cannot be used in a function that returns a value. A short piece
            // is reported here and the block simply comes out shorter.
            EXPECT_EQ(in(dev, 0x03, index, &piece), 400) << "piece " << (int)index;
            block.insert(block.end(), piece.begin(), piece.end());
        }
        std::vector<int16_t> s(block.size() / 2);
        if (!s.empty()) memcpy(s.data(), block.data(), block.size());
        return s;
    }
    TempRoot root;
};

TEST_F(AudioRecorderTest, UnknownInputDeviceLeavesNothingOpen) {
    EXPECT_EQ(audRcrderOpen(3, 16000), -2);
    EXPECT_NE(root.log().find("is invalid"), std::string::npos);
    uint8_t buf[16];
    EXPECT_EQ(audRcrderRecord(buf, sizeof buf), -1) << "no recorder";
    EXPECT_EQ(audRcrderOpen(AUD_INDEV_BUILTIN_MIC, 16000), 0);
    // As with the player, a second open succeeds without switching: the built-in microphone stays
    // in use.
    EXPECT_EQ(audRcrderOpen(AUD_INDEV_BACK_MIC, 16000), 0) << "already open";
    EXPECT_NE(root.log().find("audRcrderOpen(): already opened!"), std::string::npos);
    // Success is 0, not the number of bytes recorded.
    EXPECT_EQ(audRcrderRecord(buf, sizeof buf), 0);
    EXPECT_EQ(audRcrderClose(), 0);
    EXPECT_EQ(audRcrderClose(), 0);
}

TEST_F(AudioRecorderTest, OpenInstallsThePermissionServiceAndPrimesTheCapture) {
    // Must run before the open, which registers the service under this process's id.
    EXPECT_EQ(android::defaultServiceManager()->checkService("permission"), nullptr);
    EXPECT_EQ(audRcrderOpen(AUD_INDEV_BUILTIN_MIC, 16000), 0);
    EXPECT_EQ(root.read("/sim/binder/permission"), std::to_string(getpid()) + "\n");
    EXPECT_NE(root.log().find("permInstallService(): !! permission service is null !!"),
              std::string::npos);
    // Nothing has been recorded yet, so all four reads belong to the open itself.
    EXPECT_EQ(count_of(root.log(), "retunnum = 5120"), 4) << "four priming reads";
    EXPECT_NE(root.read("/sim/audio/routing.log").find("record start builtin rate=16000"),
              std::string::npos);
}

TEST_F(AudioRecorderTest, ReadBeforeOpenFails) {
    EXPECT_EQ(in(0x00, 0x03, 0x00), -1);
    EXPECT_EQ(in(0x00, 0x02), -1);
    EXPECT_EQ(in(0x00, 0x09), -1) << "unknown action";
}

TEST_F(AudioRecorderTest, FourPiecesFormOneRecording) {
    ASSERT_EQ(in(0x00, 0x01), 0);
    EXPECT_EQ(in(0x00, 0x02), 0);
    std::vector<int16_t> s = read_block(0x00);
    // Four pieces of 400 bytes are 1600 bytes, or 800 samples of 16 bits.
    ASSERT_EQ(s.size(), 800u);
    // 50 ms of the built-in microphone's 1000 Hz tone, continuous across the pieces: no step
    // between neighbours is larger than the sine's steepest slope allows.
    EXPECT_NEAR(tone_hz(s, 16000), 1000, 40);
    // A sine of amplitude 8000 changes by at most 2 * pi * 1000 / 16000 * 8000, about 3141, from
    // one sample to the next; 50 is added for rounding. A piece is 200 samples, 12.5 periods, so a
    // skipped or repeated one would join half a period off.
    int steepest = (int)(2 * 3.1416 * 1000 / 16000 * 8000) + 50;
    for (size_t i = 1; i < s.size(); i++)
        ASSERT_LE(std::abs(s[i] - s[i - 1]), steepest) << "sample " << i;
    // The four priming reads and the one for index 0 make five.
    EXPECT_EQ(count_of(root.log(), "audRcrderRecord ++"), 5) << "index 0 alone records";
    std::vector<uint8_t> nothing;
    // An index past the last piece is answered with no bytes, not with an error.
    EXPECT_EQ(in(0x00, 0x03, 0x04, &nothing), 0);
    EXPECT_TRUE(nothing.empty());
    EXPECT_NE(root.log().find("index = 4\n"), std::string::npos);
    EXPECT_EQ(in(0x00, 0x04), 0);
    EXPECT_EQ(in(0x00, 0x02), -1) << "closed";
}

TEST_F(AudioRecorderTest, EachMicrophoneIsHeard) {
    // Each simulated microphone has its own pitch, so the measured frequency tells which one was
    // recorded. The tolerance of 40 Hz is far smaller than the gaps between them.
    const struct {
        uint8_t dev;
        const char *mic;
        const char *connected;  // routing line of the device made available
        double hz;
    } cases[] = {
        {0x01, "headset", "setDeviceConnectionState 0x80000010 1 0", 500},
        {0x02, "back", "setDeviceConnectionState 0x80000080 1 0", 2000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(in(c.dev, 0x01), 0);
        std::string routing = root.read("/sim/audio/routing.log");
        EXPECT_NE(routing.find(c.connected), std::string::npos) << c.mic;
        EXPECT_NE(routing.find(std::string("record start ") + c.mic), std::string::npos);
        EXPECT_NEAR(tone_hz(read_block(c.dev), 16000), c.hz, 40) << c.mic;
        // Without this close the next round would go on with the microphone of this one.
        EXPECT_EQ(in(c.dev, 0x04), 0);
    }
}

TEST_F(AudioRecorderTest, FailedOpenShowsOnlyInQueryAndRead) {
    EXPECT_EQ(in(0x07, 0x01), 0) << "the open's failure is not reported by the open";
    EXPECT_EQ(in(0x07, 0x02), -1);
    EXPECT_EQ(in(0x07, 0x03, 0x00), -1);

    root.write("/sim/audio/config", "mic builtin none\n");
    // Called directly, the open does return its error, here -ENODEV (-19) from the capture,
    // because the configuration takes the microphone away.
    EXPECT_EQ(audRcrderOpen(AUD_INDEV_BUILTIN_MIC, 16000), -3);
    EXPECT_NE(root.log().find("set error: status = -19"), std::string::npos);
}

TEST_F(AudioRecorderTest, SilentMicrophoneGivesZeros) {
    root.write("/sim/audio/config", "mic builtin 0 8000\n");
    ASSERT_EQ(in(0x00, 0x01), 0);
    std::vector<int16_t> s = read_block(0x00);
    // An empty block would satisfy this count as well; the length checks in read_block exclude
    // that.
    EXPECT_EQ(std::count(s.begin(), s.end(), 0), (long)s.size());
}

TEST(HeadsetStateTest, NumberInTheSwitchFile) {
    TempRoot root;
    const struct {
        const char *text;  // nullptr: no file
        int state;
    } cases[] = {{nullptr, 255}, {"0\n", 0}, {"1", 1}, {"2\n", 2}, {"258\n", 2}, {"x", 0}};
    // A missing file gives 255 and text without a number gives 0. The result is one byte wide, so
    // 258 becomes 258 - 256 = 2.
    for (const auto &c : cases) {
        // Removed in each round, so the case without text really finds no file.
        unlink(root.host("/sys/class/switch/h2w/state").c_str());
        if (c.text) root.write("/sys/class/switch/h2w/state", c.text);
        EXPECT_EQ(headsetPlugState(), c.state) << (c.text ? c.text : "missing");
    }
    EXPECT_NE(root.log().find("headsetPlugState(): open '/sys/class/switch/h2w/state' error: "),
              std::string::npos);
}

}  // namespace
