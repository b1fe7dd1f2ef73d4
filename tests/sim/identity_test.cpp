// The simulated handset's identity: every root built from one scenario is a handset of its own
// (a serial number and a 15-digit IMEI with its check digit), a root built again in its folder
// is the same handset, and a scenario's own identity is used as given or refused when invalid.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "sim/sim.h"
#include "tests/support/temp_root.h"

namespace {

struct Identity {
    std::string serial, imei;
};

Identity identity_of(const TempRoot &scratch, const std::string &sub) {
    Identity id;
    std::string props = scratch.read(sub + "/sim/properties");
    size_t at = props.find("ro.serialno=");
    if (at != std::string::npos) id.serial = props.substr(at + 12, props.find('\n', at) - at - 12);
    id.imei = nlohmann::json::parse(scratch.read(sub + "/sim/modem/state.json"))["imei"];
    return id;
}

// The Luhn check: the digits, every second from the right doubled, add up to a multiple of ten.
bool luhn_valid(const std::string &digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); i++) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (d < 0 || d > 9) return false;
        sum += i % 2 ? (d * 2) / 10 + (d * 2) % 10 : d;
    }
    return sum % 10 == 0;
}

Identity build(const TempRoot &scratch, const std::string &sub, const std::string &scenario) {
    std::string error;
    EXPECT_EQ(sim_init_root(scratch.path() + sub, scenario, &error), 0) << error;
    return identity_of(scratch, sub);
}

TEST(SimIdentity, TwentyRootsAreTwentyHandsets) {
    TempRoot scratch(TempRoot::bare());
    std::set<std::string> serials, imeis;
    for (int i = 1; i <= 20; i++) {
        Identity id = build(scratch, "/handset-" + std::to_string(i), sim_scenario_path("default"));
        EXPECT_FALSE(id.serial.empty());
        EXPECT_EQ(id.imei.size(), 15u) << id.imei;
        EXPECT_TRUE(luhn_valid(id.imei)) << id.imei;
        serials.insert(id.serial);
        imeis.insert(id.imei);
    }
    EXPECT_EQ(serials.size(), 20u);
    EXPECT_EQ(imeis.size(), 20u);

    Identity first = identity_of(scratch, "/handset-1");
    Identity again = build(scratch, "/handset-1", sim_scenario_path("no_wifi_no_sim"));
    EXPECT_EQ(again.serial, first.serial) << "the same folder is the same handset";
    EXPECT_EQ(again.imei, first.imei);
}

TEST(SimIdentity, AScenariosOwnIdentityIsUsedOrRefused) {
    TempRoot scratch(TempRoot::bare());
    const std::string file = scratch.host("/scenario.json");
    scratch.write("/scenario.json", R"({"extends": "default",
        "identity": {"serial": "LINE0001", "imei": "356938035643809"}})");
    Identity id = build(scratch, "/given", file);
    EXPECT_EQ(id.serial, "LINE0001");
    EXPECT_EQ(id.imei, "356938035643809");

    scratch.write("/scenario.json", R"({"extends": "default", "identity": {"imei": ""},
        "properties": {"ro.serialno": "FROMPROPS"}})");
    id = build(scratch, "/unknown-imei", file);
    EXPECT_EQ(id.serial, "FROMPROPS") << "an older scenario's serial property still counts";
    EXPECT_EQ(id.imei, "");

    const struct {
        const char *identity;
        const char *error;
    } bad[] = {
        {R"({"imei": "356938035643808"})", "identity.imei"},  // a wrong check digit
        {R"({"imei": "35693803564380"})", "identity.imei"},   // 14 digits
        {R"({"serial": "two words"})", "identity.serial"},
        {R"({"serial": 17})", "identity.serial"},
    };
    for (const auto &c : bad) {
        scratch.write("/scenario.json",
                      std::string(R"({"extends": "default", "identity": )") + c.identity + "}");
        std::string error;
        EXPECT_EQ(sim_init_root(scratch.path() + "/bad", file, &error), -1) << c.identity;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The web view of each served root sets its serial number from a thread of its own: each lands
// in its own root, and the process's HANDSET_ROOT, which other threads read, never changes.
TEST(SimIdentity, SerialsSetAtOnceInTwoRootsLandEachInItsOwn) {
    TempRoot scratch(TempRoot::bare());
    build(scratch, "/a", sim_scenario_path("default"));
    build(scratch, "/b", sim_scenario_path("default"));
    const char *env = getenv("HANDSET_ROOT");
    const std::string own = env ? env : "";
    auto set_many = [&](const std::string &sub, std::string *wrong) {
        for (int i = 0; i < 100 && wrong->empty(); i++) {
            std::string serial = "SET" + sub.substr(1) + std::to_string(i), error;
            if (sim_set(scratch.path() + sub, "serial", serial, &error) != 0)
                *wrong = error;
            else if (identity_of(scratch, sub).serial != serial)
                *wrong = sub + " holds " + identity_of(scratch, sub).serial + ", not " + serial;
        }
    };
    std::string wrong_a, wrong_b;
    std::thread a(set_many, "/a", &wrong_a), b(set_many, "/b", &wrong_b);
    a.join();
    b.join();
    EXPECT_EQ(wrong_a, "");
    EXPECT_EQ(wrong_b, "");
    env = getenv("HANDSET_ROOT");
    EXPECT_EQ(env ? env : "", own);
}

}  // namespace
