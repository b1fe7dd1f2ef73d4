// Loading the stored verdicts at start-up and the storing rule, against a real database in a
// fresh root.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "factorymenu/core/test_table.h"
#include "factorymenu/results/engtest_db.h"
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
    }
};

TEST_F(CoreStartupTest, TablesHaveTheirRowsInOrder) {
    EXPECT_STREQ(test_item_table[0].key, "TEST_TP");
    EXPECT_STREQ(test_item_table[1].key, "TEST_KEY");
    EXPECT_STREQ(test_item_table[12].key, "TEST_SIMCARD");
    EXPECT_STREQ(test_item_table[14].key, "TEST_WIFI");
    EXPECT_STREQ(phone_test_menu_table[1].title, "- 按键");
    EXPECT_STREQ(phone_test_menu_table[14].title, "- WIFI无线网络");
    EXPECT_STREQ(phone_test_menu_table[15].title, "< 返回");
    EXPECT_EQ(phone_test_menu_table[15].handler, nullptr);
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
    } cases[] = {{0, 3, 0}, {1, -1, 0}, {2, 0, 0}, {3, 1, 1}, {4, 2, 2}, {5, 0x7fffffff, 0}};
    for (const auto &c : cases)
        db_exec(root, "UPDATE factorytest SET value=" + std::to_string(c.stored) + " WHERE id=" +
                          std::to_string(c.index));
    ASSERT_EQ(test_init(), 0);
    std::vector<DbRow> expect = fresh_rows(0);
    for (const auto &c : cases) {
        EXPECT_EQ(test_item_table[c.index].result, c.loaded) << c.index;
        expect[c.index].value = std::to_string(c.loaded);
    }
    EXPECT_EQ(db_rows(root), expect);
    EXPECT_EQ(count_of(root.log(), "eng_sql_factorytest_set: update table factorytest success"),
              3);
}

TEST_F(CoreStartupTest, UnusableDatabaseStartsEveryItemUntested) {
    remove_tree(root.host("/productinfo"));
    test_item_table[3].result = RESULT_PASS;
    ASSERT_EQ(test_init(), 0);
    for (const TestItem &item : test_item_table) EXPECT_EQ(item.result, 0) << item.key;
    EXPECT_NE(root.log().find("[test_init]: sqilte create failed!"), std::string::npos);
    // Verdicts then live in memory only.
    EXPECT_EQ(test_store_result(1, RESULT_PASS), -1);
    EXPECT_EQ(test_item_table[1].result, RESULT_PASS);
}

TEST_F(CoreStartupTest, StoringRuleWritesOnlyChangedVerdicts) {
    ASSERT_EQ(test_init(), 0);
    const struct {
        TestResult result;
        int stored;      // what test_store_result reports
        int db_value;    // TEST_KEY's value afterwards
        int writes;      // database writes so far
    } steps[] = {
        {RESULT_UNTESTED, 0, 0, 0},  // back key: nothing
        {7, 0, 0, 0},                // not a verdict
        {RESULT_PASS, 1, 2, 1},
        {RESULT_PASS, 0, 2, 1},      // already held
        {RESULT_FAIL, 1, 1, 2},      // a fail overwrites the pass
        {RESULT_UNTESTED, 0, 1, 2},
    };
    const std::string write_line = "eng_sql_factorytest_set: name=TEST_KEY;";
    int before = count_of(root.log(), write_line);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.result);
        EXPECT_EQ(test_store_result(1, s.result), s.stored);
        EXPECT_EQ(test_item_table[1].result, s.db_value);
        EXPECT_EQ(eng_sql_factorytest_get("TEST_KEY"), s.db_value);
        EXPECT_EQ(count_of(root.log(), write_line) - before, s.writes);
    }
    EXPECT_EQ(db_rows(root)[1], (DbRow{1, 0, "TEST_KEY", "1"}));
}

}  // namespace
