// The identity command against the simulated handset: the serial property and the IMEI that
// the modem answers on the agent's channel, each part left empty when it is not known (a modem
// missing, silent or without an IMEI costs at most its time limit), -1 when neither is, and an
// IMEI asked through an echoing modem that answers in pieces.
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"
#include "testagent/core/dispatch.h"
#include "tests/testagent/agent_test_util.h"

namespace {

constexpr uint8_t IDENTITY = 0x17;

struct IdentityCase {
    const char *what;
    bool served;
    std::vector<std::pair<const char *, const char *>> settings;
    bool serial, imei;  // which parts the answer holds
};

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {
  protected:
    void SetUp() override { testRegisterCommands(); }
    void TearDown() override {
        if (server) sim_serve_stop(server);
    }
    std::string property(const char *key) {
        char value[PROPERTY_VALUE_MAX];
        property_get(key, value, "");
        return value;
    }
    std::string modem_imei() {
        return nlohmann::json::parse(root.read("/sim/modem/state.json"))["imei"];
    }
    TempRoot root;
    SimServer *server = nullptr;
};

TEST_P(IdentityTest, AnswersWhatIsKnown) {
    const IdentityCase &c = GetParam();
    std::string serial = property("ro.serialno"), imei = modem_imei();
    ASSERT_FALSE(serial.empty());
    ASSERT_EQ(imei.size(), 15u);
    for (const auto &s : c.settings) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), s.first, s.second, &error), 0) << error;
    }
    if (c.served) {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    auto start = std::chrono::steady_clock::now();
    HandlerAnswer a = dispatch_command(IDENTITY, {});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // One wait for the first byte and one for the rest of the answer, and no more.
    EXPECT_LT(ms, test_timeout_ms(2500)) << "a modem that does not answer must not hold the agent";

    std::string want = (c.serial ? serial : "") + std::string(1, '\0') + (c.imei ? imei : "");
    if (!c.serial && !c.imei) {
        EXPECT_EQ(a.result, -1);
    } else {
        EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), want);
    }
    std::string log = root.log();
    EXPECT_NE(log.find("[ testIdentity ++ ]"), std::string::npos) << log;
    EXPECT_NE(log.find("[ testIdentity -- ]"), std::string::npos) << log;
    if (c.served) {
        EXPECT_NE(root.read("/sim/modem/received.log").find("AT+CGSN"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handsets, IdentityTest,
    ::testing::Values(
        IdentityCase{"ModemAnswers", true, {}, true, true},
        IdentityCase{"ModemEchoesAndAnswersInPieces",
                     true,
                     {{"modem_echo", "on"}, {"modem_split", "4"}, {"modem_urc", "on"}},
                     true,
                     true},
        IdentityCase{"ModemSilent", true, {{"modem", "silent"}}, true, false},
        IdentityCase{"ModemAbsent", false, {}, true, false},
        IdentityCase{"ModemWithoutImei", true, {{"imei", "none"}}, true, false},
        IdentityCase{"ModemSendsHalfItsAnswer", true, {{"modem_half", "on"}}, true, false},
        IdentityCase{"NoSerialProperty", true, {{"serial", "none"}}, false, true},
        IdentityCase{"NothingKnown", false, {{"serial", "none"}}, false, false}),
    [](const ::testing::TestParamInfo<IdentityCase> &info) { return info.param.what; });

}  // namespace
