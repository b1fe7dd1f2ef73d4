// The station's Bluetooth, Wi-Fi, FM and GPS commands: their payloads and their answers in
// words, and the searches that ask again until they find something (the real agent's radios
// are driven end to end by the full plan's test and the command line's).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/radio_commands.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/station/station_test_util.h"

namespace {

// The frequency goes out as three bytes, high byte first: 108000 is 0x01a5e0, sent as 01 a5 e0
// after the op. That is why 0x1000000, which needs a fourth byte, is among the refused ones. The
// --wait option stays on the station's side and leaves the payload as it was.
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
        {{"wifi", "scan", "--wait", "2.5"}, 0x10, {0x02}},
    };
    for (const auto &c : cases) {
        StationRequest req = request(c.words);
        EXPECT_EQ(req.sub_cmd, c.sub) << c.words[0] << " " << c.words.back();
        EXPECT_EQ(req.payload, c.payload) << c.words[0] << " " << c.words.back();
    }
    // The searches ask again up to a time limit; nothing else does.
    EXPECT_EQ(request({"wifi", "scan"}).wait_ms, 15000);
    // A search waits 15 s unless told otherwise. The option is in seconds and may have a fraction,
    // so 2.5 becomes 2500 ms, and 0 marks a command that is asked once.
    EXPECT_EQ(request({"bt", "search"}).wait_ms, 15000);
    EXPECT_EQ(request({"bt", "search", "--wait", "30"}).wait_ms, 30000);
    EXPECT_EQ(request({"wifi", "scan", "--wait", "2.5"}).wait_ms, 2500);
    EXPECT_EQ(request({"wifi", "levels"}).wait_ms, 0);
    EXPECT_EQ(request({"gps", "satellites"}).wait_ms, 0);
    // The refused lines cover absent and surplus words, unknown actions, frequencies out of range,
    // a --wait with no usable time, and --wait on commands that are not searches.
    const std::vector<std::vector<std::string>> bad = {
        {"bt"},
        {"bt", "scan"},
        {"wifi", "levels", "5"},
        {"gps", "satellites", "now"},
        {"fm", "play"},
        {"fm", "play", "0"},
        {"fm", "play", "0x1000000"},
        {"fm", "tune", "1"},
        {"wifi", "scan", "--wait"},
        {"wifi", "scan", "--wait", "0"},
        {"wifi", "scan", "--wait", "soon"},
        {"bt", "fetch", "--wait", "3"},
        {"gps", "start", "--wait", "3"},
    };
    for (const auto &words : bad) {
        std::string error;
        // The request helper gives sub-command 0xEE for words that were refused, a value none of
        // the accepted cases above has.
        EXPECT_EQ(request(words, &error).sub_cmd, 0xEE) << words[0] << " " << words.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(RadioCommands, DecodeTheAgentsAnswers) {
    // Each answer is a length or status followed by its bytes. The Bluetooth address arrives last
    // byte first and is shown reversed, while Wi-Fi addresses are shown as they come. A Wi-Fi
    // entry takes ten bytes, so 20 means two, and ba ff ff ff is -70 with the low byte first.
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
         "1 device\n13:71:da:7d:1a:00"},
        {{"bt", "on"}, {-1, {}}, STATION_FAILED, "Bluetooth not switched on (agent result -1)"},
        {{"wifi", "open"}, {-1, {}}, STATION_FAILED, "Wi-Fi not opened (agent result -1)"},
        {{"wifi", "close"}, {-1, {}}, STATION_FAILED, "failed (agent result -1)"},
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
        // Decoding needs the request as well as the answer, since the same -1 reads as "nothing
        // found yet" for a search and as "not switched on" for `bt on`.
        StationRequest req = request(c.words);
        std::string text;
        EXPECT_EQ(station_find_command(c.words[0])->decode(req, c.rsp, &text), c.outcome) << text;
        EXPECT_EQ(text, c.text);
    }
}

// A search is asked again until the agent answers 0, or until its time limit; what it waited is
// shown as it goes.
TEST(RadioCommands, SearchesAskAgainUntilFoundOrTheirLimit) {
    TempRoot root;
    // The agent's handler counts up while the test reads the value, hence the atomic.
    std::atomic<int> scans{0};
    FakeAgent agent([&](uint8_t sub, const std::vector<uint8_t> &p) {
        FakeAnswer a;
        // The order of the conditions matters: the counter moves only for a Wi-Fi scan. Scans 1 to
        // 3 give -1 and the fourth gives 0.
        a.result = sub == 0x10 && p[0] == 0x02 && ++scans < 4 ? -1 : 0;
        if (sub == 0x0F) a.result = -1;  // Bluetooth never finds anything
        return a;
    });
    StationConn conn;
    std::string error;
    ASSERT_EQ(station_listen(&conn, &error), 0) << error;
    ASSERT_EQ(station_accept(&conn, test_timeout_ms(5000), &error), 0) << error;
    struct Shown {
        int calls = 0;
        int64_t last = 0, limit = 0;
    } shown;
    auto progress = [](void *ctx, int64_t waited, int64_t limit) {
        Shown *s = static_cast<Shown *>(ctx);
        s->calls++;
        s->last = waited;
        s->limit = limit;
    };
    StationResponse rsp;
    auto start = std::chrono::steady_clock::now();
    // The start is captured by reference, so setting it anew before the second search restarts
    // this clock.
    auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    ASSERT_EQ(
        station_exchange(&conn, request({"wifi", "scan"}), 5000, progress, &shown, &rsp, &error), 0)
        << error;
    EXPECT_EQ(rsp.length, 0);
    EXPECT_EQ(scans.load(), 4);
    EXPECT_EQ(shown.calls, 3) << "once before each frame asked again";
    EXPECT_EQ(shown.limit, 15000);
    // Four questions have three pauses between them, of 200 ms each.
    EXPECT_GE(waited(), 3 * 200) << "at the search's pace";

    shown = Shown();
    start = std::chrono::steady_clock::now();
    // With 500 ms and a pause of 200 there is room to ask again at about 200 and 400 ms; the next
    // turn would fall past the limit.
    StationRequest bt = request({"bt", "search", "--wait", "0.5"});
    // The exchange returns 0 even though nothing was found, because the link worked. That the
    // search failed shows in the response and is told by decode.
    ASSERT_EQ(station_exchange(&conn, bt, 5000, progress, &shown, &rsp, &error), 0);
    EXPECT_EQ(rsp.length, -1) << "the last answer of the search";
    EXPECT_GE(shown.calls, 1);
    // Progress is reported for a question about to be repeated, so the time shown stays below the
    // limit.
    EXPECT_LT(shown.last, 500);
    EXPECT_GE(waited(), 200);
    std::string text;
    EXPECT_EQ(station_find_command("bt")->decode(bt, rsp, &text), STATION_FAILED);
    EXPECT_EQ(text, "nothing found yet (agent result -1)");
    // The note takes its time from the request, so it quotes the 0.5 s given and not the usual 15.
    EXPECT_EQ(radio_wait_note(bt),
              "nothing within 0.5 s: Bluetooth not switched on (`station bt on`), or no device in "
              "range");
    station_close(&conn);
}

}  // namespace
