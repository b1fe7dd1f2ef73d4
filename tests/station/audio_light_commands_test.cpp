// The station's audio, keypad, light, vibrator, flash and headset commands: their requests,
// and the real agent's answers and effects in the served default handset.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/station/station_test_util.h"

namespace {

// Checks the audio and light commands at three levels: requests built from a command's words, a
// served agent's replies and effects, and the station program run as a child process. The first
// level needs no agent and compares sub-command numbers and payload bytes. The fixture's tests
// send commands through run() and mostly read back files under the temporary root, so an effect is
// checked apart from the reply's text. The last test starts the simulator's server before the
// agent and station, and stops it once both are gone.
std::string joined(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

TEST(AudioLightCommands, BuildTheirPayloadsAndRefuseWhatDoesNotFit) {
    // Payloads are compared byte for byte. "light lcd 128" gives 0x00 0x80: the first byte picks
    // the target, the second carries the number.
    const struct {
        std::vector<std::string> words;
        uint8_t sub;
        std::vector<uint8_t> payload;
    } cases[] = {
        {{"audio", "play", "speaker", "tone", "mono"}, 0x0B, {0x00, 0x01, 0x00}},
        {{"audio", "play", "speaker", "tone", "left"}, 0x0B, {0x00, 0x01, 0x01}},
        {{"audio", "play", "headphone", "tone", "right"}, 0x0B, {0x02, 0x01, 0x02}},
        {{"audio", "play", "receiver", "tone", "mono"}, 0x0B, {0x01, 0x01, 0x00}},
        {{"audio", "stop"}, 0x0B, {0x00, 0x03, 0x00}},
        {{"audio", "record", "back"}, 0x0A, {0x02}},
        {{"keypad", "open"}, 0x01, {0x01}},
        {{"keypad", "read"}, 0x01, {0x02}},
        {{"keypad", "close"}, 0x01, {0x03}},
        {{"light", "lcd", "128"}, 0x0C, {0x00, 0x80}},
        {{"light", "buttons", "0"}, 0x0C, {0x02, 0x00}},
        {{"vibrator", "3"}, 0x0C, {0x03, 0x03}},
        {{"flash", "5"}, 0x0C, {0x04, 0x05}},
        {{"headset"}, 0x0C, {0x06}},
    };
    for (const auto &c : cases) {
        StationRequest req = request(c.words);
        EXPECT_EQ(req.sub_cmd, c.sub) << joined(c.words);
        EXPECT_EQ(req.payload, c.payload) << joined(c.words);
    }
    EXPECT_NE(request({"audio", "record", "builtin"}).run, nullptr)
        << "a recording is several frames";

    TempRoot root;
    // The length is given because the bytes include NULs; without it the string would end after
    // the first byte.
    root.write("/pcm.raw", std::string("\x01\x00\x02\x00", 4));
    StationRequest pcm =
        request({"audio", "play", "speaker", "pcm", "stereo", root.host("/pcm.raw")});
    // Three bytes go before the file's four unchanged. The third is 0x01 for stereo here, while
    // for a tone 0x01 means left.
    EXPECT_EQ(pcm.payload, (std::vector<uint8_t>{0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0x00}));
    // The file alone fills STATION_MAX_PAYLOAD, so the three bytes before the samples put the
    // request over the limit.
    root.write("/big.raw", std::string(STATION_MAX_PAYLOAD, 'x'));

    const std::vector<std::vector<std::string>> bad = {
        {"audio"},
        {"audio", "play", "kitchen", "tone", "mono"},
        {"audio", "play", "speaker", "tone", "centre"},
        {"audio", "play", "speaker", "pcm", "mono", root.host("/missing.raw")},
        {"audio", "play", "speaker", "pcm", "mono", root.host("/big.raw")},
        {"audio", "record", "nose"},
        {"keypad"},
        {"keypad", "press"},
        {"light", "lcd"},
        {"light", "lcd", "256"},
        {"light", "side", "1"},
        {"vibrator"},
        {"flash", "x"},
        {"headset", "1"},
    };
    for (const auto &words : bad) {
        std::string error;
        // 0xEE is not a sub-command of the table above, so it tells a refused request from a built
        // one.
        EXPECT_EQ(request(words, &error).sub_cmd, 0xEE) << joined(words);
        EXPECT_FALSE(error.empty()) << joined(words);
    }
}

class AudioLightAgentTest : public ServedAgentTest {
  protected:
    // Counts 16-bit samples after the 44-byte WAV header: 1644 bytes give 800. A file with no more
    // than a header counts as 0, which also keeps the unsigned subtraction from wrapping.
    size_t speaker_samples() const {
        std::string wav = root.read("/sim/audio/speaker.wav");
        return wav.size() > 44 ? (wav.size() - 44) / 2 : 0;
    }
};

TEST_F(AudioLightAgentTest, ToneHoldsOnTheSpeakerUntilStopped) {
    EXPECT_EQ(run({"send", "0x0b", "000100"}), "0\n");
    // A quarter of a second at 44100 Hz is 11025 samples, enough to measure the pitch below.
    ASSERT_TRUE(wait_until([&] { return speaker_samples() >= 44100 / 4; }, 5000));
    std::string wav = root.read("/sim/audio/speaker.wav");
    std::vector<int16_t> s((wav.size() - 44) / 2);
    memcpy(s.data(), wav.data() + 44, s.size() * 2);
    int crossings = 0;
    for (size_t i = 1; i < s.size(); i++)
        if ((s[i - 1] < 0) != (s[i] < 0)) crossings++;
    // A sine changes sign twice a cycle, so 501 crossings in 11025 samples give 501 / 2 / 0.25 =
    // 1002 Hz.
    EXPECT_NEAR(crossings / 2.0 / (s.size() / 44100.0), 1002, 5);
    EXPECT_EQ(run({"audio", "stop"}), "stopped");
    // Counted after the stop is answered. A tone still playing would add about 6600 samples during
    // the sleep.
    size_t stopped_at = speaker_samples();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(speaker_samples(), stopped_at);
}

TEST_F(AudioLightAgentTest, RecordingReturnsTheMicrophonesSignal) {
    std::string error;
    std::string text = run({"audio", "record", "builtin"});
    const char prefix[] =
        "recorded 1600 bytes from the builtin microphone, 800 samples at 16000 Hz: about ";
    // Must be an ASSERT: the sscanf below skips strlen(prefix) characters and would start in the
    // wrong place on another text.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    int hz = 0, peak = 0;
    ASSERT_EQ(sscanf(text.c_str() + strlen(prefix), "%d Hz, peak %d", &hz, &peak), 2) << text;
    EXPECT_NEAR(hz, 1000, 25) << "the scenario's built-in microphone hears 1000 Hz";
    EXPECT_NEAR(peak, 8000, 100);
    // The dump follows the first newline at two digits a byte, so 1600 bytes make 3200 characters.
    EXPECT_EQ(text.size(), text.find('\n') + 1 + 3200) << "and the bytes in hexadecimal";
    ASSERT_EQ(sim_set(root.path(), "headset", "0", &error), 0) << error;
    EXPECT_EQ(run({"headset"}), "no headset");
}

TEST_F(AudioLightAgentTest, KeypadReportsVolumeUpWithItsRow) {
    EXPECT_EQ(run({"keypad", "read"}), "no key");
    EXPECT_EQ(run({"keypad", "open"}), "ok");
    std::string error;
    ASSERT_EQ(sim_key(root.path(), "volumeup", &error), 0) << error;
    std::string text;
    // The key press may not have reached the agent at the first read, so reading repeats until a
    // key comes. The last text is kept for the check below.
    ASSERT_TRUE(wait_until(
        [&] {
            text = run({"keypad", "read"});
            return text != "no key";
        },
        3000));
    EXPECT_EQ(text.rfind("key 115: row 1, col 0, gpio ", 0), 0u) << text;
    EXPECT_EQ(run({"keypad", "close"}), "ok");
}

TEST_F(AudioLightAgentTest, BacklightVibratorAndFlash) {
    EXPECT_EQ(run({"light", "lcd", "128"}), "ok");
    // 128 is 0x80, repeated in the three colour bytes under a full 0xff top byte.
    EXPECT_EQ(root.read("/sim/lights/backlight"), "0xff808080\n");
    EXPECT_EQ(run({"vibrator", "3"}), "ok");
    // The command takes seconds and the file milliseconds, hence 3 becomes 3000.
    EXPECT_EQ(root.read("/sys/class/timed_output/vibrator/enable"), "3000");
    EXPECT_EQ(run({"flash", "5"}), "ok");
    EXPECT_EQ(root.read("/sys/class/flash_test/flash_test/flash_value"), "0x05\n");
}

TEST(AudioLightStationProgram, RecordsThroughTheCommandLine) {
    TempRoot root;
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    {
        // The inner block ends both child processes before sim_serve_stop. Its checks are EXPECTs,
        // which do not return early, so the server is stopped even when one fails.
        ChildProcess agent({TESTAGENT_BIN});
        std::string out = root.host("/rec.pcm");
        ChildProcess station(
            {STATION_BIN, "--root", root.path(), "audio", "record", "headset", "--out", out});
        EXPECT_EQ(station.wait(20000), 0) << station.output() << station.errors();
        EXPECT_NE(station.output().find("from the headset microphone"), std::string::npos)
            << station.output();
        EXPECT_EQ(root.read("/rec.pcm").size(), 1600u);
    }
    sim_serve_stop(server);
}

}  // namespace
