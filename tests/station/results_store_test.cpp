// The line's results store, on SQLite and on a PostgreSQL server of the test's own: every
// record kept once however often it is sent, the tables made and upgraded by the station, a
// newer store refused, the runs read back for the yield; the outbox that keeps records while
// the store is away; and passwords that never show.
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "station/outbox.h"
#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/results_store.h"
#include "station/store_records.h"
#include "station/store_sender.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_root.h"

namespace {

const char kLinePlan[] = R"({"name": "line", "steps": [
    {"name": "levels", "command": "wifi", "args": "levels",
     "expect": {"values": {"count": {"min": 1}, "level": {"min": -75, "unit": "dBm"}}}},
    {"name": "SIM", "command": "sim", "args": [0]}]})";

// A finished run of kLinePlan on the handset `serial` at `station`, its steps with these verdicts.
RunRecord make_run(const Plan &plan, const std::string &serial, const std::string &station,
                   PlanVerdict levels, PlanVerdict sim) {
    RunRecord r;
    r.station = station;
    r.root = "/roots/" + serial;
    r.handset.serial = serial;
    r.handset.imei = "35693803564380" + serial.substr(serial.size() - 1);
    r.handset.source = IDENTITY_AGENT;
    plan_record_start(plan, &r);
    r.steps[0].verdict = levels;
    r.steps[1].verdict = sim;
    StationResponse aps{10, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff}};
    r.steps[0].measurements = measurements_of(plan.steps[0], &aps);
    for (auto &s : r.steps) s.reason = s.verdict == PLAN_PASSED ? "" : "no card";
    plan_count_verdicts(&r);
    r.finished = true;
    r.verdict = r.passed == 2 ? PLAN_PASSED : PLAN_FAILED;
    return r;
}

std::vector<StoreRecord> records_of(const RunRecord &r) {
    std::vector<StoreRecord> out = {store_record_run(r)};
    for (size_t i = 0; i < r.steps.size(); i++) out.push_back(store_record_step(r, i));
    out.push_back(store_record_end(r));
    return out;
}

long rows(ResultsStore *store, const char *table) {
    long n = -1;
    std::string error;
    EXPECT_EQ(results_store_count(store, table, &n, &error), 0) << error;
    return n;
}

// What both backends must do: keep each record once, read the runs back.
void expect_records_kept_once(const std::string &where) {
    Plan plan;
    std::string error;
    ASSERT_EQ(plan_parse(kLinePlan, "line.json", &plan, &error), 0) << error;
    RunRecord a = make_run(plan, "SN01", "st-1", PLAN_PASSED, PLAN_FAILED);
    RunRecord b = make_run(plan, "SN01", "st-2", PLAN_PASSED, PLAN_PASSED);  // its retest
    StoreUrl url;
    ASSERT_EQ(store_url_parse(where, &url, &error), 0) << error;
    ResultsStore *store = nullptr;
    ASSERT_EQ(results_store_open(url, &store, &error), 0) << error;
    EXPECT_EQ(results_store_version(store), RESULTS_STORE_SCHEMA_VERSION);
    std::vector<StoreRecord> batch = records_of(a);
    std::vector<StoreRecord> more = records_of(b);
    batch.insert(batch.end(), more.begin(), more.end());
    ASSERT_EQ(results_store_put(store, batch, &error), 0) << error;
    // Sent again, as after an acknowledgement lost with the link: nothing doubles.
    ASSERT_EQ(results_store_put(store, batch, &error), 0) << error;
    ASSERT_EQ(results_store_put(store, {batch[1], batch[0]}, &error), 0) << error;
    EXPECT_EQ(rows(store, "stations"), 2);
    EXPECT_EQ(rows(store, "handsets"), 1) << "a retest is the same handset";
    EXPECT_EQ(rows(store, "runs"), 2);
    EXPECT_EQ(rows(store, "steps"), 4);
    EXPECT_EQ(rows(store, "measurements"), 4);
    EXPECT_EQ(rows(store, "handset_measurements"), 4) << "each names its handset";

    std::vector<StoredRun> runs;
    ASSERT_EQ(results_store_runs(store, "1970-01-01T00:00:00Z", "", &runs, &error), 0) << error;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].uuid, a.uuid);
    EXPECT_EQ(runs[0].verdict, "failed");
    EXPECT_EQ(runs[0].failed_steps, (std::vector<std::string>{"SIM"}));
    EXPECT_EQ(runs[0].handset_key, "serial:SN01");
    EXPECT_EQ(runs[0].imei, "356938035643801");
    EXPECT_EQ(runs[0].started, a.started);
    EXPECT_EQ(runs[1].station, "st-2");
    EXPECT_EQ(runs[1].verdict, "passed");
    ASSERT_EQ(results_store_runs(store, "2999-01-01T00:00:00Z", "", &runs, &error), 0);
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(results_store_runs(store, "1970-01-01T00:00:00Z", "other", &runs, &error), 0);
    EXPECT_TRUE(runs.empty());
    // Text is never SQL: a plan named like a statement is only a name.
    ASSERT_EQ(results_store_runs(store, "1970-01-01T00:00:00Z", "x' OR '1'='1", &runs, &error), 0);
    EXPECT_TRUE(runs.empty());
    results_store_close(store);
}

TEST(ResultsStore, SqliteKeepsEveryRecordOnce) {
    TempRoot root;
    expect_records_kept_once(root.host("/results.db"));
}

TEST(ResultsStore, SqliteTablesAreUpgradedAndANewerStoreIsRefused) {
    TempRoot root;
    std::string file = root.host("/results.db"), error;
    StoreUrl url;
    ASSERT_EQ(store_url_parse(file, &url, &error), 0);
    ResultsStore *store = nullptr;
    ASSERT_EQ(results_store_open(url, &store, &error, 1), 0) << error;
    EXPECT_EQ(results_store_version(store), 1);
    results_store_close(store);
    ASSERT_EQ(results_store_open(url, &store, &error), 0) << error;
    EXPECT_EQ(results_store_version(store), 2);
    results_store_close(store);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    int indexes = -1;
    sqlite3_exec(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'runs_%'",
        [](void *n, int, char **v, char **) {
            *static_cast<int *>(n) = atoi(v[0]);
            return 0;
        },
        &indexes, nullptr);
    EXPECT_EQ(indexes, 2) << "version 2 adds the yield's indexes";
    ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(results_store_open(url, &store, &error), -1);
    EXPECT_NE(error.find("its tables are of version 99, newer than this station knows"),
              std::string::npos)
        << error;
    EXPECT_EQ(results_store_open(url, &store, &error, RESULTS_STORE_READ_ONLY), -1);
}

TEST(ResultsStore, PostgresMakesItsTablesUpgradesThemAndKeepsEveryRecordOnce) {
    std::string why;
    if (!results_store_has_postgres()) GTEST_SKIP() << "this station was built without libpq";
    if (!PostgresServer::available(&why)) GTEST_SKIP() << why;
    PostgresServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    StoreUrl url;
    std::string error;
    ASSERT_EQ(store_url_parse(server.url(), &url, &error), 0);
    ResultsStore *store = nullptr;
    ASSERT_EQ(results_store_open(url, &store, &error, 1), 0) << error;
    EXPECT_EQ(results_store_version(store), 1);
    results_store_close(store);
    expect_records_kept_once(server.url());  // opens it at the latest version
    ASSERT_EQ(results_store_open(url, &store, &error, RESULTS_STORE_READ_ONLY), 0) << error;
    EXPECT_EQ(results_store_version(store), 2);
    results_store_close(store);
}

// A run stored long after it ended (from a killed station's journal) keeps its own end.
TEST(StoreRecords, TheEndIsTheRunsOwnNotTheTimeItIsStored) {
    RunRecord r;
    r.uuid = "00000000-0000-4000-8000-000000000001";
    r.started = "2024-05-01T06:00:00Z";
    r.duration_ms = 90500;
    nlohmann::json end = nlohmann::json::parse(store_record_end(r).body);
    EXPECT_EQ(end["ended"], "2024-05-01T06:01:30Z");
}

TEST(StoreUrl, TellsTheBackendAndNeverShowsAPassword) {
    const struct {
        const char *text;
        bool ok;
        StoreKind kind;
        const char *shown;
    } cases[] = {
        {"results.db", true, STORE_SQLITE, "results.db"},
        {"sqlite:///srv/line/results.db", true, STORE_SQLITE, "sqlite:///srv/line/results.db"},
        {"postgresql://line@db.local/results", true, STORE_POSTGRES,
         "postgresql://line@db.local/results"},
        {"postgresql://line:s3cret@db.local:5433/results", true, STORE_POSTGRES,
         "postgresql://line:***@db.local:5433/results"},
        {"postgres://line:p@ss:w0rd@db.local/results", true, STORE_POSTGRES,
         "postgres://line:***@db.local/results"},
        {"postgresql:///results?host=/run/pg&password=s3cret&sslmode=disable", true, STORE_POSTGRES,
         "postgresql:///results?host=/run/pg&password=***&sslmode=disable"},
        {"mysql://line:s3cret@db/results", false, STORE_SQLITE, "mysql://line:***@db/results"},
        {"", false, STORE_SQLITE, ""},
    };
    for (const auto &c : cases) {
        StoreUrl url;
        std::string error;
        EXPECT_EQ(store_url_parse(c.text, &url, &error) == 0, c.ok) << c.text;
        EXPECT_EQ(url.shown, c.shown) << c.text;
        if (c.ok) {
            EXPECT_EQ(url.kind, c.kind) << c.text;
        }
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
    // What a database library says of a URL it cannot read never carries the password either.
    StoreUrl url;
    std::string error;
    ASSERT_EQ(store_url_parse("postgresql://line:p%40ss%ZZword@/results", &url, &error), 0);
    EXPECT_EQ(store_url_scrubbed(url, "token \"p%40ss%ZZword\", or p@ss%ZZword"),
              "token \"***\", or ***");
    if (results_store_has_postgres()) {
        ResultsStore *store = nullptr;
        EXPECT_EQ(results_store_open(url, &store, &error), -1);
        EXPECT_EQ(error.find("ss%ZZ"), std::string::npos) << error;
        EXPECT_NE(error.find("results store postgresql://line:***@/results"), std::string::npos)
            << error;
    }
}

// The outbox keeps every record until the store has it, sends them in order, and a store that
// is away costs nothing but time; its message names the store without its password.
TEST(Outbox, KeepsRecordsUntilTheStoreHasThem) {
    TempRoot root;
    Plan plan;
    std::string error;
    ASSERT_EQ(plan_parse(kLinePlan, "line.json", &plan, &error), 0) << error;
    RunRecord run = make_run(plan, "SN07", "st-1", PLAN_PASSED, PLAN_PASSED);
    Outbox *outbox = nullptr;
    ASSERT_EQ(outbox_open(root.host("/state/outbox.db"), &outbox, &error), 0) << error;
    for (const auto &r : records_of(run)) ASSERT_EQ(outbox_add(outbox, r, &error), 0) << error;
    ASSERT_EQ(outbox_add(outbox, store_record_run(run), &error), 0);
    EXPECT_EQ(outbox_pending(outbox), 4) << "a record of a key already kept is kept once";

    StoreUrl away;
    ASSERT_EQ(store_url_parse("postgresql://line:s3cret@/results?host=" + root.host("/nowhere"),
                              &away, &error),
              0);
    {
        StoreSender sender(outbox, away, nullptr, nullptr, 50);
        EXPECT_EQ(sender.drain(test_timeout_ms(300)), 4);
        std::string why = sender.last_error();
        EXPECT_NE(why.find("results store postgresql://line:***@/results"), std::string::npos)
            << why;
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
    }
    EXPECT_EQ(outbox_pending(outbox), 4);

    // A batch whose commit was made but whose acknowledgement was lost is sent again.
    StoreUrl file;
    ASSERT_EQ(store_url_parse(root.host("/results.db"), &file, &error), 0);
    ResultsStore *store = nullptr;
    ASSERT_EQ(results_store_open(file, &store, &error), 0) << error;
    ASSERT_EQ(results_store_put(store, records_of(run), &error), 0) << error;
    EXPECT_EQ(outbox_send(outbox, store, &error), 4) << error;
    EXPECT_EQ(outbox_pending(outbox), 0);
    EXPECT_EQ(rows(store, "runs"), 1);
    EXPECT_EQ(rows(store, "steps"), 2);
    results_store_close(store);

    // The sender sends what comes later as it comes.
    RunRecord next = make_run(plan, "SN08", "st-1", PLAN_FAILED, PLAN_PASSED);
    {
        StoreSender sender(outbox, file, nullptr, nullptr, 50);
        for (const auto &r : records_of(next)) ASSERT_EQ(outbox_add(outbox, r, &error), 0);
        sender.poke();
        EXPECT_EQ(sender.drain(test_timeout_ms(5000)), 0) << sender.last_error();
    }
    outbox_close(outbox);
    ASSERT_EQ(results_store_open(file, &store, &error), 0) << error;
    EXPECT_EQ(rows(store, "runs"), 2);
    EXPECT_EQ(rows(store, "measurements"), 4);
    results_store_close(store);
}

}  // namespace
