// The verdict database beside bare SQLite, in one process run: storing a verdict (the update
// of an item that has a row) and reading one, each with its log lines, against opening the
// same file, running the same statement and closing it, on the same file system.
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>
#include <string>

#include "bench/support/bench_root.h"
#include "factorymenu/results/engtest_db.h"

namespace {

const char kKey[] = "TEST_KEY";
const int kIndex = 1;

std::unique_ptr<BenchRoot> s_root;

// A root whose database holds the tables and the item's row, as after the first start.
const std::string &db_file(benchmark::State &state) {
    static std::string file;
    if (!s_root) {
        s_root.reset(BenchRoot::scenario("default"));
        s_root->enter();
        if (eng_sqlite_create() != 0 || eng_sql_factorytest_set(kKey, 0, kIndex) != 0)
            state.SkipWithError("cannot create the database");
        file = s_root->host(ENG_DB_PATH);
    }
    return file;
}

void set_ours(benchmark::State &state) {
    db_file(state);
    int value = 1;
    for (auto _ : state) {
        if (eng_sql_factorytest_set(kKey, value, kIndex) != 0) state.SkipWithError("set failed");
        value = 3 - value;
    }
}

void get_ours(benchmark::State &state) {
    db_file(state);
    for (auto _ : state) benchmark::DoNotOptimize(eng_sql_factorytest_get(kKey));
}

// Bare SQLite: open, one statement, close.
void bare(benchmark::State &state, const char *const sql[2]) {
    const std::string &file = db_file(state);
    int turn = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open(file.c_str(), &db);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(
                db, sql[turn], [](void *, int, char **, char **) { return 0; }, nullptr, nullptr);
        sqlite3_close(db);
        if (rc != SQLITE_OK) state.SkipWithError("bare statement failed");
        turn = 1 - turn;
    }
}

const char *const kUpdate[2] = {"UPDATE factorytest SET value=1 where name='TEST_KEY';",
                                "UPDATE factorytest SET value=2 where name='TEST_KEY';"};
const char *const kSelect[2] = {"SELECT * FROM factorytest WHERE name='TEST_KEY'",
                                "SELECT * FROM factorytest WHERE name='TEST_KEY'"};

void set_anchor(benchmark::State &state) {
    bare(state, kUpdate);
}
void get_anchor(benchmark::State &state) {
    bare(state, kSelect);
}

}  // namespace

BENCHMARK(set_ours)->Name("verdict_set/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(set_anchor)->Name("verdict_set/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(get_ours)->Name("verdict_get/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(get_anchor)->Name("verdict_get/anchor")->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_root.reset();
    return 0;
}
