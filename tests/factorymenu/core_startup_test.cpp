// Loading the stored verdicts at start-up and the storing rule, against a real database in a
// fresh root.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "factorymenu/core/pending_verdicts.h"
#include "factorymenu/core/tables.h"
#include "factorymenu/results/engtest_db.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

std::vector<DbRow> fresh_rows(int value) {
    std::vector<DbRow> rows;
    for (int i = 0; i < TEST_ITEM_COUNT; i++)
        rows.push_back({i, 0, test_item_table[i].key, std::to_string(value)});
    return rows;
}

class CoreStartupTest : public ::testing::Test {
  protected:
    TempRoot root;
    void SetUp() override {
        ensure_productinfo(root);
        for (TestItem &item : test_item_table) item.result = RESULT_UNTESTED;
        pending_verdicts_reset();
    }
};

TEST_F(CoreStartupTest, TablesHaveTheirRowsInOrder) {
    EXPECT_STREQ(test_item_table[ITEM_TP].key, "TEST_TP");
    EXPECT_STREQ(test_item_table[ITEM_KEY].key, "TEST_KEY");
    EXPECT_STREQ(test_item_table[ITEM_SIMCARD].key, "TEST_SIMCARD");
    EXPECT_STREQ(test_item_table[ITEM_WIFI].key, "TEST_WIFI");
    EXPECT_STREQ(phone_test_menu_table[ITEM_KEY].title, "- 按键");
    EXPECT_STREQ(phone_test_menu_table[ITEM_WIFI].title, "- WIFI无线网络");
    EXPECT_STREQ(phone_test_menu_table[TEST_ITEM_COUNT].title, "< 返回");
    EXPECT_EQ(phone_test_menu_table[TEST_ITEM_COUNT].handler, nullptr);
    for (int i = 0; i < TEST_ITEM_COUNT; i++) EXPECT_NE(phone_test_menu_table[i].handler, nullptr);
    EXPECT_STREQ(root_menu_table[0].title, "- 手机整机测试");
    EXPECT_STREQ(root_menu_table[5].title, "< 关闭手机");
}

TEST_F(CoreStartupTest, FreshDatabaseGetsEveryItemAsUntested) {
    ASSERT_EQ(test_init(), 0);
    EXPECT_EQ(db_rows(root), fresh_rows(0));
    std::string log = root.log();
    EXPECT_NE(log.find("=== show test result ==="), std::string::npos);
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        EXPECT_EQ(test_item_table[i].result, 0);
        std::string line = "<" + std::to_string(i) + ">-" + test_item_table[i].key + ",0";
        EXPECT_EQ(count_of(log, line + "\n"), 1) << line;
    }
    EXPECT_EQ(count_of(log, "eng_sql_factorytest_set: insert table factorytest success"), 15);
}

TEST_F(CoreStartupTest, StoredValuesOutsideTheVerdictsAreReset) {
    ASSERT_EQ(test_init(), 0);
    const struct {
        int index;
        int stored;
        int loaded;
    } cases[] = {{ITEM_TP, 3, 0},      {ITEM_KEY, -1, 0},  {ITEM_FCAMERA, 0, 0},
                 {ITEM_BCAMERA, 1, 1}, {ITEM_VB_BL, 2, 2}, {ITEM_GSENSOR, 0x7fffffff, 0}};
    for (const auto &c : cases)
        db_exec(root, "UPDATE factorytest SET value=" + std::to_string(c.stored) +
                          " WHERE id=" + std::to_string(c.index));
    ASSERT_EQ(test_init(), 0);
    std::vector<DbRow> expect = fresh_rows(0);
    for (const auto &c : cases) {
        EXPECT_EQ(test_item_table[c.index].result, c.loaded) << c.index;
        expect[c.index].value = std::to_string(c.loaded);
    }
    EXPECT_EQ(db_rows(root), expect);
    EXPECT_EQ(count_of(root.log(), "eng_sql_factorytest_set: update table factorytest success"), 3);
}

TEST_F(CoreStartupTest, UnusableDatabaseStartsEveryItemUntested) {
    remove_tree(root.host("/productinfo"));
    test_item_table[ITEM_BCAMERA].result = RESULT_PASS;
    ASSERT_EQ(test_init(), 0);
    for (const TestItem &item : test_item_table) EXPECT_EQ(item.result, 0) << item.key;
    EXPECT_NE(root.log().find("[test_init]: sqilte create failed!"), std::string::npos);
    // Verdicts then live in memory only.
    EXPECT_EQ(test_store_result(ITEM_KEY, RESULT_PASS), -1);
    EXPECT_EQ(test_item_table[ITEM_KEY].result, RESULT_PASS);
}

TEST_F(CoreStartupTest, StoringRuleWritesOnlyChangedVerdicts) {
    ASSERT_EQ(test_init(), 0);
    const struct {
        TestResult result;
        int stored;    // what test_store_result reports
        int db_value;  // TEST_KEY's value afterwards
        int writes;    // database writes so far
    } steps[] = {
        {RESULT_UNTESTED, 0, 0, 0},  // back key: nothing
        {7, 0, 0, 0},                // not a verdict
        {RESULT_PASS, 1, 2, 1},
        {RESULT_PASS, 0, 2, 1},  // already held
        {RESULT_FAIL, 1, 1, 2},  // a fail overwrites the pass
        {RESULT_UNTESTED, 0, 1, 2},
    };
    const std::string write_line = "eng_sql_factorytest_set: name=TEST_KEY;";
    int before = count_of(root.log(), write_line);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.result);
        EXPECT_EQ(test_store_result(ITEM_KEY, s.result), s.stored);
        EXPECT_EQ(test_item_table[ITEM_KEY].result, s.db_value);
        EXPECT_EQ(eng_sql_factorytest_get("TEST_KEY"), s.db_value);
        EXPECT_EQ(count_of(root.log(), write_line) - before, s.writes);
    }
    EXPECT_EQ(db_rows(root)[ITEM_KEY], (DbRow{ITEM_KEY, 0, "TEST_KEY", "1"}));
}

void set_productinfo(const TempRoot &root, const char *state) {
    std::string error;
    ASSERT_EQ(sim_set(root.path(), "productinfo", state, &error), 0) << error;
}

std::string stored_value(const TempRoot &root, int id) {
    for (const DbRow &r : db_rows(root))
        if (r.id == id) return r.value;
    return "";
}

// A verdict the partition refuses stays in the item table and pending; it is written at the
// next store of any item once the partition takes writes again, and a repeat of the same
// verdict is written although it does not differ from the table.
TEST_F(CoreStartupTest, AVerdictThatCannotBeWrittenStaysPendingUntilItIsOnDisk) {
    const struct {
        const char *fault;
        const char *why;  // in the log line of the failed write
    } cases[] = {{"full", "database or disk is full [13]"},
                 {"readonly", "attempt to write a readonly database [8]"}};
    ASSERT_EQ(test_init(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(test_store_result(ITEM_FM, RESULT_PASS), 1);
        set_productinfo(root, c.fault);
        EXPECT_EQ(test_store_result(ITEM_FM, RESULT_FAIL), -1);
        EXPECT_EQ(test_item_table[ITEM_FM].result, RESULT_FAIL) << "the verdict stays in memory";
        EXPECT_TRUE(pending_verdict_held(ITEM_FM));
        EXPECT_EQ(stored_value(root, ITEM_FM), "2");
        EXPECT_NE(root.log().find(std::string("[pending_verdicts] TEST_FM=1 not saved: ") + c.why),
                  std::string::npos)
            << root.log();
        EXPECT_EQ(root.read(PENDING_VERDICTS_PATH), "TEST_FM 1\n") << "kept for a restart";

        // Another item's verdict meets the same fault; both wait.
        EXPECT_EQ(test_store_result(ITEM_KEY, RESULT_PASS), -1);
        EXPECT_EQ(pending_verdict_count(), 2);

        set_productinfo(root, "ok");
        EXPECT_EQ(test_store_result(ITEM_TP, RESULT_FAIL), 1);
        EXPECT_EQ(stored_value(root, ITEM_FM), "1") << "written with the next store";
        EXPECT_EQ(stored_value(root, ITEM_KEY), "2");
        EXPECT_EQ(pending_verdict_count(), 0);
        EXPECT_EQ(access(root.host(PENDING_VERDICTS_PATH).c_str(), F_OK), -1);
        EXPECT_NE(root.log().find("[pending_verdicts] TEST_FM=1 saved"), std::string::npos);

        // A repeat of a pending verdict is written even though the table holds it already.
        set_productinfo(root, c.fault);
        EXPECT_EQ(test_store_result(ITEM_TP, RESULT_PASS), -1);
        set_productinfo(root, "ok");
        EXPECT_EQ(test_store_result(ITEM_TP, RESULT_PASS), 1);
        EXPECT_EQ(stored_value(root, ITEM_TP), "2");
        for (int i : {ITEM_TP, ITEM_KEY, ITEM_FM})
            db_exec(root, "UPDATE factorytest SET value=0 WHERE id=" + std::to_string(i));
        ASSERT_EQ(test_init(), 0);
    }
}

// What an earlier run could not write is written at start-up, before the first-start rule
// would put 0 into the rows it finds missing.
TEST_F(CoreStartupTest, VerdictsLeftPendingByAnEarlierRunAreWrittenFirst) {
    root.write(PENDING_VERDICTS_PATH, "TEST_FM 1\nTEST_BT 2\nNOT_AN_ITEM 2\nTEST_KEY 9\n");
    ASSERT_EQ(test_init(), 0);
    std::vector<DbRow> expect = fresh_rows(0);
    expect[ITEM_FM].value = "1";
    expect[ITEM_BT].value = "2";
    EXPECT_EQ(db_rows(root), expect);
    EXPECT_EQ(test_item_table[ITEM_FM].result, RESULT_FAIL);
    EXPECT_EQ(test_item_table[ITEM_BT].result, RESULT_PASS);
    EXPECT_EQ(test_item_table[ITEM_KEY].result, RESULT_UNTESTED);
    EXPECT_EQ(pending_verdict_count(), 0);
    EXPECT_EQ(access(root.host(PENDING_VERDICTS_PATH).c_str(), F_OK), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("[pending_verdicts] TEST_FM=1 is left from an earlier run"),
              std::string::npos);
    EXPECT_LT(log.find("TEST_FM=1 saved"), log.find("=== show test result ===")) << log;
}

// While the file cannot be read, the items start untested but nothing is reset on disk: a
// reset written later would destroy the verdicts the file still holds.
class LockedStartupTest : public ServedHandsetTest<> {};

TEST_F(LockedStartupTest, AStoredVerdictThatCannotBeReadIsNeverReset) {
    for (TestItem &item : test_item_table) item.result = RESULT_UNTESTED;
    pending_verdicts_reset();
    ASSERT_EQ(test_init(), 0);
    ASSERT_EQ(test_store_result(ITEM_FM, RESULT_FAIL), 1);
    set_productinfo(root, "locked");
    size_t from = root.log().size();
    ASSERT_EQ(test_init(), 0);
    std::string log = root.log().substr(from);
    EXPECT_EQ(test_item_table[ITEM_FM].result, RESULT_UNTESTED);
    EXPECT_EQ(pending_verdict_count(), 0);
    EXPECT_NE(log.find("[test_init]: cannot read the stored verdicts: database is locked [5]"),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "eng_sql_factorytest_get: name="), 1) << "one read waits, not all";
    set_productinfo(root, "ok");
    ASSERT_EQ(test_store_result(ITEM_KEY, RESULT_PASS), 1);
    EXPECT_EQ(stored_value(root, ITEM_FM), "1");
}

}  // namespace
