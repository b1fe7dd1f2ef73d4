// Small helpers shared by the factory menu core's tests: log counting, the verdict database
// read and written with SQLite directly, and removing parts of a root.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "factorymenu/results/engtest_db.h"
#include "tests/support/temp_root.h"

inline int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        n++;
    return n;
}

// The product-information partition the database lives on.
inline void ensure_productinfo(const TempRoot &root) {
    mkdir(root.host("/productinfo").c_str(), 0755);
}

inline void remove_tree(const std::string &host_path) {
    std::string cmd = "rm -rf '" + host_path + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

// One row of "factorytest"; a NULL value reads as "NULL".
struct DbRow {
    int id;
    int groupid;
    std::string name;
    std::string value;
    bool operator==(const DbRow &o) const {
        return id == o.id && groupid == o.groupid && name == o.name && value == o.value;
    }
};

inline std::ostream &operator<<(std::ostream &os, const DbRow &r) {
    return os << "(" << r.id << "," << r.groupid << "," << r.name << "," << r.value << ")";
}

inline void db_exec(const TempRoot &root, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host(ENG_DB_PATH).c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Every row of "factorytest" by id (none when the file or the table is missing).
inline std::vector<DbRow> db_rows(const TempRoot &root) {
    std::vector<DbRow> out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(root.host(ENG_DB_PATH).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id,groupid,name,value FROM factorytest ORDER BY id",
                               -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *v = sqlite3_column_text(st, 3);
                out.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                               (const char *)sqlite3_column_text(st, 2),
                               v ? (const char *)v : "NULL"});
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}
