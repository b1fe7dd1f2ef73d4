// The journal: a station killed in the middle of a run leaves every step it finished, `station
// report` makes the results files from it with the rest marked as never run (errors, red in
// CI), a finished run's files are the journal's own, and output paths are checked before the
// first frame.
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const char kPlan[] = R"({"name": "journal", "steps": [
    {"name": "memory card", "command": "tcard"},
    {"name": "GPIO 5 high", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}},
    {"name": "held", "command": "gpio", "args": "write 9 1", "timeout": 120},
    {"name": "SIM", "command": "sim", "args": [0]}]})";

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override { root.write("/plan.json", kPlan); }
    void TearDown() override { gate = true; }
    FakeAnswer answer(uint8_t sub, const std::vector<uint8_t> &p) {
        FakeAnswer a;
        if (sub == 0x07 && p[0] == 0x00) {
            a.result = 1;
            a.bytes = {1};
        }
        if (sub == 0x07 && p[0] == 0x01) {
            held = true;
            while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return a;
    }
    std::vector<std::string> plan(const std::vector<std::string> &more) {
        std::vector<std::string> argv = {
            STATION_BIN, "--timeout", "10", "plan", root.host("/plan.json"), "--root", root.path()};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    TempRoot root;
    std::atomic<bool> held{false}, gate{false};
    FakeAgent agent{[this](uint8_t sub, const std::vector<uint8_t> &p) { return answer(sub, p); }};
};

TEST_F(JournalTest, AKilledStationsRunIsReportedWithTheStepsItNeverRan) {
    std::string json = root.host("/run.json"), junit = root.host("/run.xml");
    ChildProcess station(plan({"--json", json, "--junit", junit}));
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 10000)) << station.output();
    ASSERT_EQ(kill(station.pid(), SIGKILL), 0);
    station.wait(10000);
    gate = true;
    EXPECT_EQ(root.read("/run.json"), "") << "the station died before its results files";

    std::string journal = json + ".journal";
    ChildProcess report({STATION_BIN, "report", journal, "--json", json, "--junit", junit});
    EXPECT_EQ(report.wait(10000), 1) << report.output() << report.errors();
    EXPECT_NE(report.output().find("its station stopped before the end of the runs"),
              std::string::npos)
        << report.output();
    EXPECT_NE(report.output().find("  PASS   2 GPIO 5 high"), std::string::npos) << report.output();
    expect_valid_results(json, junit);
    nlohmann::json doc = nlohmann::json::parse(root.read("/run.json"));
    const auto &run = doc["runs"][0];
    EXPECT_FALSE(run["finished"]);
    EXPECT_EQ(run["error"], "the station ended before the run did");
    std::vector<std::string> verdicts;
    for (const auto &s : run["steps"]) verdicts.push_back(s["verdict"]);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"passed", "passed", "error", "error"}));
    EXPECT_EQ(run["steps"][3]["reason"],
              "not run: the station ended before this step (its journal stops here)");
    EXPECT_EQ(run["steps"][1]["measurements"][0]["value"], 1);
    std::string xml = root.read("/run.xml");
    EXPECT_NE(xml.find("<testcase name=\"SIM\""), std::string::npos);
    EXPECT_NE(xml.find("<error message=\"not run: the station ended before this step"),
              std::string::npos)
        << xml;

    // The unfinished journal is not replaced by the next run on the same files.
    ChildProcess again(plan({"--json", json}));
    EXPECT_EQ(again.wait(10000), 2);
    EXPECT_NE(again.errors().find("holds runs that never finished"), std::string::npos)
        << again.errors();
}

TEST_F(JournalTest, AFinishedRunsFilesAreTheJournalsAndOutputsAreCheckedFirst) {
    gate = true;
    std::string json = root.host("/run.json"), junit = root.host("/run.xml"),
                journal = root.host("/run.journal");
    ChildProcess station(plan({"--json", json, "--junit", junit, "--journal", journal}));
    EXPECT_EQ(station.wait(10000), 0) << station.output() << station.errors();
    expect_valid_results(json, junit);
    std::string made_json = root.read("/run.json"), made_junit = root.read("/run.xml");
    ChildProcess report({STATION_BIN, "report", journal, "--json", root.host("/again.json"),
                         "--junit", root.host("/again.xml"), "--quiet"});
    EXPECT_EQ(report.wait(10000), 0) << report.output() << report.errors();
    EXPECT_EQ(root.read("/again.json"), made_json);
    EXPECT_EQ(root.read("/again.xml"), made_junit);
    // A closed journal is the next run's to replace.
    ChildProcess next(plan({"--json", json, "--journal", journal}));
    EXPECT_EQ(next.wait(10000), 0) << next.errors();

    int frames = agent.frames();
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--json", root.host("/no/such/folder/r.json")},
          std::vector<std::string>{"--junit", root.path()},
          std::vector<std::string>{"--record", "/proc/r.record"},
          std::vector<std::string>{"--store", root.host("/no/such/folder/results.db")},
          std::vector<std::string>{"--json", json, "--journal", root.host("/plan.json")}}) {
        ChildProcess refused(plan(bad));
        EXPECT_EQ(refused.wait(10000), 2) << bad[1] << refused.output();
        EXPECT_NE(refused.errors().find("station: "), std::string::npos);
    }
    EXPECT_EQ(agent.frames(), frames) << "no frame before the outputs were checked";
    EXPECT_NE(root.read("/plan.json"), "") << "a file that is no journal is left as it is";
}

}  // namespace
