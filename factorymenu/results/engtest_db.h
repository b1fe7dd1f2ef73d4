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
// The same read, telling a missing value from a file that could not be read: 1 with *value
// set, 0 when no value is stored, -1 when the read failed (*value is ENG_SQL_NOT_FOUND then).
int eng_sql_factorytest_read(const char *key, int *value);
// Inserts (first time, with id `index`) or updates the item's value. 0, or -1.
int eng_sql_factorytest_set(const char *key, int value, int index);
// Why the last failed operation failed: SQLite's message and code, and the system's error when
// there was one: "database or disk is full [13]", "unable to open database file [14], errno 13
// (Permission denied)".
const char *eng_sql_last_error();
// 1 when the last failure was another connection's lock on the file (outlasting the busy
// wait, which every further try waits again), otherwise 0.
int eng_sql_last_error_busy();

// What the row callback of the read fills in.
struct EngFactoryTestRead {
    const char *key;
    int found;
    int value;
};
// The row callback of the read: takes the "value" column of each row (the last row counts;
// a NULL value counts as no value). Always 0, so every row is visited.
int eng_factorytestcallback(void *context, int columns, char **texts, char **names);
