// `handset-sim verdicts`: the fifteen stored verdicts of factorymenu's database as a table, JSON
// and CSV, from a root without a database, with one, with one held locked by a writer, and
// with a file that is no database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the simulator's binary as a child process and compares its exit status, standard output and
// standard error as a caller would see them. One helper runs the command, one builds the database
// the command reads, and one cuts the output into rows. The database helper hands back an open
// connection: a test either closes it before running the command or keeps it to hold a lock.
struct Result {
    int status;
    std::string out, err;
};

// An empty `args` runs the subcommand without a root, which the last test uses as a usage error.
Result verdicts(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {HANDSET_SIM_BIN, "verdicts"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess sim(argv);
    int status = sim.wait(10000);
    return {status, sim.output(), sim.errors()};
}

// The menu's own table, rows as the program writes them (a name may have several rows: the
// last one counts).
sqlite3 *make_database(const TempRoot &root, const std::vector<std::pair<std::string, int>> &rows) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(root.host("/productinfo/engtest.db").c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE factorytest(id INTEGER PRIMARY KEY, groupid INTEGER,name VARCHAR(32),"
        "value INTEGER);";
    // The id is left out, so SQLite numbers the rows in the order given. Of two rows with one name
    // the later gets the higher id: in the table test TEST_WIFI has 2 in row 3 and 1 in row 4.
    for (const auto &r : rows)
        sql += "INSERT INTO factorytest(groupid, name, value) VALUES(0, '" + r.first + "', " +
               std::to_string(r.second) + ");";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // The caller owns the connection and must close it.
    return db;
}

// Only text ended by a newline becomes a row: "a\nb\nc" gives "a" and "b". A last row without its
// newline would therefore show up as a wrong count.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

TEST(VerdictsExport, AFreshRootHasFifteenUntestedItems) {
    TempRoot root;
    Result r = verdicts({root.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = lines(r.out);
    ASSERT_EQ(rows.size(), 15u) << r.out;
    EXPECT_EQ(rows[0], " 0  TEST_TP              untested  触摸屏");
    EXPECT_EQ(rows[14], "14  TEST_WIFI            untested  WIFI无线网络");
    EXPECT_NE(r.err.find("no database yet"), std::string::npos) << r.err;
}

TEST(VerdictsExport, StoredVerdictsAsTableJsonAndCsv) {
    TempRoot root;
    // TEST_KEY is stored before TEST_TP, yet the output must list TEST_TP first: the order comes
    // from the fixed item list, not from the rows. The 7 is neither fail (1) nor pass (2).
    sqlite3 *db = make_database(
        root,
        {{"TEST_KEY", 2}, {"TEST_TP", 1}, {"TEST_WIFI", 2}, {"TEST_WIFI", 1}, {"TEST_FM", 7}});
    sqlite3_close(db);

    Result table = verdicts({root.path()});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    std::vector<std::string> rows = lines(table.out);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0], " 0  TEST_TP              fail      触摸屏");
    EXPECT_EQ(rows[1], " 1  TEST_KEY             pass      按键");
    EXPECT_EQ(rows[9], " 9  TEST_FM              invalid   收音机");
    EXPECT_EQ(rows[14], "14  TEST_WIFI            fail      WIFI无线网络") << "the last row counts";

    Result json = verdicts({root.path(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // With exceptions off, bad JSON gives a discarded value that the next line can report together
    // with the text.
    nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    EXPECT_EQ(doc["database"], "/productinfo/engtest.db");
    ASSERT_EQ(doc["items"].size(), 15u);
    EXPECT_EQ(doc["items"][1], nlohmann::json({{"id", 1},
                                               {"key", "TEST_KEY"},
                                               {"title", "按键"},
                                               {"value", 2},
                                               {"verdict", "pass"}}));
    EXPECT_TRUE(doc["items"][2]["value"].is_null());
    EXPECT_EQ(doc["items"][2]["verdict"], "untested");
    EXPECT_FALSE(doc.contains("error"));

    Result csv = verdicts({root.path(), "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    rows = lines(csv.out);
    // The heading takes row 0, so item n stands in row n + 1.
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], "id,key,title,value,verdict");
    EXPECT_EQ(rows[1], "0,TEST_TP,触摸屏,1,fail");
    EXPECT_EQ(rows[4], "3,TEST_BCAMERA,后置摄像头+闪光灯,,untested");
    EXPECT_EQ(rows[15], "14,TEST_WIFI,WIFI无线网络,1,fail");
}

TEST(VerdictsExport, ALockedOrBrokenDatabaseIsAnErrorNotAnEmptyTable) {
    TempRoot root;
    sqlite3 *db = make_database(root, {{"TEST_KEY", 2}});
    // An exclusive transaction takes its lock at once, without a write, and keeps other
    // connections from reading.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    Result locked = verdicts({root.path(), "--json"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.out, "");
    EXPECT_NE(locked.err.find("locked"), std::string::npos) << locked.err;
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(verdicts({root.path(), "--csv"}).status, 0) << "readable again once released";

    // The file has content but no SQLite header, so it is told apart from a missing database,
    // which counts as untested items.
    root.write("/productinfo/engtest.db", std::string(4096, 'x'));
    Result broken = verdicts({root.path()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("not a database"), std::string::npos) << broken.err;

    // Status 2 means wrong usage; status 1 means that a well-formed command failed.
    EXPECT_EQ(verdicts({root.path(), "--xml"}).status, 2);
    EXPECT_EQ(verdicts({}).status, 2);
    Result nowhere = verdicts({root.host("/nowhere")});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("is not a handset root"), std::string::npos) << nowhere.err;
}

}  // namespace
