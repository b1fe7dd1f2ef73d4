// The verdict database against a real SQLite file in a fresh handset root: table creation, the
// read with its not-found value, insert then update, rows written by other software, and a
// file that cannot be used. Rows are checked with SQLite directly, not through the module.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "factorymenu/results/engtest_db.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

// Drives the verdict store through its own create, get and set functions, then compares the
// outcome with the return value, the rows in the file or the log text. GoogleTest builds a new
// fixture, and so a new root, for each test, so nothing stored in one reaches the next. The
// partition directory has to exist before eng_sqlite_create, and the tables before a get or set
// can succeed; the last test withholds or spoils these on purpose.
class DbTest : public ::testing::Test {
  protected:
    TempRoot root;
    // An ASSERT inside db_exec returns only from db_exec, so a failed open marks the test as
    // failed but the test body carries on.
    void exec(const std::string &sql) { db_exec(root, sql); }
    // An unreadable file gives an empty list, so a comparison with expected rows fails then too.
    std::vector<DbRow> rows() { return db_rows(root); }
};

TEST_F(DbTest, CreateMakesThreeTablesThenFindsThemAndOpensTheFileToEverybody) {
    ensure_productinfo(root);
    ASSERT_EQ(eng_sqlite_create(), 0);
    std::string log = root.log();
    for (const char *t : {"str2int", "str2str", "factorytest"})
        EXPECT_EQ(count_of(log, std::string("eng_sqlite_create: create table ") + t + " success"),
                  1)
            << t;
    EXPECT_EQ(count_of(log, "eng_sqlite_create: open /productinfo/engtest.db success"), 1);
    EXPECT_NE(log.find("D/WORKBAY("), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(root.host(ENG_DB_PATH).c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries. SQLite creates files as 0644 by
    // default, so 0777 takes a mode change beyond creating the database.
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    // A second call on a complete database must succeed as well, taking the "already exists" path
    // for each table.
    ASSERT_EQ(eng_sqlite_create(), 0);
    log = root.log();
    for (const char *t : {"str2int", "str2str", "factorytest"})
        EXPECT_EQ(count_of(log, std::string("eng_sqlite_create: ") + t + " already exists"), 1)
            << t;
}

TEST_F(DbTest, MissingKeyReadsAsNotFound) {
    ensure_productinfo(root);
    ASSERT_EQ(eng_sqlite_create(), 0);
    EXPECT_EQ(eng_sql_factorytest_get("TEST_FM"), ENG_SQL_NOT_FOUND);
    std::string log = root.log();
    EXPECT_NE(log.find("eng_sql_factorytest_get: name=TEST_FM;"), std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_get: sqlbuf=SELECT * FROM factorytest WHERE "
                       "name='TEST_FM'"),
              std::string::npos);
    // A lookup that matches no row is still a successful select; only the value tells the caller,
    // and 0x7fffffff, the largest 32-bit int, cannot be mistaken for a stored 1 or 2.
    EXPECT_NE(log.find("eng_sql_factorytest_get: select table factorytest success, "
                       "ret=0x7fffffff"),
              std::string::npos);
}

TEST_F(DbTest, FirstSetInsertsTheRowAndTheNextUpdatesItInPlace) {
    ensure_productinfo(root);
    ASSERT_EQ(eng_sqlite_create(), 0);
    ASSERT_EQ(eng_sql_factorytest_set("TEST_KEY", 2, 1), 0);
    // The third argument of the set became the row's id, and the number 2 reads back as text
    // because db_rows fetches the column that way.
    EXPECT_EQ(rows(), (std::vector<DbRow>{{1, 0, "TEST_KEY", "2"}}));
    EXPECT_EQ(eng_sql_factorytest_get("TEST_KEY"), 2);

    ASSERT_EQ(eng_sql_factorytest_set("TEST_KEY", 1, 7), 0);  // the index matters only once
    // The id stays 1 although 7 was passed, because the update finds its row by name.
    EXPECT_EQ(rows(), (std::vector<DbRow>{{1, 0, "TEST_KEY", "1"}}));
    EXPECT_EQ(eng_sql_factorytest_get("TEST_KEY"), 1);

    std::string log = root.log();
    EXPECT_NE(log.find("eng_sql_factorytest_set: name=TEST_KEY; value=2"), std::string::npos);
    // The count of rows with this name picks the statement: 0 leads to the INSERT, 1 on the second
    // set to the UPDATE.
    EXPECT_NE(log.find("eng_sql_factorytest_set: rownum=0"), std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_set: sqlbuf=INSERT INTO factorytest "
                       "VALUES(1,0,'TEST_KEY',2);"),
              std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_set: insert table factorytest success"),
              std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_set: rownum=1"), std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_set: sqlbuf=UPDATE factorytest SET value=1 where "
                       "name='TEST_KEY';"),
              std::string::npos);
    EXPECT_NE(log.find("eng_sql_factorytest_set: update table factorytest success"),
              std::string::npos);
    EXPECT_NE(log.find("eng_factorytestcallback: value=2"), std::string::npos);
}

TEST_F(DbTest, RowsWrittenByOtherSoftware) {
    ensure_productinfo(root);
    ASSERT_EQ(eng_sqlite_create(), 0);
    // Id 3 goes to another name so that the insert further down collides with it.
    exec(
        "INSERT INTO factorytest VALUES(20,0,'TEST_FM',1);"
        "INSERT INTO factorytest VALUES(21,0,'TEST_FM',2);"
        "INSERT INTO factorytest VALUES(3,0,'OTHER',2);"
        "INSERT INTO factorytest VALUES(22,0,'TEST_BT',NULL);");
    // Two rows with one name: the last row visited counts, and a write updates both.
    EXPECT_EQ(eng_sql_factorytest_get("TEST_FM"), 2);
    // Two rows already match, so this is an update and the index 9 appears in no row.
    ASSERT_EQ(eng_sql_factorytest_set("TEST_FM", 1, 9), 0);
    EXPECT_EQ(eng_sql_factorytest_get("TEST_FM"), 1);
    // A NULL value counts as no value.
    EXPECT_EQ(eng_sql_factorytest_get("TEST_BT"), ENG_SQL_NOT_FOUND);
    // An insert whose id another name holds fails as an insert.
    EXPECT_EQ(eng_sql_factorytest_set("TEST_BCAMERA", 2, 3), -1);
    EXPECT_NE(root.log().find("eng_sql_factorytest_set: insert table fail, errmsg="),
              std::string::npos);
    // Ordered by id, not by insertion. The refused insert left OTHER as it was and added nothing.
    EXPECT_EQ(rows(), (std::vector<DbRow>{{3, 0, "OTHER", "2"},
                                          {20, 0, "TEST_FM", "1"},
                                          {21, 0, "TEST_FM", "1"},
                                          {22, 0, "TEST_BT", "NULL"}}));
}

TEST_F(DbTest, KeysAreDataNeverStatementText) {
    ensure_productinfo(root);
    ASSERT_EQ(eng_sqlite_create(), 0);
    // Pasted into a statement, the quote would end the string literal, the DROP would run and the
    // dashes would comment out the rest.
    const char *hostile = "X'; DROP TABLE factorytest; --";
    // Insert, select and update each meet the key in turn, so a mistake in handling it in one of
    // them shows.
    ASSERT_EQ(eng_sql_factorytest_set(hostile, 2, 5), 0);
    EXPECT_EQ(eng_sql_factorytest_get(hostile), 2);
    ASSERT_EQ(eng_sql_factorytest_set(hostile, 1, 5), 0);
    EXPECT_EQ(rows(), (std::vector<DbRow>{{5, 0, hostile, "1"}}));
}

// A file system without the partition, and a file that is not a database: reads give the
// not-found value, writes -1, each failure logged with SQLite's code and message.
TEST_F(DbTest, UnusableDatabase) {
    struct Case {
        const char *what;
        bool partition;
        const char *content;
        const char *create_log;
    };
    // Code 14 is SQLITE_CANTOPEN: SQLite can create a missing file but not a missing directory.
    // The null content is not read, as its use depends on the partition flag.
    const Case cases[] = {
        {"no partition", false, nullptr,
         "eng_sqlite_create: open /productinfo/engtest.db fail [14:"},
        {"not a database", true, "this is certainly not a database file, it is plain text",
         "eng_sqlite_create: create table fail, errmsg="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one root, so the directory is cleared before each.
        remove_tree(root.host("/productinfo"));
        if (c.partition) {
            ensure_productinfo(root);
            // The padding carries the file well past SQLite's 100-byte header, and the text lacks
            // the signature a database begins with.
            root.write(ENG_DB_PATH, std::string(c.content) + std::string(4096, '#'));
        }
        EXPECT_EQ(eng_sqlite_create(), -1);
        EXPECT_EQ(eng_sql_factorytest_get("TEST_KEY"), ENG_SQL_NOT_FOUND);
        EXPECT_EQ(eng_sql_factorytest_set("TEST_KEY", 2, 1), -1);
        std::string log = root.log();
        EXPECT_NE(log.find(c.create_log), std::string::npos) << log;
        // SQLite does not read the header when opening, so a bad file opens and fails at the first
        // statement, while a missing directory already fails the open. With no row to be found in
        // the bad file, the set reports its failure as an insert.
        if (c.partition) {
            EXPECT_NE(log.find("eng_sql_factorytest_get: select table fail, errmsg="),
                      std::string::npos);
            EXPECT_NE(log.find("eng_sql_factorytest_set: insert table fail, errmsg="),
                      std::string::npos);
        } else {
            EXPECT_NE(log.find("eng_sql_factorytest_get: open /productinfo/engtest.db fail [14:"),
                      std::string::npos);
            EXPECT_NE(log.find("eng_sql_factorytest_set: open /productinfo/engtest.db fail [14:"),
                      std::string::npos);
        }
    }
}

}  // namespace
