// The peripheral commands: the version text and the log mirror switch, the sensor check, and
// the charger, SIM and memory-card commands against the served default handset.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "testagent/core/agent_log.h"
#include "testagent/core/dispatch.h"
#include "testagent/devices/battery.h"
#include "testagent/handlers/banner.h"
#include "testagent/handlers/handlers.h"
#include "tests/testagent/agent_test_util.h"
#include "tests/testagent/scenario_file.h"

namespace {

// Sends each command byte with a sub-command as payload byte 0 and checks the return value, the
// response bytes and the traces left in the root. A positive result is the length of the answer, 0
// means done and -1 refused or failed. Handlers are registered before each fixture test, since the
// dispatcher finds them by command byte. The charger and SIM sequences also start the served
// handset with serve(); the other tests work on the root's files alone.
constexpr uint8_t RESERVED = 0x00, TCARD = 0x08, SIM = 0x09, CHARGER = 0x12, SENSOR = 0x15;

class PeripheralTest : public ::testing::Test {
  protected:
    explicit PeripheralTest(const std::string &scenario = "default") : root(scenario) {}
    void SetUp() override {
        // Reset here and again in TearDown, so that a mirror switched on by one test does not
        // carry on into the next.
        dbgMsg2FileReset();
        testRegisterCommands();
    }
    void TearDown() override {
        dbgMsg2FileReset();
        // Stopped while the root still exists, as the server works on that folder.
        if (server) sim_serve_stop(server);
    }
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void serve() {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void set(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    // One command through the dispatcher, the response area filled with 0xEE before.
    int run(uint8_t cmd, const std::vector<uint8_t> &payload, int rsp_size = 2048) {
        // The marker shows how far a handler wrote: a byte still 0xEE after the answer was not
        // touched. rsp_size may be smaller than the buffer but must not exceed its 2048 bytes.
        for (auto &b : rsp) b = 0xEE;
        return dispatch_into(cmd, payload, rsp, rsp_size);
    }
    // Only for a result of 0 or more; -1 would turn into a huge length.
    std::string answer(int n) const { return std::string((const char *)rsp, (size_t)n); }
    TempRoot root;
    SimServer *server = nullptr;
    uint8_t rsp[2048];
};

TEST_F(PeripheralTest, TheVersionTextIsAnsweredWithoutItsZeroAndCutToTheResponseArea) {
    std::string want = std::string("Autotest Version: ") + testGetBanner() + " v0.3.1";
    // 44 is the length of the fixed start: 18 characters of "Autotest Version: " and 26 of
    // "AutoTest for android 4.4.2".
    ASSERT_EQ(want.compare(0, 44, "Autotest Version: AutoTest for android 4.4.2"), 0) << want;
    int n = run(RESERVED, {0x00});
    EXPECT_EQ(n, (int)want.size());
    EXPECT_EQ(answer(n), want);
    // The closing zero is neither counted nor written, so the byte after the text keeps its
    // marker.
    EXPECT_EQ(rsp[n], 0xEE);

    // A short response area is not an error: the first 10 characters are delivered, the result is
    // 10 and byte 10 stays untouched.
    EXPECT_EQ(run(RESERVED, {0x00}, 10), 10);
    EXPECT_EQ(answer(10), want.substr(0, 10));
    EXPECT_EQ(rsp[10], 0xEE);
    EXPECT_EQ(run(RESERVED, {0x09}), -1) << "no such sub-command";
}

TEST_F(PeripheralTest, TheMirrorFollowsTheLogSwitch) {
    // The memory-card command only logs its byte 0.
    EXPECT_EQ(run(RESERVED, {0x01}), 0);
    run(TCARD, {0x04});
    EXPECT_EQ(run(RESERVED, {0x02}), 0);
    run(TCARD, {0x05});
    // Byte 4 was logged between switching on (0x01) and off (0x02), byte 5 after it, so only the
    // first may be in the mirror.
    std::string mirror = root.read("/data/autotst.log");
    EXPECT_NE(mirror.find("[ testTCard ++ ]\ndata[0] = 4\n"), std::string::npos) << mirror;
    EXPECT_EQ(mirror.find("data[0] = 5"), std::string::npos);
}

TEST_F(PeripheralTest, AnUnknownChargerSubCommandDoesNothing) {
    std::string before = root.read(BAT_STOP_CHARGE_PATH);
    EXPECT_EQ(run(CHARGER, {0x04}), -1) << "refused, not taken as done";
    EXPECT_EQ(root.read(BAT_STOP_CHARGE_PATH), before);
    std::string log = root.log();
    EXPECT_EQ(log.find("batEnableCharger"), std::string::npos);
    EXPECT_EQ(log.find("batStatus"), std::string::npos);
}

TEST_F(PeripheralTest, AnEmptyPayloadIsRefused) {
    for (uint8_t cmd : {RESERVED, SENSOR, CHARGER, SIM, TCARD}) EXPECT_EQ(run(cmd, {}), -1);
    // One line for each of the five commands.
    EXPECT_EQ(count_of(root.log(), "payload too short: 0 bytes, need 1"), 5);
}

TEST_F(PeripheralTest, TheAccelerometerAnswersInTheResponseByte) {
    // The result 1 is the answer's length, not the verdict. The verdict is in rsp[0], where 0
    // means the check passed.
    EXPECT_EQ(run(SENSOR, {0x01}), 1);
    EXPECT_EQ(rsp[0], 0);
    EXPECT_EQ(rsp[1], 0xEE);
}

TEST(PeripheralSensorTest, AHandsetWithoutAnAccelerometerAnswersOne) {
    // The list replaces the default one and holds a single sensor of type 5, so a search for the
    // accelerometer, type 1, finds nothing. The answer is still one byte long, now holding 1.
    ScenarioFile scenario(R"({"extends": "default",
        "sensors": {"list": [{"name": "Light", "type": 5, "handle": 0}]}})");
    TempRoot root(scenario.path());
    uint8_t data = 0x01, rsp[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(testSensor(&data, 1, rsp, sizeof rsp), 1);
    EXPECT_EQ(rsp[0], 1);
}

TEST_F(PeripheralTest, ChargingStatusFollowsTheChargeSwitch) {
    serve();
    EXPECT_EQ(run(CHARGER, {0x02}), 0) << "charging";
    // Sub-command 3 stops charging, 1 starts it again and 2 asks for the status, so the same
    // question gets 0 before the stop and -1 after it.
    EXPECT_EQ(run(CHARGER, {0x03}), 0);
    EXPECT_EQ(run(CHARGER, {0x02}), -1) << "stopped";
    EXPECT_EQ(run(CHARGER, {0x01}), 0);
    // The current is polled because the served handset may update it some time after the command
    // has returned.
    EXPECT_TRUE(wait_until([&] { return root.read(BAT_REAL_TIME_CURRENT_PATH) == "450\n"; }))
        << "charging again";
}

TEST_F(PeripheralTest, BothSimsAnswerAndASilentModemFails) {
    serve();
    EXPECT_EQ(run(SIM, {0x00}), 0);
    EXPECT_EQ(run(SIM, {0x01}), 0);
    set("modem", "silent");
    EXPECT_EQ(run(SIM, {0x00}), -1);
}

TEST_F(PeripheralTest, TheMemoryCardIsFoundOnlyWhenInserted) {
    EXPECT_EQ(run(TCARD, {0x00}), 0);
    set("sdcard", "0");
    // Empties the log, so that the search below covers only the run without a card and not the
    // successful one above.
    root.write("/sim/log/main.log", "");
    EXPECT_EQ(run(TCARD, {0x00}), -1);
    EXPECT_EQ(root.log().find("tcardIsPresent()"), std::string::npos)
        << "only a found card is looked for among the block devices";
}

}  // namespace
