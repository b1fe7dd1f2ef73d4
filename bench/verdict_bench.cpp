// The verdict database beside bare SQLite, in one process run: storing a verdict (the update
// of an item that has a row) and reading one, each with its log lines, against opening the
// same file, running the same statement and closing it, on the same file system.
//
// As on a handset, the database lives on persistent storage (the root is made in the disk
// folder BENCH_DISK_DIR, default /var/tmp) while the Android log is a buffer in memory (the
// root's log folder is a link into TMPDIR, a memory file system when bench/run starts us).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

#include "bench/support/bench_root.h"
#include "factorymenu/results/engtest_db.h"

namespace {

const char kKey[] = "TEST_KEY";
const int kIndex = 1;

std::unique_ptr<BenchRoot> s_root;
std::string s_log_dir;  // the memory folder that holds the root's log

// Moves the root's log folder into TMPDIR and links it back.
bool log_in_memory(const BenchRoot &root) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-log-XXXXXX";
    if (!mkdtemp(&pattern[0])) return false;
    s_log_dir = pattern;
    std::string dir = root.host("/sim/log");
    std::string cmd = "mkdir -p '" + dir + "' && cp -a '" + dir + "/.' '" + s_log_dir +
                      "/' && rm -rf '" + dir + "' && ln -s '" + s_log_dir + "' '" + dir + "'";
    return system(cmd.c_str()) == 0;
}

// A root whose database holds the tables and the item's row, as after the first start.
const std::string &db_file(benchmark::State &state) {
    static std::string file;
    if (!s_root) {
        const char *tmp = getenv("TMPDIR");
        std::string memory = tmp ? tmp : "";
        const char *disk = getenv("BENCH_DISK_DIR");
        setenv("TMPDIR", disk && *disk ? disk : "/var/tmp", 1);
        s_root.reset(BenchRoot::scenario("default"));
        if (memory.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", memory.c_str(), 1);
        if (!log_in_memory(*s_root)) state.SkipWithError("cannot put the log in memory");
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

// A stored verdict waits for the disk twice or three times, and the disk is shared: a second
// per repetition evens out what other writers cost it.
BENCHMARK(set_ours)->Name("verdict_set/ours")->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(set_anchor)->Name("verdict_set/anchor")->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(get_ours)->Name("verdict_get/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(get_anchor)->Name("verdict_get/anchor")->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_root.reset();
    if (!s_log_dir.empty()) {
        std::string cmd = "rm -rf '" + s_log_dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", s_log_dir.c_str());
    }
    return 0;
}
