// `set`: each hardware value changes the files the programs read; bad values change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/sim.h"
#include "tests/support/temp_root.h"

namespace {

TEST(SimSettings, ChangeTheFilesTheProgramsRead) {
    TempRoot root;
    // The rows run in order on one root, and later ones build on earlier ones. With ac and usb
    // both 0 the current turns to -150, and a new discharge value of -80 shows at once. Bringing
    // usb back gives 50, the current_ma set earlier, not the scenario's 450. Repeating a setting
    // to check a second file must therefore do no harm.
    const struct {
        const char *name, *value, *file, *expected;
    } cases[] = {
        {"headset", "2", "/sys/class/switch/h2w/state", "2\n"},
        {"headset", "0", "/sys/class/switch/h2w/state", "0\n"},
        {"ac", "1", "/sys/class/power_supply/ac/online", "1\n"},
        {"battery_mv", "4180", "/sys/class/power_supply/battery/real_time_voltage", "4180\n"},
        {"charger_mv", "4200", "/sys/class/power_supply/battery/charger_voltage", "4200\n"},
        {"current_ma", "50", "/sys/class/power_supply/battery/real_time_current", "50\n"},
        {"current_ma", "50", "/sys/class/power_supply/quorvinfgu/fgu_current", "50\n"},
        {"ac", "0", "/sys/class/power_supply/ac/online", "0\n"},
        {"usb", "0", "/sys/class/power_supply/usb/online", "0\n"},
        // Without a charger the battery discharges.
        {"usb", "0", "/sys/class/power_supply/battery/real_time_current", "-150\n"},
        {"discharge_ma", "-80", "/sys/class/power_supply/battery/real_time_current", "-80\n"},
        {"usb", "1", "/sys/class/power_supply/battery/real_time_current", "50\n"},
        {"accel", "1,-2,1000", "/sim/dev/mxc622x/x", "1\n"},
        {"accel", "1,-2,1000", "/sim/dev/mxc622x/y", "-2\n"},
        {"accel", "1,-2,1000", "/sim/dev/mxc622x/z", "1000\n"},
        {"display", "pan-only", "/sim/dev/graphics/fb0/display", "pan-only\n"},
        {"display", "ok", "/sim/dev/graphics/fb0/display", "ok\n"},
    };
    for (const auto &c : cases) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), c.name, c.value, &error), 0) << c.name << ": " << error;
        EXPECT_EQ(root.read(c.file), c.expected) << c.name << " " << c.value;
    }
}

TEST(SimSettings, AFileKeptOpenSeesTheChange) {
    // The headset test opens the switch once and reads it again after each rewind.
    TempRoot root;
    // Opened before any change and kept open. A setting that replaced the file with a new one
    // would leave this descriptor on the old contents, so the file has to be written in place.
    int fd = open(root.host("/sys/class/switch/h2w/state").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The switch starts at 1, so each of the three values is a real change from the one before.
    for (const char *value : {"0", "2", "1"}) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "headset", value, &error), 0) << error;
        char buf[8] = {};
        // Reading at offset 0 does the work of a rewind and a read, and the byte held back keeps
        // the text terminated.
        ASSERT_GT(pread(fd, buf, sizeof buf - 1, 0), 0);
        EXPECT_EQ(std::string(buf), std::string(value) + "\n");
    }
    close(fd);
}

TEST(SimSettings, MemoryCardComesAndGoes) {
    TempRoot root;
    std::string error;
    struct stat st;
    ASSERT_EQ(sim_set(root.path(), "sdcard", "0", &error), 0) << error;
    EXPECT_NE(access(root.host("/dev/block/mmcblk1p1").c_str(), F_OK), 0);
    // lstat() makes sure that the link itself is gone, not merely left without a target.
    EXPECT_NE(lstat(root.host("/sys/block/mmcblk1").c_str(), &st), 0);
    // The card's own folder goes with it, so the link would have nothing to resolve to if it
    // stayed behind.
    EXPECT_NE(
        access(root.host("/sys/devices/platform/quorvin-sdhci.0/mmc_host/mmc1/mmc1:0001").c_str(),
               F_OK),
        0);
    ASSERT_EQ(sim_set(root.path(), "sdcard", "1", &error), 0) << error;
    EXPECT_EQ(access(root.host("/dev/block/mmcblk1p1").c_str(), F_OK), 0);
    // Through the trailing slash this checks the link and the restored directory behind it in one
    // step.
    EXPECT_EQ(access(root.host("/sys/block/mmcblk1/").c_str(), F_OK), 0);
}

TEST(SimSettings, BadValuesAndNamesAreRefused) {
    TempRoot root;
    // Beyond values out of range, these cover an empty value, too few and too many axes, axes that
    // are not numbers, and a number with text after it: "12x" must not pass as 12.
    const struct {
        const char *name, *value;
    } cases[] = {
        {"headset", "3"},      {"usb", "yes"},     {"ac", "2"},          {"battery_mv", "-1"},
        {"sdcard", ""},        {"accel", "1,2"},   {"accel", "1,2,3,4"}, {"accel", "a,b,c"},
        {"current_ma", "12x"}, {"display", "pan"},
    };
    for (const auto &c : cases) {
        std::string before = root.read("/sys/class/switch/h2w/state");
        std::string error;
        EXPECT_EQ(sim_set(root.path(), c.name, c.value, &error), -1) << c.name << " " << c.value;
        // The message has to name the setting that was refused, not only the value.
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
        EXPECT_EQ(root.read("/sys/class/switch/h2w/state"), before);
    }
    std::string error;
    EXPECT_EQ(sim_set(root.path(), "no_such_thing", "1", &error), -1);
    EXPECT_NE(error.find("unknown setting"), std::string::npos) << error;
}

// The verdict database's partition is in the mount table from the start; its faults change
// the mount's options and free space, which the programs' writes meet.
TEST(SimSettings, ProductinfoPartitionFaults) {
    TempRoot root;
    // Returns the mount table's line for /productinfo without its newline, or an empty string if
    // there is none. The spaces around the name keep it from matching part of a longer path.
    auto line = [&] {
        std::string table = root.read("/proc/mounts");
        size_t at = table.find(" /productinfo ");
        if (at == std::string::npos) return std::string();
        // Searches back for the newline that ends the previous line. There is none before the
        // table's first line, which then starts at 0.
        size_t start = table.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        // If the last line has no newline, the length becomes very large and substr() stops at the
        // end of the text.
        return table.substr(start, table.find('\n', at) - start);
    };
    EXPECT_EQ(line(), "/dev/block/mmcblk0p6 /productinfo ext4 rw 0 0");
    const struct {
        const char *value, *options;
        bool full;
    } cases[] = {{"full", "rw", true}, {"readonly", "ro", false}, {"ok", "rw", false}};
    // The order matters: "readonly" follows "full" and must bring the free space back, and "ok"
    // must then make the mount writable again. The loop ends with the state "ok", which the last
    // check of this test expects.
    for (const auto &c : cases) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), "productinfo", c.value, &error), 0) << error;
        EXPECT_EQ(line(),
                  std::string("/dev/block/mmcblk0p6 /productinfo ext4 ") + c.options + " 0 0")
            << c.value;
        // Compares two truth values: the free space reads exactly 0 for "full" and something else
        // for the other two.
        EXPECT_EQ(root.read("/sim/dev/block/mmcblk0p6/free_kb") == "0\n", c.full) << c.value;
    }
    std::string error;
    EXPECT_EQ(sim_set(root.path(), "productinfo", "broken", &error), -1);
    EXPECT_NE(error.find("want ok, full, readonly or locked"), std::string::npos) << error;
    // Nothing holds the lock without a server, so nothing changes.
    EXPECT_EQ(sim_set(root.path(), "productinfo", "locked", &error), -1);
    EXPECT_NE(error.find("handset-sim serve"), std::string::npos) << error;
    EXPECT_EQ(root.read("/sim/productinfo/state"), "ok\n");
}

// "locked": the serving process holds an exclusive lock on the database from the moment the
// setting returns until it is set back.
TEST(SimSettings, ProductinfoLockIsHeldByTheServerUntilSetBack) {
    TempRoot root;
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    // Tries one write over a new connection and returns the first SQLite code that is not OK. No
    // busy time-out is set, so a lock shows at once as SQLITE_BUSY. The table is created only if
    // absent, which lets the helper run repeatedly.
    auto write_rc = [&] {
        sqlite3 *db = nullptr;
        int rc = sqlite3_open(root.host("/productinfo/engtest.db").c_str(), &db);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(v); INSERT INTO t VALUES(1);",
                              nullptr, nullptr, nullptr);
        // Runs after a failed open too, because SQLite usually hands out a handle even then.
        // Closing a null handle does nothing.
        sqlite3_close(db);
        return rc;
    };
    ASSERT_EQ(sim_set(root.path(), "productinfo", "locked", &error), 0) << error;
    // Checked without waiting, since the setting may return only once the lock is held.
    EXPECT_EQ(write_rc(), SQLITE_BUSY);
    ASSERT_EQ(sim_set(root.path(), "productinfo", "ok", &error), 0) << error;
    EXPECT_EQ(write_rc(), SQLITE_OK);
    // A lock held when the server stops is given back.
    ASSERT_EQ(sim_set(root.path(), "productinfo", "locked", &error), 0) << error;
    // Stopped while still locked, with no "ok" before it, so the write below succeeds only if
    // stopping releases the lock.
    sim_serve_stop(server);
    EXPECT_EQ(write_rc(), SQLITE_OK);
}

TEST(SimSettings, HelpListsEveryName) {
    std::string help = sim_set_help();
    for (const char *name : {"headset", "usb", "ac", "battery_mv", "charger_mv", "current_ma",
                             "sdcard", "accel", "productinfo"})
        EXPECT_NE(help.find(std::string("  ") + name + " "), std::string::npos) << name;
}

}  // namespace
