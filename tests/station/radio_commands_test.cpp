// The station's Bluetooth, Wi-Fi, FM and GPS commands: their payloads and their answers in
// words (the real agent's radios are driven end to end by the full plan's test).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/station/station_test_util.h"

namespace {

TEST(RadioCommands, BuildTheirPayloadsAndRefuseWhatDoesNotFit) {
    const struct {
        std::vector<std::string> words;
        uint8_t sub;
        std::vector<uint8_t> payload;
    } cases[] = {
        {{"bt", "on"}, 0x0F, {0x01}},
        {{"bt", "search"}, 0x0F, {0x02}},
        {{"bt", "fetch"}, 0x0F, {0x03}},
        {{"bt", "off"}, 0x0F, {0x04}},
        {{"wifi", "open"}, 0x10, {0x01}},
        {{"wifi", "scan"}, 0x10, {0x02}},
        {{"wifi", "fetch"}, 0x10, {0x03}},
        {{"wifi", "levels"}, 0x10, {0x05}},
        {{"wifi", "close"}, 0x10, {0x04}},
        {{"gps", "open"}, 0x16, {0x01}},
        {{"gps", "start"}, 0x16, {0x02}},
        {{"gps", "satellites"}, 0x16, {0x03}},
        {{"gps", "stop"}, 0x16, {0x04}},
        {{"fm", "stop"}, 0x0D, {0x02}},
        {{"fm", "play", "108000"}, 0x0D, {0x01, 0x01, 0xA5, 0xE0}},
    };
    for (const auto &c : cases) {
        StationRequest req = request(c.words);
        EXPECT_EQ(req.sub_cmd, c.sub) << c.words[0] << " " << c.words.back();
        EXPECT_EQ(req.payload, c.payload) << c.words[0] << " " << c.words.back();
    }
    const std::vector<std::vector<std::string>> bad = {
        {"bt"},
        {"bt", "scan"},
        {"wifi", "levels", "5"},
        {"gps", "satellites", "now"},
        {"fm", "play"},
        {"fm", "play", "0"},
        {"fm", "play", "0x1000000"},
        {"fm", "tune", "1"},
    };
    for (const auto &words : bad) {
        std::string error;
        EXPECT_EQ(request(words, &error).sub_cmd, 0xEE) << words[0] << " " << words.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(RadioCommands, DecodeTheAgentsAnswers) {
    const struct {
        std::vector<std::string> words;
        StationResponse rsp;
        StationOutcome outcome;
        const char *text;
    } cases[] = {
        {{"bt", "on"}, {0, {}}, STATION_OK, "ok"},
        {{"bt", "search"}, {-1, {}}, STATION_FAILED, "nothing found yet (agent result -1)"},
        {{"bt", "search"}, {0, {}}, STATION_OK, "found a device"},
        {{"bt", "fetch"},
         {6, {0x00, 0x1a, 0x7d, 0xda, 0x71, 0x13}},
         STATION_OK,
         "1 device\n00:1a:7d:da:71:13"},
        {{"wifi", "open"}, {-1, {}}, STATION_FAILED, "failed (agent result -1)"},
        {{"wifi", "scan"}, {0, {}}, STATION_OK, "scan results ready"},
        {{"wifi", "levels"},
         {20, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff,
               0xa4, 0x56, 0x02, 0x7e, 0x19, 0xc3, 0xba, 0xff, 0xff, 0xff}},
         STATION_OK,
         "2 access points\n00:11:22:33:44:55 -61 dBm\na4:56:02:7e:19:c3 -70 dBm"},
        {{"wifi", "fetch"}, {-1, {}}, STATION_FAILED, "failed (agent result -1)"},
        {{"gps", "start"}, {0, {}}, STATION_OK, "ok"},
        {{"gps", "satellites"}, {1, {1}}, STATION_OK, "1 satellite in view"},
        {{"gps", "satellites"}, {1, {7}}, STATION_OK, "7 satellites in view"},
        {{"fm", "stop"}, {0, {}}, STATION_OK, "ok"},
    };
    for (const auto &c : cases) {
        StationRequest req = request(c.words);
        std::string text;
        EXPECT_EQ(station_find_command(c.words[0])->decode(req, c.rsp, &text), c.outcome) << text;
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
