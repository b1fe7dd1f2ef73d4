// Small helpers shared by the factory menu core's tests: log counting, the verdict database
// read and written with SQLite directly, removing parts of a root, and a fixture base serving
// a fresh root with the simulator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "factorymenu/results/engtest_db.h"
#include "sim/sim.h"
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

// The colour of one pixel of the frame the display shows (the half that yoffset selects),
// read from the root's framebuffer file as the panel would scan it out (32 bits per pixel).
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb &o) const { return !(*this == o); }
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

inline long fb_sidecar(const TempRoot &root, const char *name) {
    return atol(root.read(std::string("/sim/dev/graphics/fb0/") + name).c_str());
}

inline Rgb screen_pixel(const TempRoot &root, int x, int y) {
    long line = fb_sidecar(root, "line_length");
    long offset = (fb_sidecar(root, "yoffset") + y) * line + x * 4L;
    std::ifstream fb(root.host("/dev/graphics/fb0"), std::ios::binary);
    fb.seekg(offset);
    unsigned char px[4] = {0, 0, 0, 0};
    fb.read(reinterpret_cast<char *>(px), 4);
    return Rgb{px[0], px[1], px[2]};
}

// How many pixels of text row `row` have exactly this colour. The band's first line is left
// out: the glyphs of the row above reach one line into it.
inline int row_pixels(const TempRoot &root, int row, Rgb colour) {
    long line = fb_sidecar(root, "line_length"), width = fb_sidecar(root, "xres");
    std::ifstream fb(root.host("/dev/graphics/fb0"), std::ios::binary);
    std::vector<unsigned char> band((size_t)(line * 35));
    fb.seekg((fb_sidecar(root, "yoffset") + row * 35) * line);
    fb.read(reinterpret_cast<char *>(band.data()), (std::streamsize)band.size());
    int n = 0;
    for (long y = 1; y < 35; y++)
        for (long x = 0; x < width; x++) {
            const unsigned char *p = &band[(size_t)(y * line + x * 4)];
            if (Rgb{p[0], p[1], p[2]} == colour) n++;
        }
    return n;
}

// Palette entries the screens are checked by.
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255}, kBackground{33, 16, 28},
    kBar{62, 30, 51}, kBarText{235, 214, 228}, kHighlight{201, 143, 182};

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
