// `station plan` and `station replay` as programs, against real agents in served simulated
// handsets: the full plan on several handsets at once (healthy ones pass; one with a dead
// Wi-Fi and no SIM fails exactly those steps), its JSON and JUnit results, a record replayed
// to the same answers, and the command line's errors.
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/station/results_check.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const std::string kSource = std::string(TESTS_SOURCE_DIR) + "/..";
const std::string kFullPlan = kSource + "/station/plans/full.json";

// A served simulated handset with its agent running.
struct Handset {
    explicit Handset(const std::string &scenario) : root(scenario) {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        EXPECT_NE(server, nullptr) << error;
        agent.reset(new ChildProcess({TESTAGENT_BIN}, {"HANDSET_ROOT=" + root.path()}));
    }
    ~Handset() {
        agent->stop(50);  // the first process of its sandbox: SIGTERM has no default action
        if (server) sim_serve_stop(server);
    }
    TempRoot root;
    SimServer *server = nullptr;
    std::unique_ptr<ChildProcess> agent;
};

// What the handset's root says it is: its serial property and its modem's IMEI.
std::pair<std::string, std::string> root_identity(const TempRoot &root) {
    std::string props = root.read("/sim/properties");
    size_t at = props.find("ro.serialno=") + 12;
    std::string imei = nlohmann::json::parse(root.read("/sim/modem/state.json"))["imei"];
    return {props.substr(at, props.find('\n', at) - at), imei};
}

// The names of a run's steps with this verdict.
std::set<std::string> steps_that(const nlohmann::json &run, const char *verdict) {
    std::set<std::string> names;
    for (const auto &s : run["steps"])
        if (s["verdict"] == verdict) names.insert(s["name"].get<std::string>());
    return names;
}

TEST(PlanAgent, FullPlanOnThreeHandsetsAtOnce) {
    Handset a("default"), b("default"), broken("no_wifi_no_sim");
    std::string json_file = a.root.host("/results.json"), junit_file = a.root.host("/results.xml");
    ChildProcess station({STATION_BIN, "--timeout", "20", "plan", kFullPlan, "--root",
                          a.root.path(), "--root", b.root.path(), "--root", broken.root.path(),
                          "--json", json_file, "--junit", junit_file});
    ASSERT_EQ(station.wait(60000), 1) << station.output() << station.errors();
    std::string out = station.output();
    EXPECT_NE(out.find("PASS  " + a.root.path()), std::string::npos) << out;
    EXPECT_NE(out.find("PASS  " + b.root.path()), std::string::npos) << out;
    EXPECT_NE(out.find("FAIL  " + broken.root.path()), std::string::npos) << out;
    EXPECT_NE(out.find("3 handsets: 2 passed, 1 failed"), std::string::npos) << out;

    expect_valid_results(json_file, junit_file);
    nlohmann::json doc = nlohmann::json::parse(a.root.read("/results.json"));
    ASSERT_EQ(doc["runs"].size(), 3u);
    for (int i : {0, 1}) {
        const auto &run = doc["runs"][i];
        EXPECT_EQ(run["verdict"], "passed") << run.dump(1).substr(0, 3000);
        EXPECT_EQ(steps_that(run, "passed").size(), run["steps"].size());
        EXPECT_EQ(run["handset"]["agent_version"].get<std::string>().rfind("Autotest Version: ", 0),
                  0u);
    }
    // Each handset is named by what its agent answered: its own serial number and IMEI.
    const TempRoot *roots[] = {&a.root, &b.root, &broken.root};
    std::set<std::string> serials;
    for (int i : {0, 1, 2}) {
        const auto &h = doc["runs"][i]["handset"];
        auto id = root_identity(*roots[i]);
        EXPECT_EQ(h["identity"], "agent");
        EXPECT_EQ(h["serial"], id.first);
        EXPECT_EQ(h["imei"], id.second);
        serials.insert(id.first);
    }
    EXPECT_EQ(serials.size(), 3u);
    const auto &run = doc["runs"][2];
    EXPECT_EQ(run["handset"]["root"], broken.root.path());
    EXPECT_EQ(steps_that(run, "failed"),
              (std::set<std::string>{"SIM 1 present", "SIM 2 present", "Wi-Fi on"}));
    EXPECT_EQ(steps_that(run, "skipped"),
              (std::set<std::string>{"Wi-Fi scan", "Wi-Fi access point in range"}));
    EXPECT_TRUE(steps_that(run, "passed").count("Wi-Fi off")) << "switched off all the same";
}

// A healthy record replays as it was: judged by its plan on another fresh handset, twice (its
// recording, its radios' levels and how soon its searches find something differ from run to
// run), and byte for byte on the handset it was made on.
TEST(PlanAgent, ARecordedRunReplaysToTheSameAnswers) {
    Handset h("default");
    h.root.write("/plan.json", R"({"name": "short", "steps": [
        {"name": "I2C", "command": "i2c", "args": "read 2 0x3c 0", "expect": {"values": {"value": 90}}},
        {"name": "back microphone", "command": "audio", "args": "record back",
         "expect": {"values": {"tone_hz": {"min": 1800, "max": 2200, "unit": "Hz"}}}},
        {"name": "Bluetooth on", "command": "bt", "args": "on"},
        {"name": "Bluetooth finds a device", "command": "bt", "args": "search",
         "poll": {"interval": 0.05, "timeout": 10}},
        {"name": "Bluetooth off", "command": "bt", "args": "off", "always": true},
        {"name": "Wi-Fi on", "command": "wifi", "args": "open", "timeout": 20},
        {"name": "Wi-Fi scan", "command": "wifi", "args": "scan"},
        {"name": "Wi-Fi levels", "command": "wifi", "args": "levels",
         "expect": {"values": {"count": {"min": 1}, "level": {"min": -75, "max": 0}}}},
        {"name": "Wi-Fi off", "command": "wifi", "args": "close", "always": true}
    ]})");
    std::string record = h.root.host("/run.record");
    ChildProcess station({STATION_BIN, "--timeout", "20", "plan", h.root.host("/plan.json"),
                          "--root", h.root.path(), "--record", record});
    ASSERT_EQ(station.wait(30000), 0) << station.output() << station.errors();
    std::string out = station.output();
    EXPECT_NE(out.find("plan short ("), std::string::npos) << out;
    EXPECT_NE(out.find("  PASS   4 Bluetooth finds a device"), std::string::npos) << out;
    EXPECT_NE(out.find("PASS: 9 of 9 steps passed"), std::string::npos) << out;
    // The recording runs seven frames itself (open, check, four pieces, close): all recorded.
    std::string lines = h.root.read("/run.record");
    size_t audio_frames = 0;
    for (size_t at = 0;
         (at = lines.find("\"type\":\"frame\",\"run\":1,\"step\":2,", at)) != std::string::npos;
         at++)
        audio_frames++;
    EXPECT_EQ(audio_frames, 7u) << lines;

    Handset fresh("default");
    for (int time = 1; time <= 2; time++) {
        ChildProcess replay(
            {STATION_BIN, "--timeout", "20", "replay", record, "--root", fresh.root.path()});
        EXPECT_EQ(replay.wait(30000), 0) << time << replay.output() << replay.errors();
        EXPECT_NE(replay.output().find("9 of 9 steps judged as recorded, 0 differently"),
                  std::string::npos)
            << time << replay.output();
    }

    ChildProcess bytes({STATION_BIN, "replay", record, "--bytes", "--root", h.root.path()});
    EXPECT_EQ(bytes.wait(30000), 0) << bytes.output() << bytes.errors();
    EXPECT_NE(bytes.output().find(" exchanges answered as recorded, 0 differently"),
              std::string::npos)
        << bytes.output();
}

TEST(PlanAgent, CommandLineErrorsAndNoAgent) {
    TempRoot root;
    root.write("/bad.json",
               "{\"steps\": [{\"name\": \"x\", \"command\": \"gpio\", \"args\": \"read\"}]}");
    root.write("/ok.json", "{\"steps\": [{\"command\": \"version\"}]}");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // in the output (status 0) or the errors
    } cases[] = {
        {{"plan", "--help"}, 0, "usage: station plan FILE [--root ROOT [--dut ID|ask]] ..."},
        {{"replay", "--help"}, 0, "usage: station replay FILE"},
        {{"plan"}, 2, "which plan?"},
        {{"plan", root.host("/bad.json"), "--root", root.path()},
         2,
         "bad.json: step 1 (\"x\"): args: usage: station gpio read PIN SELECTOR"},
        {{"plan", root.host("/ok.json"), "--root", root.path(), "--root", root.path()},
         2,
         "given twice"},
        {{"plan", root.host("/ok.json"), "--root", root.path(), "--root", root.host("/nowhere")},
         2,
         "is not a handset root"},
        {{"--timeout", "0.3", "plan", root.host("/ok.json"), "--root", root.path()}, 3, ""},
        {{"replay", root.host("/ok.json"), "--root", root.path()}, 2, "ok.json: line 1:"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {STATION_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess station(argv);
        EXPECT_EQ(station.wait(10000), c.status) << c.text << station.output() << station.errors();
        std::string shown = c.status == 0 ? station.output() : station.errors();
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
    }
    ChildProcess none({STATION_BIN, "--timeout", "0.3", "plan", root.host("/ok.json"), "--root",
                       root.path(), "--json", root.host("/r.json")});
    EXPECT_EQ(none.wait(10000), 3);
    EXPECT_NE(none.output().find("FAIL: 0 of 1 steps passed, 1 error"), std::string::npos)
        << none.output();
    nlohmann::json doc = nlohmann::json::parse(root.read("/r.json"));
    EXPECT_EQ(doc["runs"][0]["steps"][0]["reason"].get<std::string>().rfind(
                  "not run: no agent connected within 0.3", 0),
              0u);
}

}  // namespace
