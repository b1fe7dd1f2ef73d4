// The verdict database: one SQLite file on the product-information partition that keeps every
// test item's verdict across reboots, beside two tables other engineering software expects.
//
// Every operation opens the file, does its work and closes it again, so no connection stays
// open between operations and other processes may use the file in between. Main thread only.
#pragma once

// Returned by eng_sql_factorytest_get when there is no stored value or the file is unusable.
#define ENG_SQL_NOT_FOUND 0x7fffffff

#define ENG_DB_PATH "/productinfo/engtest.db"

// Opens (creating if needed) the database and creates the three tables. 0, or -1.
int eng_sqlite_create();
// The stored value of the item named `key`, or ENG_SQL_NOT_FOUND.
int eng_sql_factorytest_get(const char *key);
// Inserts (first time, with id `index`) or updates the item's value. 0, or -1.
int eng_sql_factorytest_set(const char *key, int value, int index);

// What the row callback of the read fills in.
struct EngFactoryTestRead {
    const char *key;
    int found;
    int value;
};
// The row callback of the read: takes the "value" column of each row (the last row counts;
// a NULL value counts as no value). Always 0, so every row is visited.
int eng_factorytestcallback(void *context, int columns, char **texts, char **names);
