// A line's shared results store going away in the middle of a run of several handsets: the
// station goes on, keeps the records in its outbox, sends them when the server is back, and
// every run, step and measurement arrives exactly once; `station yield` then reads the line's
// figures from the store.
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/outbox.h"
#include "station/results_store.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_root.h"

namespace {

// Runs one plan on three fake handsets against a real PostgreSQL server and takes the server away
// while each run is in its fourth step. Two atomics shared with the agents' callbacks set the
// timing: held counts the handsets that have reached the gate, and gate lets them go on. The order
// matters: three steps each are stored, the server stops, the gate opens, the runs end, the server
// returns, and then the rows are counted. These constants give the expected totals and have to
// change with the plan.
const int kHandsets = 3;
const int kSteps = 7;
// One for each value under "expect" in the plan: the GPIO level, the Wi-Fi level and the two
// sensor statuses.
const int kMeasurementsPerRun = 4;

// The step "held" has a 120 s timeout because it stays open while the test waits for the rows and
// stops the server. "SIM" comes last, so a question about the SIM shows that a run has got through
// the others.
const char kOutagePlan[] = R"({"name": "outage", "steps": [
    {"name": "version", "command": "version"},
    {"name": "GPIO 5 high", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}},
    {"name": "Wi-Fi level", "command": "wifi", "args": "levels",
     "expect": {"values": {"level": {"min": -75, "unit": "dBm"}}}},
    {"name": "held", "command": "gpio", "args": "write 9 1", "timeout": 120},
    {"name": "accelerometer", "command": "sensor", "args": [1], "expect": {"values": {"status": 0}}},
    {"name": "light sensor", "command": "sensor", "args": [5], "expect": {"values": {"status": 0}}},
    {"name": "SIM", "command": "sim", "args": [0]}]})";

// A handset that names itself, holds the step "held" until the test lets it go, and has a SIM
// unless told otherwise.
struct OutageHandset {
    std::string identity;
    bool sim = true;
    // Both pointers lead to atomics owned by the test, and must be set before the agent is asked
    // for the held step.
    std::atomic<bool> *gate = nullptr;
    std::atomic<int> *held = nullptr;
    std::atomic<int> sim_asked{0};

    FakeAnswer answer(uint8_t sub, const std::vector<uint8_t> &p) {
        FakeAnswer a;
        // A successful answer's result is its byte count, so the two are set together.
        auto bytes = [&a](std::vector<uint8_t> b) {
            a.result = (int32_t)b.size();
            a.bytes = std::move(b);
        };
        // An empty payload has no operation byte; 0xff stands in for it and matches none of the
        // operations below.
        uint8_t op = p.empty() ? 0xff : p[0];
        if (sub == 0x00 && op == 0x00) bytes({'A', 'u', 't', 'o'});
        if (sub == 0x17) bytes({identity.begin(), identity.end()});
        if (sub == 0x07 && op == 0x00) bytes({1});
        if (sub == 0x10 && op == 0x05)
            bytes({0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff});
        if (sub == 0x15) bytes({0});
        // The handset is counted before it blocks, so held reaches 3 while no run can get past
        // this step.
        if (sub == 0x07 && op == 0x01) {
            (*held)++;
            while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (sub == 0x09) {
            sim_asked++;
            // Without a SIM the negative result fails the step, and with it the run.
            a.result = sim ? 0 : -1;
        }
        return a;
    }
};

// Counts a table over a read-only connection of its own, apart from the station's. It returns -1
// when the store cannot be opened or counted, which no expected total equals, so a wait on it
// simply tries again.
long rows(const std::string &url_text, const char *table) {
    StoreUrl url;
    std::string error;
    ResultsStore *store = nullptr;
    long n = -1;
    if (store_url_parse(url_text, &url, &error) == 0 &&
        results_store_open(url, &store, &error, RESULTS_STORE_READ_ONLY) == 0)
        results_store_count(store, table, &n, &error);
    results_store_close(store);
    return n;
}

TEST(StoreOutage, TheServerStoppedMidRunLosesNothingAndDoublesNothing) {
    std::string why;
    if (!results_store_has_postgres()) GTEST_SKIP() << "this station was built without libpq";
    if (!PostgresServer::available(&why)) GTEST_SKIP() << why;
    PostgresServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string url = server.url();

    std::vector<std::unique_ptr<TempRoot>> roots;
    // Held by pointer because the atomics make a handset immovable, and because the agents'
    // callbacks keep its address while the vector grows.
    std::vector<std::unique_ptr<OutageHandset>> handsets;
    std::vector<std::unique_ptr<FakeAgent>> agents;
    std::atomic<bool> gate{false};
    std::atomic<int> held{0};
    for (int i = 0; i < kHandsets; i++) {
        roots.emplace_back(new TempRoot());
        handsets.emplace_back(new OutageHandset());
        OutageHandset *h = handsets.back().get();
        // The zero byte is added as a one-character string, since inside a literal it would end
        // the text there. Each index gives a different name and number, so the store sees three
        // handsets.
        h->identity = "OUT0" + std::to_string(i) + std::string(1, '\0') + "35693803564380" +
                      std::to_string(i);
        // Handset 1 has no SIM: one failed run with a known cause, for the exit status and the
        // yield figures.
        h->sim = i != 1;
        h->gate = &gate;
        h->held = &held;
        agents.emplace_back(new FakeAgent(
            [h](uint8_t sub, const std::vector<uint8_t> &p) { return h->answer(sub, p); },
            roots.back()->path()));
    }
    TempRoot &first = *roots[0];
    first.write("/plan.json", kOutagePlan);
    std::vector<std::string> argv = {STATION_BIN,
                                     "--timeout",
                                     "20",
                                     "plan",
                                     first.host("/plan.json"),
                                     "--store",
                                     url,
                                     "--outbox",
                                     first.host("/outbox.db"),
                                     "--station",
                                     "line-st1",
                                     "--store-wait",
                                     "60",
                                     "--json",
                                     first.host("/results.json")};
    // One station process runs the plan on every root, so the handsets share one store connection
    // setting and one outbox.
    for (const auto &r : roots) {
        argv.push_back("--root");
        argv.push_back(r->path());
    }
    ChildProcess station(argv);

    // Every handset is held in its fourth step, and the three before are in the store.
    ASSERT_TRUE(wait_until([&] { return held.load() == kHandsets; }, 20000))
        << station.output() << station.errors();
    // Reaching the gate does not prove the earlier steps are stored, so the 3 * 3 = 9 rows are
    // awaited as well before the server goes.
    ASSERT_TRUE(wait_until([&] { return rows(url, "steps") == 3 * kHandsets; }, 20000))
        << rows(url, "steps") << station.errors();
    // Stopped before the gate opens, so the held step and the three after it finish with no store
    // to take them.
    ASSERT_TRUE(server.stop()) << server.error();
    gate = true;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto &h : handsets)
                if (h->sim_asked.load() == 0) return false;
            return true;
        },
        20000))
        << station.output() << station.errors();
    // The runs have ended with their store away: what they left waits in the outbox.
    ASSERT_TRUE(wait_until(
        [&] { return station.output().find("3 handsets:") != std::string::npos; }, 20000))
        << station.output();
    // Started only after the summary is printed; an earlier start could let the records through
    // without the outbox having to keep them to the end of the runs.
    ASSERT_TRUE(server.start()) << server.error();
    // The 1 comes from the handset without a SIM; the outage is not what fails the run.
    EXPECT_EQ(station.wait(test_timeout_ms(60000)), 1) << station.output() << station.errors();
    EXPECT_NE(station.errors().find("results store away ("), std::string::npos) << station.errors();
    EXPECT_NE(station.errors().find("is back"), std::string::npos) << station.errors();
    EXPECT_EQ(station.errors().find("waits in the outbox"), std::string::npos) << station.errors();

    // Exact counts catch both faults: fewer rows mean a lost record, more mean one sent twice.
    // They come to 3 runs, 3 handsets, 3 * 7 = 21 steps and 3 * 4 = 12 measurements.
    EXPECT_EQ(rows(url, "runs"), kHandsets);
    EXPECT_EQ(rows(url, "handsets"), kHandsets);
    EXPECT_EQ(rows(url, "steps"), kHandsets * kSteps);
    EXPECT_EQ(rows(url, "measurements"), kHandsets * kMeasurementsPerRun);
    Outbox *outbox = nullptr;
    std::string error;
    ASSERT_EQ(outbox_open(first.host("/outbox.db"), &outbox, &error), 0) << error;
    // The station has ended, so nothing pending means each record was delivered by the station
    // itself and none was left for a later run.
    EXPECT_EQ(outbox_pending(outbox), 0);
    outbox_close(outbox);

    // The line's figures, from the store.
    ChildProcess yield({STATION_BIN, "yield", "--store", url, "--json"});
    ASSERT_EQ(yield.wait(20000), 0) << yield.errors();
    nlohmann::json doc = nlohmann::json::parse(yield.output());
    ASSERT_EQ(doc["plans"].size(), 1u) << doc.dump(1);
    const auto &y = doc["plans"][0];
    EXPECT_EQ(y["plan"], "outage");
    EXPECT_EQ(y["handsets"], kHandsets);
    // Two of the three handsets passed at the first try.
    EXPECT_EQ(y["first_pass"], kHandsets - 1);
    EXPECT_EQ(y["unfinished_runs"], 0) << "every run's end arrived";
    // The SIM step accounts for the one failed run, so its share is 1 / 1 = 1.0, and no step cut
    // off by the outage may appear beside it.
    EXPECT_EQ(y["pareto"], nlohmann::json::parse(R"([
        {"step": "SIM", "failed_runs": 1, "share_of_failed_runs": 1.0}])"));
    EXPECT_EQ(y["stations"][0]["station"], "line-st1");
}

}  // namespace
