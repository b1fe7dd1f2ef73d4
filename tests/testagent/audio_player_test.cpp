// The audio player and testAudioOUT against the simulated media server: routes, frame counts,
// looping and synchronous play, and the tone that actually reaches the route's output.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/media.h"
#include "testagent/devices/audio.h"
#include "tests/testagent/agent_test_util.h"
#include "tests/testagent/audio_test_util.h"

namespace {

// Plays sound through the audio player, called directly or by command 0x0B, and checks what
// arrives in the simulated root. Routing calls and track starts are read from routing.log, the
// samples from the route's wav file. The player is one process-wide object: it must be opened
// before it plays and closed before another route or format can take effect, so TearDown closes it
// while the root still exists. Sound is produced in the background, so most checks poll with
// wait_until before they look at samples.
class AudioPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { testRegisterCommands(); }
    void TearDown() override { audPlayerClose(); }
    std::string routing() const { return root.read("/sim/audio/routing.log"); }
    std::vector<int16_t> played(const char *route) const { return wav_samples(root, route); }
    // testAudioOUT as the host reaches it, through the dispatcher.
    int out(std::vector<uint8_t> payload) { return dispatch_command(0x0B, payload).result; }
    TempRoot root;
};

TEST_F(AudioPlayerTest, SecondOpenKeepsTheFirstRouteFormatAndMode) {
    ASSERT_EQ(audPlayerOpen(0, 44100, 0, 0), 0);
    std::string after_first = routing();
    EXPECT_NE(after_first.find("setPhoneState 0 0\n"), std::string::npos);
    EXPECT_NE(after_first.find("setForceUse 1 1 0\n"), std::string::npos);
    // Asks for another route, rate, channel count and play mode at once. It returns 0 although
    // none of them is taken, so a caller cannot tell from the result that the old settings stand.
    EXPECT_EQ(audPlayerOpen(2, 8000, 1, 1), 0);
    EXPECT_NE(root.log().find("audPlayerOpen(): already opend!"), std::string::npos);
    EXPECT_EQ(routing(), after_first) << "the second open routes nothing";
    const uint8_t pcm[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    ASSERT_EQ(audPlayerPlay(pcm, sizeof pcm), 0);
    ASSERT_TRUE(wait_until([&] { return !played("speaker").empty(); }, 2000));
    // The track starts on the first play and still has the first open's speaker, 44100 Hz and
    // single channel.
    EXPECT_NE(routing().find("track start speaker stream=3 rate=44100 channels=1"),
              std::string::npos);
}

TEST_F(AudioPlayerTest, FrameCountIsAtLeast2048) {
    // The frame count is the larger of the server's minimum and 2048: 1024 is raised to 2048,
    // while 4096 stays.
    const struct {
        const char *min;
        uint32_t frames;
    } cases[] = {{"1024", 2048}, {"4096", 4096}, {"2048", 2048}};
    // This is -1 seen as an unsigned number, so a caller must not take it for a size.
    EXPECT_EQ(audPlayerFrameCount(), 0xFFFFFFFFu) << "unset while closed";
    for (const auto &c : cases) {
        root.write("/sim/audio/config", std::string("min_frame_count ") + c.min + "\n");
        ASSERT_EQ(audPlayerOpen(0, 44100, 0, 0), 0);
        EXPECT_EQ(audPlayerFrameCount(), c.frames) << c.min;
        EXPECT_NE(root.log().find(std::string("default min frame count = ") + c.min),
                  std::string::npos);
        // The next round needs this close, since an open on an open player would keep the old
        // track and its frame count.
        audPlayerClose();
        EXPECT_EQ(audPlayerFrameCount(), 0xFFFFFFFFu);
    }
}

TEST_F(AudioPlayerTest, OtherRoutesGoToTheWiredHeadphonesWithoutAModeChange) {
    // Any route but 0 and 1 is treated as the headphones; 7 and 255 stand for values with no
    // meaning of their own.
    for (int route : {2, 7, 255}) {
        // Emptied so that the checks for missing lines see this round alone.
        root.write("/sim/audio/routing.log", "");
        ASSERT_EQ(audPlayerOpen(route, 44100, 1, 0), 0);
        std::string log = routing();
        EXPECT_EQ(log.find("setPhoneState"), std::string::npos) << route;
        EXPECT_NE(log.find("setDeviceConnectionState 0x4 0 "), std::string::npos);
        EXPECT_EQ(log.find("setDeviceConnectionState 0x8 0 "), std::string::npos)
            << "the route's own device is not made unavailable";
        EXPECT_NE(log.find("setDeviceConnectionState 0x1000000 0 "), std::string::npos);
        EXPECT_NE(log.find("setDeviceConnectionState 0x2000000 0 "), std::string::npos);
        EXPECT_NE(log.find("setForceUse 1 0 0\n"), std::string::npos);
        const uint8_t pcm[4] = {0, 1, 0, 1};
        ASSERT_EQ(audPlayerPlay(pcm, sizeof pcm), 0);
        EXPECT_NE(routing().find("track start headphone stream=1 rate=44100 channels=2"),
                  std::string::npos);
        audPlayerClose();
    }
}

TEST_F(AudioPlayerTest, ReceiverRouteUsesCommunicationMode) {
    ASSERT_EQ(audPlayerOpen(1, 44100, 0, 0), 0);
    std::string log = routing();
    // The receiver needs mode 3, where the speaker route sets mode 0.
    EXPECT_NE(log.find("setPhoneState 3 0\n"), std::string::npos);
    EXPECT_NE(log.find("setForceUse 0 0 0\n"), std::string::npos);
    const uint8_t pcm[2] = {0, 1};
    ASSERT_EQ(audPlayerPlay(pcm, sizeof pcm), 0);
    EXPECT_NE(routing().find("track start receiver stream=3"), std::string::npos);
}

TEST_F(AudioPlayerTest, LoopOf88BytesRepeatsEndlessly) {
    std::vector<int16_t> pattern(44);
    // The values run from 1 to 4301, all different and none zero, so silence, a skipped sample or
    // a shifted restart would each be noticed.
    for (int i = 0; i < 44; i++) pattern[i] = (int16_t)(i * 100 + 1);
    ASSERT_EQ(audPlayerOpen(0, 44100, 0, 0), 0);
    ASSERT_EQ(audPlayerPlay(reinterpret_cast<const uint8_t *>(pattern.data()), 88), 0);
    // Each period asks for 2048 bytes, more than the loop holds: the rest of the loop, then
    // its start again.
    ASSERT_TRUE(wait_until([&] { return played("speaker").size() >= 44 * 200; }, 3000));
    // The loop goes on playing and the file grows, so one copy is taken and checked throughout.
    std::vector<int16_t> s = played("speaker");
    ASSERT_GE(s.size(), 44u * 200);
    // A period of 1024 samples holds 23 whole loops and 12 samples more, so the next period must
    // begin at sample 12. An error at one such seam would shift all samples after it.
    for (size_t i = 0; i < s.size(); i++) ASSERT_EQ(s[i], pattern[i % 44]) << "sample " << i;
}

TEST_F(AudioPlayerTest, EmptyLoopPlaysNothing) {
    ASSERT_EQ(audPlayerOpen(0, 44100, 0, 0), 0);
    // An array cannot have zero elements; the length of 0 is what makes the loop empty.
    const uint8_t none[1] = {0};
    EXPECT_EQ(audPlayerPlay(none, 0), 0);
    // Waiting for the start first makes the silence below mean an empty loop and not a track that
    // has yet to run.
    ASSERT_TRUE(wait_until([&] { return routing().find("track start") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(played("speaker").empty());
}

TEST_F(AudioPlayerTest, ClosingAndPlayingWithNothingOpen) {
    EXPECT_EQ(audPlayerClose(), 0);
    EXPECT_EQ(audPlayerClose(), 0);
    const uint8_t pcm[2] = {0, 1};
    // Playing without an open player fails with a negative result and a logged assertion, but does
    // not end the process.
    EXPECT_LT(audPlayerPlay(pcm, sizeof pcm), 0);
    EXPECT_NE(root.log().find("Asserted"), std::string::npos);
    // The loop callback leaves the track's buffer alone without a loop, and ignores other events.
    int16_t buf[4] = {7, 7, 7, 7};
    android::AudioTrack::Buffer b;
    b.frameCount = 4;
    b.size = sizeof buf;
    b.raw = buf;
    // The callback is called directly, as the track's thread would call it. With no loop set it
    // must leave both the samples and the size of 8 bytes as they were.
    audPlayerLoopFill(android::AudioTrack::EVENT_MORE_DATA, nullptr, &b);
    audPlayerLoopFill(android::AudioTrack::EVENT_UNDERRUN, nullptr, &b);
    EXPECT_EQ(b.size, sizeof buf);
    EXPECT_EQ(buf[0], 7);
}

TEST_F(AudioPlayerTest, FailedOpensLeaveNothingOpen) {
    root.write("/sim/audio/config", "min_frame_count 0\n");
    // A server minimum of 0 ends the open before a track is set up; status -19 is -ENODEV.
    EXPECT_EQ(audPlayerOpen(0, 44100, 0, 0), -1);
    EXPECT_NE(root.log().find("getMinFrameCount error: status = -19"), std::string::npos);
    root.write("/sim/audio/config", "min_frame_count 1024\n");
    // Getting -3 here also shows that the first failure left no player behind, as an open player
    // would have answered 0. Status -22 is -EINVAL.
    EXPECT_EQ(audPlayerOpen(0, 0, 0, 0), -3) << "a sample rate of 0 is refused by the track";
    EXPECT_NE(root.log().find("set error: status = -22"), std::string::npos);
    EXPECT_EQ(audPlayerOpen(0, 44100, 0, 0), 0) << "each failure released the track";
}

TEST_F(AudioPlayerTest, SynchronousPlayCopiesEverythingIntoTheTrack) {
    ASSERT_EQ(audPlayerOpen(0, 16000, 0, 1), 0);
    std::vector<int16_t> pcm(6000);
    // A ramp from 0 to 2999, run through twice, puts a lost or repeated stretch out of step with
    // the expected samples.
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)(i % 3000);
    // 6000 frames through a 2048-frame track: the writer waits for room as it plays.
    ASSERT_EQ(audPlayerPlay(reinterpret_cast<const uint8_t *>(pcm.data()), 12000), 0);
    ASSERT_TRUE(wait_until([&] { return played("speaker").size() >= pcm.size(); }, 3000));
    std::vector<int16_t> s = played("speaker");
    // The output may hold more than was sent, so only the first 6000 samples are compared.
    s.resize(pcm.size());
    EXPECT_EQ(s, pcm);
    // The player must be closed before its wav file is removed and a new track opened for the next
    // case.
    audPlayerClose();

    // A trailing half sample is dropped and the play still ends.
    unlink(root.host("/sim/audio/speaker.wav").c_str());
    ASSERT_EQ(audPlayerOpen(0, 16000, 0, 1), 0);
    // The first two bytes are the little-endian sample 0x1234, and 0x56 has no second byte.
    const uint8_t odd[3] = {0x34, 0x12, 0x56};
    EXPECT_EQ(audPlayerPlay(odd, sizeof odd), 0);
    ASSERT_TRUE(wait_until([&] { return !played("speaker").empty(); }, 2000));
    EXPECT_EQ(played("speaker"), std::vector<int16_t>{0x1234});
}

TEST_F(AudioPlayerTest, ToneCommandPlaysAbout1002HzUntilStopped) {
    // The three bytes are route, action and channel: speaker, start the tone, channel choice 0.
    EXPECT_EQ(out({0x00, 0x01, 0x00}), 0);
    ASSERT_TRUE(wait_until([&] { return played("speaker").size() >= 44100 / 4; }, 3000));
    std::vector<int16_t> s = played("speaker");
    // One cycle of the tone is 44 samples long, which gives 44100 / 44, or about 1002.3 Hz.
    EXPECT_NEAR(tone_hz(s, 44100), 44100.0 / 44, 3);
    EXPECT_NE(root.log().find("out = 0, act = 1, chl = 0"), std::string::npos);
    EXPECT_EQ(out({0x00, 0x03, 0x00}), 0);
    // The size is taken after the stop has returned, so not even one late sample may follow.
    size_t stopped_at = played("speaker").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(played("speaker").size(), stopped_at) << "stop ends the sound";
}

TEST_F(AudioPlayerTest, RightChannelToneOnTheHeadphones) {
    EXPECT_EQ(out({0x02, 0x01, 0x02}), 0);
    // Stereo samples are interleaved, so 17640 of them are 8820 frames, a fifth of a second.
    ASSERT_TRUE(wait_until([&] { return played("headphone").size() >= 2 * 44100 / 5; }, 3000));
    std::vector<int16_t> s = played("headphone");
    std::vector<int16_t> left = channel(s, 0, 2), right = channel(s, 1, 2);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0), (long)left.size()) << "left is silent";
    EXPECT_NEAR(tone_hz(right, 44100), 44100.0 / 44, 3);
    EXPECT_NE(routing().find("track start headphone stream=1 rate=44100 channels=2"),
              std::string::npos);
}

TEST_F(AudioPlayerTest, PcmCommandPayloads) {
    // Only the three header bytes: a play of nothing.
    EXPECT_EQ(out({0x00, 0x02, 0x00}), 0);
    EXPECT_NE(routing().find("track start speaker"), std::string::npos);
    // Too short to hold its own header: refused, nothing touched.
    root.write("/sim/audio/routing.log", "");
    EXPECT_EQ(out({0x00, 0x02}), -1);
    // The log was emptied just before, so an empty one shows that the length is checked ahead of
    // any routing.
    EXPECT_EQ(routing(), "");
    // Host PCM, stereo.
    EXPECT_EQ(out({0x00, 0x02, 0x01, 0x10, 0x00, 0x20, 0x00}), 0);
    ASSERT_TRUE(wait_until([&] { return played("speaker").size() >= 8; }, 2000));
    std::vector<int16_t> s = played("speaker");
    // The four PCM bytes are one frame, left 0x10 and right 0x20. The third sample is 0x10 again
    // because the frame repeats as a loop.
    EXPECT_EQ(s[0], 0x10);
    EXPECT_EQ(s[1], 0x20);
    EXPECT_EQ(s[2], 0x10);
}

TEST_F(AudioPlayerTest, UnknownActionLeavesTheRunningSoundAlone) {
    EXPECT_EQ(out({0x00, 0x01, 0x01}), 0);
    ASSERT_TRUE(wait_until([&] { return !played("speaker").empty(); }, 2000));
    EXPECT_EQ(out({0x00, 0x05, 0x00}), -1) << "refused, not taken as done";
    size_t before = played("speaker").size();
    // Growth after the refused command proves the tone goes on; the missing "track stop" rules out
    // a stop followed by a restart.
    EXPECT_TRUE(wait_until([&] { return played("speaker").size() > before; }, 2000))
        << "still playing";
    EXPECT_EQ(count_of(routing(), "track stop"), 0);
}

}  // namespace
