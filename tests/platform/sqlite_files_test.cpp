// SQLite's own file calls on a partition the root pretends to mount: a read-only mount refuses
// every change, a full one refuses a new journal and any growth of a file while writes over
// bytes a file already has still go through, and the file keeps what it held. Checked with
// SQLite's real statements on a real file, the mount written as the simulator writes it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

#include "platform/sqlite_files.h"
#include "tests/support/temp_root.h"

namespace {

class SqliteFilesTest : public ::testing::Test {
  protected:
    TempRoot root{TempRoot::bare()};
    std::string db_file;

    void SetUp() override {
        root.mkdirs("/part");
        root.mkdirs("/proc");
        root.mkdirs("/sim/dev/block/p1");
        root.write("/sim/dev/block/p1/size_kb", "1024\n");
        db_file = root.host("/part/test.db");
        ASSERT_EQ(handset_sqlite_init(), 0);
        mount("rw", 1000);
        ASSERT_EQ(exec("CREATE TABLE t(v); INSERT INTO t VALUES(1);"), SQLITE_OK);
    }
    void mount(const char *options, long free_kb) {
        root.write("/proc/mounts", std::string("/dev/block/p1 /part ext4 ") + options + " 0 0\n");
        root.write("/sim/dev/block/p1/free_kb", std::to_string(free_kb) + "\n");
    }
    // Runs statements on a connection of their own; SQLite's result.
    int exec(const std::string &sql) {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc;
    }
    std::string values() {
        sqlite3 *db = nullptr;
        std::string out;
        if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_exec(
                db, "SELECT v FROM t ORDER BY rowid",
                [](void *ctx, int, char **texts, char **) {
                    std::string *s = static_cast<std::string *>(ctx);
                    *s += std::string(texts[0] ? texts[0] : "NULL").substr(0, 8) + ";";
                    return 0;
                },
                &out, nullptr);
        }
        sqlite3_close(db);
        return out;
    }
};

TEST_F(SqliteFilesTest, ReadOnlyAndFullPartitionsRefuseChangesAndKeepTheFile) {
    mount("ro", 1000);
    EXPECT_EQ(exec("UPDATE t SET v=2;"), SQLITE_READONLY);
    EXPECT_EQ(values(), "1;") << "reading still works";

    mount("rw", 0);
    EXPECT_EQ(exec("UPDATE t SET v=2;"), SQLITE_FULL) << "its journal cannot grow";
    EXPECT_EQ(values(), "1;");

    mount("rw", 1000);
    EXPECT_EQ(exec("UPDATE t SET v=2;"), SQLITE_OK);
    EXPECT_EQ(values(), "2;");
}

TEST_F(SqliteFilesTest, AFullPartitionTakesWritesOverExistingBytesButNoGrowth) {
    // A journal that stays between transactions, grown once while there was room (the mode
    // belongs to the connection, so every statement here runs on the same one).
    const std::string persist = "PRAGMA journal_mode=PERSIST;";
    ASSERT_EQ(exec(persist + "INSERT INTO t VALUES(zeroblob(40000)); DELETE FROM t WHERE rowid=2;"),
              SQLITE_OK);
    mount("rw", 0);
    EXPECT_EQ(exec(persist + "UPDATE t SET v=3;"), SQLITE_OK) << "pages rewritten in place";
    EXPECT_EQ(exec(persist + "INSERT INTO t VALUES(zeroblob(200000));"), SQLITE_FULL);
    EXPECT_EQ(values(), "3;");
}

TEST_F(SqliteFilesTest, FilesOutsideTheRootAreLeftAlone) {
    mount("ro", 0);
    char tmpl[] = "/tmp/sqlite-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    db_file = std::string(tmpl) + "/outside.db";
    EXPECT_EQ(exec("CREATE TABLE t(v); INSERT INTO t VALUES(7);"), SQLITE_OK);
    EXPECT_EQ(values(), "7;");
    unlink(db_file.c_str());
    rmdir(tmpl);
}

}  // namespace
