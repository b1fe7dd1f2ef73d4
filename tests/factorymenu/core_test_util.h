// Small helpers shared by the factory menu core's tests: log counting, the verdict database
// read and written with SQLite directly, removing parts of a root, and a fixture base serving
// a fresh root with the simulator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "factorymenu/results/engtest_db.h"
#include "sim/core/sim_files.h"
#include "sim/sim.h"
#include "tests/factorymenu/screen_pixels.h"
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
    sim_remove_tree(host_path);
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
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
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
        if (sqlite3_prepare_v2(db, "SELECT id,groupid,name,value FROM factorytest ORDER BY id", -1,
                               &st, nullptr) == SQLITE_OK) {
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

// A fresh root served by the simulator for the test's whole run, and the operator's keys on
// it; Base is ::testing::Test, or a TestWithParam for a table of cases.
template <class Base = ::testing::Test>
class ServedHandsetTest : public Base {
  protected:
    TempRoot root;
    SimServer *server = nullptr;

    void SetUp() override {
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void TearDown() override {
        if (server) sim_serve_stop(server);
    }
    void key(const char *name) {
        std::string error;
        ASSERT_EQ(sim_key(root.path(), name, &error), 0) << error;
    }
    // Row `row` of the menu on the display is highlighted.
    bool highlighted(int row) {
        int w = (int)fb_sidecar(root, "xres");
        return screen_pixel(root, w - 3, (2 + row) * 35 + 10) == kHighlight;
    }
    // Moves the highlight of the menu on the display from its first row down to `row`.
    void move_to(int row) {
        ASSERT_TRUE(wait_until([&] { return highlighted(0); })) << root.log();
        for (int i = 1; i <= row; i++) {
            key("volumedown");
            ASSERT_TRUE(wait_until([&] { return highlighted(i); })) << i;
        }
    }
    // Moves to `row` and selects it.
    void choose(int row) {
        move_to(row);
        key("power");
    }
    // The stored verdict of a database row ("" while there is none).
    std::string stored(int id) {
        for (const DbRow &r : db_rows(root))
            if (r.id == id) return r.value;
        return "";
    }
};
