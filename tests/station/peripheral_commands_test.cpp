// The station's charger, SIM, memory card, sensor and camera commands: their requests, and
// their answers from the real agent in the served default handset. One link carries every
// command of a test, as a test plan's would.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "sim/modules/camera/camera_defaults.h"
#include "tests/station/station_test_util.h"

namespace {

// Good rows pin the sub-command and the exact payload bytes. For example, "camera select 1"
// becomes 0x04 for select followed by 0x01 for the camera, under sub-command 0x05.
TEST(PeripheralCommands, BuildTheirPayloadsAndRefuseWhatDoesNotFit) {
    const struct {
        std::vector<std::string> words;
        uint8_t sub;
        std::vector<uint8_t> payload;
    } cases[] = {
        {{"charger", "on"}, 0x12, {0x01}},
        {{"charger", "status"}, 0x12, {0x02}},
        {{"charger", "off"}, 0x12, {0x03}},
        {{"sim", "1"}, 0x09, {0x01}},
        {{"tcard"}, 0x08, {0x00}},
        {{"sensor", "1"}, 0x15, {0x01}},
        {{"camera", "select", "1"}, 0x05, {0x04, 0x01}},
        {{"camera", "enter"}, 0x05, {0x01}},
        {{"camera", "capture"}, 0x05, {0x02}},
        {{"camera", "capture", "--out", "f.bin"}, 0x05, {0x02}},
        {{"camera", "leave"}, 0x05, {0x03}},
    };
    for (const auto &c : cases) {
        StationRequest req = request(c.words);
        EXPECT_EQ(req.sub_cmd, c.sub) << c.words[0] << " " << c.words.size();
        EXPECT_EQ(req.payload, c.payload) << c.words[0] << " " << c.words.size();
    }
    // The payload is the same with and without --out, so the file name stays with the station and
    // is not sent to the agent.
    EXPECT_EQ(request({"camera", "capture", "--out", "f.bin"}).out_file, "f.bin");

    // Missing words, extra words, unknown words and numbers out of range. "sim 256" is one more
    // than the single payload byte can hold.
    const std::vector<std::vector<std::string>> bad = {
        {"charger"},        {"charger", "toggle"}, {"sim"},
        {"sim", "256"},     {"tcard", "1"},        {"sensor", "x"},
        {"camera"},         {"camera", "select"},  {"camera", "capture", "--out"},
        {"camera", "zoom"},
    };
    for (const auto &words : bad) {
        std::string error;
        // 0xEE marks a refused request here; none of the good rows uses it as a sub-command.
        EXPECT_EQ(request(words, &error).sub_cmd, 0xEE) << words[0] << " " << words.size();
        EXPECT_FALSE(error.empty()) << words[0] << " " << words.size();
    }
}

class PeripheralAgentTest : public ServedAgentTest {};

TEST_F(PeripheralAgentTest, BothSimsArePresentUntilTheModemFallsSilent) {
    EXPECT_EQ(run({"sim", "0"}), "sim 0: card present");
    EXPECT_EQ(run({"sim", "1"}), "sim 1: card present");
    set("modem", "silent");
    // A modem that does not answer looks the same as an empty slot: result -1, shown as "no card".
    EXPECT_EQ(run({"sim", "0"}, STATION_FAILED), "sim 0: no card (agent result -1)");
}

TEST_F(PeripheralAgentTest, ChargingStopsWhenSwitchedOff) {
    // No "charger on" comes first: the default handset is already charging when the test starts.
    EXPECT_EQ(run({"charger", "status"}), "charging");
    EXPECT_EQ(run({"charger", "off"}), "ok");
    EXPECT_EQ(run({"charger", "status"}, STATION_FAILED), "not charging (agent result -1)");
}

TEST_F(PeripheralAgentTest, MemoryCardAndSensor) {
    EXPECT_EQ(run({"tcard"}), "memory card present");
    set("sdcard", "0");
    EXPECT_EQ(run({"tcard"}, STATION_FAILED), "no memory card (agent result -1)");
    EXPECT_EQ(run({"sensor", "1"}), "sensor 1: ok");
    EXPECT_EQ(run({"sensor", "42"}, STATION_FAILED), "sensor 42: failed");
}

// The order matters: the camera is selected, the test mode entered, and captures work until it is
// left.
TEST_F(PeripheralAgentTest, TheCameraSequenceSavesTheStartOfTheFrontImage) {
    std::string file = root.host("/capture.bin");
    EXPECT_EQ(run({"camera", "select", "1"}), "ok");
    EXPECT_EQ(run({"camera", "enter"}), "ok");
    std::string shown = run({"camera", "capture"});
    // rfind with position 0 matches only at the start, so this is a prefix check; the first two
    // bytes of the image are zero.
    EXPECT_EQ(shown.rfind("captured 768 bytes\n0000", 0), 0u) << shown;
    // Each byte is shown as two hex digits with nothing after them: 19 characters of heading and
    // 1536 digits make 1555.
    EXPECT_EQ(shown.size(), strlen("captured 768 bytes\n") + 768 * 2);
    EXPECT_EQ(run({"camera", "capture", "--out", file}), "captured 768 bytes into " + file);
    EXPECT_EQ(run({"camera", "leave"}), "ok");
    EXPECT_EQ(run({"camera", "capture"}, STATION_FAILED), "failed (agent result -1)")
        << "no capture outside the test mode";

    std::string image = root.read("/capture.bin");
    // Has to stop the test on a wrong size, because the loop below indexes up to byte 767.
    ASSERT_EQ(image.size(), 768u);
    // 768 bytes are 384 pixels of two bytes, low byte first: pixel 383 is in bytes 766 and 767.
    // The casts keep bytes from 0x80 up from comparing as negative where char is signed.
    for (int x = 0; x < 384; x++) {
        unsigned short px = camera_test_pixel(1, x);
        ASSERT_EQ((unsigned char)image[x * 2], px & 0xff) << x;
        ASSERT_EQ((unsigned char)image[x * 2 + 1], px >> 8) << x;
    }
}

}  // namespace
