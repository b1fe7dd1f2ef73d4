// The product-information partition, which holds the verdict database
// "/productinfo/engtest.db": an eMMC partition that init mounts at "/productinfo" before any
// program starts, so the root's mount table lists it from the start, with its size and free
// space in the partition's sidecar (platform/mount.h). The programs' writes there, SQLite's
// included, get the kernel's answers of that mount.
//
// Its faults, one at a time (`productinfo` ok|full|readonly|locked):
// - full: no free space left: a new file and a file that grows fail with ENOSPC;
// - readonly: remounted read-only, as the kernel does after a file-system error: every write
//   fails with EROFS;
// - locked: another connection holds an exclusive lock on the database. While the root is
//   served, a thread of the serving process takes the lock and holds it until the setting
//   changes again; `set` returns once the lock is held (or given back), so what comes next
//   meets it.
//
// Scenario section "productinfo": size_kb (default 5120), state (ok, full, readonly, locked).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <thread>

#include "platform/mount.h"
#include "sim/core/periodic_task.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim_area.h"

namespace {

const char kPartition[] = "/dev/block/mmcblk0p6";
const char kSidecar[] = "/sim/dev/block/mmcblk0p6";
const char kMountPoint[] = "/productinfo";
const char kDatabase[] = "/productinfo/engtest.db";
const char kStateFile[] = "/sim/productinfo/state";  // the setting, which the lock holder follows
const char kLockFile[] = "/sim/productinfo/lock";    // "held" while the holder has the lock
const long kDefaultSizeKb = 5120;
constexpr int kFollowMs = 50;
// The holder may have to wait for a program's operation on the file to end first.
constexpr int kLockWaitMs = 10000;

bool known_state(const std::string &state) {
    return state == "ok" || state == "full" || state == "readonly" || state == "locked";
}

// The partition's free space, its mount line and the state file for `state`.
int apply_state(const SimContext &ctx, const std::string &state, std::string *error) {
    long size_kb = atol(sim_read_value(ctx.host(std::string(kSidecar) + "/size_kb")).c_str());
    if (size_kb <= 0) return sim_fail(error, "the partition's sidecar is missing");
    // The file system's own tables and the database take a little of a healthy partition.
    long free_kb = state == "full" ? 0 : size_kb - size_kb / 50;
    if (sim_write_file(ctx.host(std::string(kSidecar) + "/free_kb"), std::to_string(free_kb) + "\n",
                       error) != 0)
        return -1;
    HandsetMount m;
    m.device = kPartition;
    m.dir = kMountPoint;
    m.type = "ext4";
    m.read_only = state == "readonly";
    if (handset_mount_table_put(ctx.host("/proc/mounts"), m) != 0)
        return sim_fail(error, "cannot write the mount table: %s", strerror(errno));
    return sim_write_file(ctx.host(kStateFile), state + "\n", error);
}

int productinfo_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "productinfo");
    std::string state = sim_json_string(s, "state", "ok");
    if (!known_state(state))
        return sim_fail(error, "productinfo.state: want ok, full, readonly or locked");
    if (sim_mkdirs(ctx.host(kMountPoint)) != 0)
        return sim_fail(error, "cannot make %s: %s", kMountPoint, strerror(errno));
    long size_kb = sim_json_int(s, "size_kb", kDefaultSizeKb);
    // A small stand-in for the partition: nothing opens it, the mount table names it.
    if (sim_write_file(ctx.host(kPartition), std::string(4096, '\0'), error) != 0 ||
        sim_write_file(ctx.host(std::string(kSidecar) + "/size_kb"), std::to_string(size_kb) + "\n",
                       error) != 0 ||
        sim_write_file(ctx.host(kLockFile), "free\n", error) != 0)
        return -1;
    return apply_state(ctx, state, error);
}

// The other connection of the "locked" fault. It only ever begins an exclusive transaction
// and gives it back, so the database is never changed by it.
struct LockHolder {
    std::string root;
    sqlite3 *db = nullptr;  // the follower's only, until it has stopped
    std::unique_ptr<SimPeriodicTask> follower;
};

void holder_take(LockHolder *h) {
    if (sqlite3_open_v2((h->root + kDatabase).c_str(), &h->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
        sqlite3_exec(h->db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sim_write_file(h->root + kLockFile, "held\n", nullptr);
        return;
    }
    // A program is inside an operation on the file: the next round tries again.
    sqlite3_close(h->db);
    h->db = nullptr;
}

void holder_release(LockHolder *h) {
    if (h->db) {
        sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h->db);
        h->db = nullptr;
    }
    sim_write_file(h->root + kLockFile, "free\n", nullptr);
}

void *productinfo_serve_start(const SimContext &ctx) {
    LockHolder *h = new LockHolder;
    h->root = ctx.root;
    h->follower = std::make_unique<SimPeriodicTask>(kFollowMs, [h] {
        bool want = sim_read_value(h->root + kStateFile) == "locked";
        if (want && !h->db) holder_take(h);
        if (!want && h->db) holder_release(h);
    });
    return h;
}

void productinfo_serve_stop(void *state) {
    LockHolder *h = static_cast<LockHolder *>(state);
    h->follower->stop();
    holder_release(h);  // a lock held when the server stops is given back
    delete h;
}

int set_productinfo(const SimContext &ctx, const std::string &value, std::string *error) {
    if (!known_state(value)) return sim_fail(error, "want ok, full, readonly or locked");
    const bool served = sim_running_server(ctx.root) != 0;
    if (value == "locked" && !served)
        return sim_fail(error, "the lock is held by `handset-sim serve`, and nothing serves %s",
                        ctx.root.c_str());
    if (apply_state(ctx, value, error) != 0) return -1;
    if (!served) return sim_write_file(ctx.host(kLockFile), "free\n", error);
    const bool want = value == "locked";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    while ((sim_read_value(ctx.host(kLockFile)) == "held") != want) {
        if (std::chrono::steady_clock::now() > end)
            return sim_fail(error, "the serving process did not %s the database's lock in time",
                            want ? "take" : "give back");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

const SimSetting kProductinfoSettings[] = {
    {"productinfo",
     "ok|full|readonly|locked: the verdict database's partition works, is full, is read-only, "
     "or another connection locks the database (held while served)",
     set_productinfo},
    {nullptr, nullptr, nullptr},
};

const SimArea kProductinfoArea = {"productinfo", productinfo_build, productinfo_serve_start,
                                  productinfo_serve_stop, kProductinfoSettings};

}  // namespace

SIM_AREA(kProductinfoArea);
