// The journal: a station killed in the middle of a run leaves every step it finished, `station
// report` makes the results files from it with the rest marked as never run (errors, red in
// CI), a finished run's files are the journal's own, and output paths are checked before the
// first frame. Its report also gives the results store the end the killed station never sent,
// exactly once.
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

// The steps are placed for the kill: the first two get their answers at once, the third is the
// write that answer() holds back, and the fourth is not reached in a killed run. The 120 on "held"
// is far above the --timeout 10 that plan() passes, so the step is still waiting when the station
// is killed.
const char kPlan[] = R"({"name": "journal", "steps": [
    {"name": "memory card", "command": "tcard"},
    {"name": "GPIO 5 high", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}},
    {"name": "held", "command": "gpio", "args": "write 9 1", "timeout": 120},
    {"name": "SIM", "command": "sim", "args": [0]}]})";

// The fake agent's callback and the test talk through two flags. answer() sets held when the third
// step's request arrives, then blocks until gate is true; a test waits for held, kills the station
// at that known point and opens gate afterwards. A test that wants the whole run opens gate before
// it starts the station.
class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override { root.write("/plan.json", kPlan); }
    // A failed ASSERT leaves a test before its own gate = true, with answer() still looping.
    // TearDown runs even then, before the members are destroyed, so the callback can return.
    void TearDown() override { gate = true; }
    FakeAnswer answer(uint8_t sub, const std::vector<uint8_t> &p) {
        FakeAnswer a;
        // p[0] is looked at only after sub matched 0x07, so such a request must carry at least one
        // byte. The byte 1 becomes the level that step 2 expects and that the report later shows
        // as its measurement.
        if (sub == 0x07 && p[0] == 0x00) {
            a.result = 1;
            a.bytes = {1};
        }
        if (sub == 0x07 && p[0] == 0x01) {
            // Set before the wait, so the test learns that the request is here while its answer is
            // still owed. With gate already open the loop ends at once and the step gets the
            // default answer.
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
    // Atomic because the callback waits in one thread while the test polls and sets the flags in
    // another. They are declared before agent, so they exist before its lambda can run and outlive
    // it.
    std::atomic<bool> held{false}, gate{false};
    FakeAgent agent{[this](uint8_t sub, const std::vector<uint8_t> &p) { return answer(sub, p); }};
};

TEST_F(JournalTest, AKilledStationsRunIsReportedWithTheStepsItNeverRan) {
    std::string json = root.host("/run.json"), junit = root.host("/run.xml");
    ChildProcess station(plan({"--json", json, "--junit", junit}));
    // Once held is true, steps 1 and 2 have their answers and step 3 has none, so the kill lands
    // at the same point of the run each time.
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 10000)) << station.output();
    // The station itself: killing its sandbox's init would leave it a moment to go on.
    ASSERT_TRUE(station.send_signal(SIGKILL));
    // The station must be gone before gate opens; otherwise it could still receive the answer to
    // step 3 and go on.
    station.wait(10000);
    gate = true;
    EXPECT_EQ(root.read("/run.json"), "") << "the station died before its results files";

    // Without --journal, the journal lies beside the --json file, under its name with .journal
    // added.
    std::string journal = json + ".journal";
    ChildProcess report({STATION_BIN, "report", journal, "--json", json, "--junit", junit});
    // Exit 1 says that the reported run did not pass; a refused command gives 2, as at the end of
    // this test.
    EXPECT_EQ(report.wait(10000), 1) << report.output() << report.errors();
    EXPECT_NE(report.output().find("its station stopped before the end of the runs"),
              std::string::npos)
        << report.output();
    // Printed step numbers start at 1 and the JSON array at 0, so this is run["steps"][1] below.
    EXPECT_NE(report.output().find("  PASS   2 GPIO 5 high"), std::string::npos) << report.output();
    expect_valid_results(json, junit);
    nlohmann::json doc = nlohmann::json::parse(root.read("/run.json"));
    const auto &run = doc["runs"][0];
    EXPECT_FALSE(run["finished"]);
    EXPECT_EQ(run["error"], "the station ended before the run did");
    std::vector<std::string> verdicts;
    for (const auto &s : run["steps"]) verdicts.push_back(s["verdict"]);
    // "held" was sent but never finished, so it ends as an error just like SIM, which was never
    // sent.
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
    // Making the report did not close the journal: a new run still finds it unfinished and gives
    // up with 2, although gate is open and the agent would now answer.
    EXPECT_EQ(again.wait(10000), 2);
    EXPECT_NE(again.errors().find("holds runs that never finished"), std::string::npos)
        << again.errors();
}

// One value of the store's first row of a query, as text ("" for none).
std::string store_value(const std::string &file, const char *sql) {
    sqlite3 *db = nullptr;
    std::string value;
    // A failed open or query, a missing row and an SQL NULL each give "", so a non-empty result
    // also shows that the query worked.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            value = (const char *)sqlite3_column_text(st, 0);
        // The text belongs to the statement, so it had to be copied into value first. Finalizing a
        // null statement does nothing, and the handle needs closing even after a failed open.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

TEST_F(JournalTest, AKilledStationsRunEndsInTheStoreOnceThroughItsReport) {
    std::string json = root.host("/run.json"), store = root.host("/results.db"),
                outbox = root.host("/outbox.db");
    ChildProcess station(plan({"--json", json, "--store", store, "--outbox", outbox}));
    ASSERT_TRUE(wait_until([&] { return held.load(); }, 10000)) << station.output();
    // The station itself: killing its sandbox's init would leave it a moment to go on.
    ASSERT_TRUE(station.send_signal(SIGKILL));
    station.wait(10000);
    gate = true;

    // Called twice with the same expected text: the 6 records are named again the second time,
    // when no row is added, so the message tells what the store holds and not what this call
    // stored.
    auto report = [&] {
        ChildProcess r({STATION_BIN, "report", json + ".journal", "--store", store, "--outbox",
                        outbox, "--quiet"});
        EXPECT_EQ(r.wait(20000), 1) << r.output() << r.errors();
        EXPECT_NE(r.output().find("1 runs (6 records) are in the results store"), std::string::npos)
            << r.output() << r.errors();
    };
    report();
    // In SQL, || gives NULL if either side is NULL, so this match needs both columns filled.
    EXPECT_EQ(store_value(store, "SELECT verdict || ' ' || error FROM runs"),
              "failed the station ended before the run did");
    // The inner ORDER BY hands the rows over in plan order; a plain group_concat would promise no
    // order.
    EXPECT_EQ(store_value(store,
                          "SELECT group_concat(verdict, ' ') FROM (SELECT verdict FROM "
                          "steps ORDER BY idx)"),
              "passed passed error error");
    EXPECT_FALSE(store_value(store, "SELECT finished FROM runs").empty());
    std::string measurements = store_value(store, "SELECT count(*) FROM measurements");

    ChildProcess yield({STATION_BIN, "yield", "--store", store, "--json"});
    EXPECT_EQ(yield.wait(10000), 0) << yield.errors();
    nlohmann::json y = nlohmann::json::parse(yield.output())["plans"][0];
    EXPECT_EQ(y["runs"], 1);
    EXPECT_EQ(y["unfinished_runs"], 0) << "the run has its end";
    EXPECT_EQ(y["first_pass"], 0);
    // Two entries for the two steps that ended as errors, "held" and SIM.
    EXPECT_EQ(y["pareto"].size(), 2u) << y.dump(1);

    // Made again, the report stores nothing twice and leaves the run's first end as it was
    // (marked here, so that an end stored again would show).
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE runs SET finished = '2000-01-01T00:00:00Z'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    report();
    EXPECT_EQ(store_value(store, "SELECT count(*) FROM runs"), "1");
    EXPECT_EQ(store_value(store, "SELECT count(*) FROM steps"), "4");
    EXPECT_EQ(store_value(store, "SELECT count(*) FROM measurements"), measurements);
    EXPECT_EQ(store_value(store, "SELECT finished FROM runs"), "2000-01-01T00:00:00Z");
}

TEST_F(JournalTest, AFinishedRunsFilesAreTheJournalsAndOutputsAreCheckedFirst) {
    // Opened before the station starts, so the third step is answered at once and the run can end
    // with 0.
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
    // Equal to the byte, so the files may hold nothing that the report takes from its own clock or
    // from its output paths, which differ here.
    EXPECT_EQ(root.read("/again.json"), made_json);
    EXPECT_EQ(root.read("/again.xml"), made_junit);
    // A closed journal is the next run's to replace.
    ChildProcess next(plan({"--json", json, "--journal", journal}));
    EXPECT_EQ(next.wait(10000), 0) << next.errors();

    int frames = agent.frames();
    // Each set has one output that cannot be used: a missing folder, a directory in place of a
    // file, /proc, where no file can be created, or an existing file that is no journal. In the
    // last set the --json path is good and --journal alone is refused.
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
    // The last set named the plan itself as the journal; opening it for writing before looking at
    // its content would have emptied it.
    EXPECT_NE(root.read("/plan.json"), "") << "a file that is no journal is left as it is";
}

}  // namespace
