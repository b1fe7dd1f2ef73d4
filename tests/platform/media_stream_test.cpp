// The simulated media server: routing state shared through the root and guarded by the
// permission service, tracks that play at their real rate into their route's WAV file, and
// recorders that deliver the scenario's microphone signal.
#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/media.h"
#include "platform/services.h"
#include "tests/support/temp_root.h"
#include "tests/testagent/audio_test_util.h"

using namespace android;

namespace {

// Stands in for the permission service and approves every request. Tests that never register it
// see the guarded calls refused.
class GrantAll : public BnPermissionController {
  public:
    bool checkPermission(const char *, int32_t, int32_t) override { return true; }
};

// Each test gets its own root, so routing state, configuration and WAV files start afresh. Nothing
// is granted until a test calls grant(), which lets the same fixture cover refusals too.
class MediaTest : public ::testing::Test {
  protected:
    // An ASSERT in a helper returns only from the helper: a failed registration is reported, but
    // the calling test goes on.
    void grant() {
        ASSERT_EQ(defaultServiceManager()->addService("permission", std::make_shared<GrantAll>()),
                  OK);
    }
    std::vector<int16_t> wav_samples(const std::string &route) const {
        // The leading :: is needed, because the member of the same name hides the free function
        // inside the class.
        return ::wav_samples(root, route);
    }
    // Reads a 32-bit header field in host byte order, which matches WAV's little-endian fields on
    // a little-endian host. A missing or short file gives 0, and memcpy avoids an unaligned
    // access.
    uint32_t wav_u32(const std::string &route, size_t offset) const {
        std::string wav = root.read("/sim/audio/" + route + ".wav");
        uint32_t v = 0;
        if (wav.size() >= offset + 4) memcpy(&v, wav.data() + offset, 4);
        return v;
    }
    TempRoot root;
};

// Counts sign changes between neighbouring samples. Zero counts as positive, so -1, 0, 5, -2 gives
// 2: one at -1 to 0 and one at 5 to -2. Fewer than two samples give 0.
int zero_crossings(const int16_t *s, size_t n) {
    int count = 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i - 1] < 0) != (s[i] < 0)) count++;
    return count;
}

TEST_F(MediaTest, RoutingCallsNeedThePermissionService) {
    EXPECT_EQ(AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA, AUDIO_POLICY_FORCE_SPEAKER),
              PERMISSION_DENIED);
    EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                                    AUDIO_POLICY_DEVICE_STATE_AVAILABLE, ""),
              PERMISSION_DENIED);
    // The getters work without a permission and show that the refused calls changed nothing.
    EXPECT_EQ(AudioSystem::getForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA), AUDIO_POLICY_FORCE_NONE);
    EXPECT_EQ(AudioSystem::getDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, ""),
              AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
    // A refused call is still logged, with its arguments and then its status: usage 1,
    // configuration 1, and -1 for PERMISSION_DENIED.
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setForceUse 1 1 -1\n"), std::string::npos);
}

TEST_F(MediaTest, RoutingStateIsKeptAndRepeatsAreRefused) {
    grant();
    EXPECT_EQ(AudioSystem::setPhoneState(AUDIO_MODE_IN_COMMUNICATION), OK);
    EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                                    AUDIO_POLICY_DEVICE_STATE_AVAILABLE, ""),
              OK);
    EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                                                    AUDIO_POLICY_DEVICE_STATE_AVAILABLE, ""),
              INVALID_OPERATION);
    // Disconnecting a device that was never connected is refused just like connecting one twice: a
    // call must change the state.
    EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADSET,
                                                    AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE, ""),
              INVALID_OPERATION);
    // 0x6 has two bits set, 0x2 and 0x4, so it names two devices.
    EXPECT_EQ(AudioSystem::setDeviceConnectionState(0x6, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, ""),
              BAD_VALUE)
        << "one device at a time";
    EXPECT_EQ(
        AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_COMMUNICATION, AUDIO_POLICY_FORCE_SPEAKER),
        OK);
    EXPECT_EQ(AudioSystem::setForceUse(7, 0), BAD_VALUE);
    EXPECT_EQ(AudioSystem::getForceUse(AUDIO_POLICY_FORCE_FOR_COMMUNICATION),
              AUDIO_POLICY_FORCE_SPEAKER);
    EXPECT_EQ(AudioSystem::getDeviceConnectionState(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, ""),
              AUDIO_POLICY_DEVICE_STATE_AVAILABLE);
    // The policy file holds the state itself. Mode 3 is AUDIO_MODE_IN_COMMUNICATION, and 0x8 is
    // the headphone's bit alone, so the rejected calls added nothing.
    std::string policy = root.read("/sim/audio/policy");
    EXPECT_NE(policy.find("mode 3\n"), std::string::npos);
    EXPECT_NE(policy.find("available 0x8\n"), std::string::npos);
}

// The cases share one root, so the policy carries over from one to the next. The headphone case
// comes last because nothing disconnects the headphone again, and it sets the media usage back to
// none after the first case forced the speaker.
TEST_F(MediaTest, TrackRouteFollowsThePolicyAtSet) {
    grant();
    const struct {
        int mode;
        audio_devices_t available;  // made available first (0: none)
        int usage, config;
        const char *route;
    } cases[] = {
        {AUDIO_MODE_NORMAL, 0, AUDIO_POLICY_FORCE_FOR_MEDIA, AUDIO_POLICY_FORCE_SPEAKER, "speaker"},
        {AUDIO_MODE_IN_COMMUNICATION, 0, AUDIO_POLICY_FORCE_FOR_COMMUNICATION,
         AUDIO_POLICY_FORCE_NONE, "receiver"},
        {AUDIO_MODE_NORMAL, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_POLICY_FORCE_FOR_MEDIA,
         AUDIO_POLICY_FORCE_NONE, "headphone"},
    };
    for (const auto &c : cases) {
        AudioSystem::setPhoneState(c.mode);
        if (c.available)
            AudioSystem::setDeviceConnectionState(c.available, AUDIO_POLICY_DEVICE_STATE_AVAILABLE,
                                                  "");
        AudioSystem::setForceUse(c.usage, c.config);
        // The route is picked in set(), after the policy calls above, so each case needs a new
        // track.
        AudioTrack track;
        ASSERT_EQ(track.set(AUDIO_STREAM_MUSIC, 44100, AUDIO_FORMAT_PCM_16_BIT,
                            AUDIO_CHANNEL_OUT_MONO, 2048, 0, nullptr, nullptr, 0, nullptr, false, 0,
                            AudioTrack::TRANSFER_DEFAULT, nullptr, -1),
                  OK);
        EXPECT_STREQ(track.routeName(), c.route);
    }
}

TEST_F(MediaTest, TrackParametersAreChecked) {
    uint32_t frames = 0;
    ASSERT_EQ(AudioTrack::getMinFrameCount(&frames, AUDIO_STREAM_MUSIC, 44100), OK);
    EXPECT_EQ(frames, 1024u) << "the default scenario";
    // The new configuration applies to the very next query; a minimum of 0 makes that query fail.
    root.write("/sim/audio/config", "min_frame_count 0\n");
    EXPECT_EQ(AudioTrack::getMinFrameCount(&frames, AUDIO_STREAM_MUSIC, 44100), NO_INIT);

    AudioTrack track;
    EXPECT_EQ(track.set(AUDIO_STREAM_MUSIC, 0, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_MONO,
                        2048, 0, nullptr, nullptr, 0, nullptr, false, 0,
                        AudioTrack::TRANSFER_DEFAULT, nullptr, -1),
              BAD_VALUE);
    EXPECT_EQ(track.set(AUDIO_STREAM_MUSIC, 44100, AUDIO_FORMAT_PCM_8_BIT, AUDIO_CHANNEL_OUT_MONO,
                        2048, 0, nullptr, nullptr, 0, nullptr, false, 0,
                        AudioTrack::TRANSFER_DEFAULT, nullptr, -1),
              BAD_VALUE);
    // Both set() calls failed, so the track counts as never set up: it cannot start, and it
    // already reports itself stopped.
    EXPECT_EQ(track.start(), INVALID_OPERATION) << "never set up";
    EXPECT_TRUE(track.stopped());
}

// A callback track at 8000 Hz: about 250 ms of play gives about 2000 frames in speaker.wav,
// and nothing more arrives once stopped() says so.
std::atomic<int> s_calls{0};
// Fills the whole buffer with one value per call: 1 on the first, 101 on the second, 201 on the
// third. The size is in bytes, hence the division by two for 16-bit samples. The counter is atomic
// because the test reads it while the track is playing.
void ramp_callback(int event, void *, void *info) {
    if (event != AudioTrack::EVENT_MORE_DATA) return;
    auto *b = static_cast<AudioTrack::Buffer *>(info);
    for (size_t i = 0; i < b->size / 2; i++) b->i16[i] = (int16_t)(s_calls.load() * 100 + 1);
    s_calls++;
}

TEST_F(MediaTest, CallbackTrackPlaysAtItsRealRateUntilStopped) {
    AudioTrack track;
    ASSERT_EQ(track.set(AUDIO_STREAM_MUSIC, 8000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_MONO,
                        400, 0, ramp_callback, nullptr, 0, nullptr, false, 0,
                        AudioTrack::TRANSFER_DEFAULT, nullptr, -1),
              OK);
    EXPECT_STREQ(track.routeName(), "speaker");
    ASSERT_EQ(track.start(), OK);
    auto begin = std::chrono::steady_clock::now();
    // Mono, so 1600 samples are 1600 frames, or 200 ms. The 3000 ms is only a limit for a slow
    // machine; the lower bound below is what checks the pace, with 50 ms of slack.
    ASSERT_TRUE(wait_until([&] { return wav_samples("speaker").size() >= 1600; }, 3000));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(seconds, 0.15) << "1600 frames at 8000 Hz take 200 ms";
    track.stop();
    // Wait for stopped() before taking the counts: it, not the return of stop(), marks the point
    // after which no callback may come.
    ASSERT_TRUE(wait_until([&] { return track.stopped(); }, 1000));
    int calls = s_calls.load();
    size_t played = wav_samples("speaker").size();
    // A 400-frame buffer lasts 50 ms at 8000 Hz, so 120 ms leaves room for two more callbacks if
    // the track were still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(s_calls.load(), calls) << "no callback after stopped()";
    EXPECT_EQ(wav_samples("speaker").size(), played);
    // In the 44-byte WAV header, offset 24 holds the sample rate and offset 40 the data length in
    // bytes, two per sample.
    EXPECT_EQ(wav_u32("speaker", 24), 8000u);
    EXPECT_EQ(wav_u32("speaker", 40), played * 2) << "the header counts the data";
    std::string log = root.read("/sim/audio/routing.log");
    EXPECT_NE(log.find("track start speaker stream=3 rate=8000 channels=1 frames=400"),
              std::string::npos);
    EXPECT_NE(log.find("track stop speaker"), std::string::npos);
}

// Without a callback the test supplies the data itself: obtain a buffer, fill it, set its size,
// release it. 1000 stereo frames are 4000 bytes, about four times the 256-frame buffer, so the
// writer has to wait for playback to free space.
TEST_F(MediaTest, ObtainedBuffersArePlayedInOrder) {
    AudioTrack track;
    ASSERT_EQ(track.set(AUDIO_STREAM_MUSIC, 16000, AUDIO_FORMAT_PCM_16_BIT,
                        AUDIO_CHANNEL_OUT_STEREO, 256, 0, nullptr, nullptr, 0, nullptr, false, 0,
                        AudioTrack::TRANSFER_DEFAULT, nullptr, -1),
              OK);
    ASSERT_EQ(track.start(), OK);
    std::vector<int16_t> pcm(2 * 1000);
    // The samples count from 0 to 1999, all different, so a lost, repeated or swapped piece breaks
    // the comparison.
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)i;
    size_t done = 0;  // bytes
    const size_t total = pcm.size() * 2;
    int would_block = 0;
    while (done < total) {
        AudioTrack::Buffer b;
        // Asks for all the remaining frames, at 4 bytes each (two 16-bit channels). The grant may
        // be smaller, so the copy below goes by the returned size.
        b.frameCount = (total - done) / 4;
        status_t st = track.obtainBuffer(&b, 0);
        // With a wait count of 0 a full buffer is reported at once instead of blocking. The 2 ms
        // pause lets about 32 frames play at 16000 Hz.
        if (st == WOULD_BLOCK) {
            would_block++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(st, OK);
        size_t n = std::min(b.size, total - done);
        memcpy(b.raw, reinterpret_cast<uint8_t *>(pcm.data()) + done, n);
        // Tells releaseBuffer() how many bytes were really filled.
        b.size = n;
        track.releaseBuffer(&b);
        done += n;
    }
    EXPECT_GT(would_block, 0) << "a full buffer makes the writer wait for the track";
    ASSERT_TRUE(wait_until([&] { return wav_samples("speaker").size() >= pcm.size(); }, 3000));
    std::vector<int16_t> played = wav_samples("speaker");
    // The track has not been stopped, so the file may have grown past the 2000 samples written;
    // only those are compared.
    played.resize(pcm.size());
    EXPECT_EQ(played, pcm);

    AudioTrack::Buffer none;
    none.frameCount = 0;
    EXPECT_EQ(track.obtainBuffer(&none, 0), BAD_VALUE) << "asking for nothing never succeeds";
}

TEST_F(MediaTest, RecorderNeedsPermissionAndAMicrophone) {
    // This recorder must be set up before grant(), since the refusal depends on no permission
    // service being registered yet.
    AudioRecord denied;
    EXPECT_EQ(denied.set(AUDIO_SOURCE_MIC, 16000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_IN_MONO,
                         5120, nullptr, nullptr, 0, false, 0, AudioTrack::TRANSFER_DEFAULT, 0),
              PERMISSION_DENIED);
    grant();
    root.write("/sim/audio/config", "min_frame_count 1024\nmic builtin none\n");
    AudioRecord missing;
    EXPECT_EQ(missing.set(AUDIO_SOURCE_MIC, 16000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_IN_MONO,
                          5120, nullptr, nullptr, 0, false, 0, AudioTrack::TRANSFER_DEFAULT, 0),
              NO_INIT);
    char buf[64];
    // A read after a failed set() gives NO_INIT, unlike INVALID_OPERATION from a recorder that is
    // set up but not started.
    EXPECT_EQ(missing.read(buf, sizeof buf), NO_INIT);
}

TEST_F(MediaTest, RecorderDeliversTheMicrophonesToneInRealTime) {
    grant();
    // Each line gives a microphone's name, its tone in hertz and its peak amplitude.
    root.write("/sim/audio/config", "mic builtin 1000 8000\nmic back 2000 4000\n");
    const struct {
        audio_source_t source;
        audio_devices_t available;
        const char *mic;
        int hz;
        int peak;
    } cases[] = {
        {AUDIO_SOURCE_MIC, 0, "builtin", 1000, 8000},
        {AUDIO_SOURCE_CAMCORDER, 0, "builtin", 1000, 8000},
        {AUDIO_SOURCE_CAMCORDER, AUDIO_DEVICE_IN_BACK_MIC, "back", 2000, 4000},
    };
    for (const auto &c : cases) {
        // A camcorder source falls back to the built-in microphone until the back one is
        // connected. Nothing disconnects it afterwards, so the fallback case has to come first.
        if (c.available)
            AudioSystem::setDeviceConnectionState(c.available, AUDIO_POLICY_DEVICE_STATE_AVAILABLE,
                                                  "");
        AudioRecord record;
        ASSERT_EQ(record.set(c.source, 16000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_IN_MONO, 5120,
                             nullptr, nullptr, 0, false, 0, AudioTrack::TRANSFER_DEFAULT, 0),
                  OK);
        EXPECT_STREQ(record.micName(), c.mic);
        int16_t pcm[1600];
        EXPECT_EQ(record.read(pcm, sizeof pcm), INVALID_OPERATION) << "not started";
        ASSERT_EQ(record.start(), OK);
        auto begin = std::chrono::steady_clock::now();
        // The read waits until the whole request is filled: 1600 samples, 3200 bytes. The time
        // check below allows 10 ms less than the 100 ms they last.
        ASSERT_EQ(record.read(pcm, sizeof pcm), (ssize_t)sizeof pcm);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(90))
            << "1600 samples at 16 kHz are 100 ms of capture";
        // 100 ms of a tone of HZ crosses zero about 2 x HZ / 10 times.
        EXPECT_NEAR(zero_crossings(pcm, 1600), c.hz / 5, 3) << c.mic;
        // Takes the largest magnitude of either sign, widened to int because the negation of
        // -32768 does not fit 16 bits. The tolerance is 2 percent: 160 for a peak of 8000, 80 for
        // 4000.
        int peak = 0;
        for (int16_t s : pcm) peak = std::max(peak, std::abs((int)s));
        EXPECT_NEAR(peak, c.peak, c.peak / 50);
    }
}

}  // namespace
