// The web view's data sources (see web_data.h). The verdicts are read with SQLite, read-only
// and with a short busy wait, so the page never changes the database nor holds up the program
// that writes it.
#include "sim/core/web_data.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "sim/core/log_rotation.h"

namespace {

// The simulator does not link the menu program, so it keeps its own copy of the item keys in
// their database order (the id of each row is its index here).
const struct {
    const char *key;
    const char *title;
} kItems[] = {
    {"TEST_TP", "触摸屏"},
    {"TEST_KEY", "按键"},
    {"TEST_FCAMERA", "前置摄像头"},
    {"TEST_BCAMERA", "后置摄像头+闪光灯"},
    {"TEST_VB_BL", "震动和背光"},
    {"TEST_GSENSOR", "加速度传感器"},
    {"TEST_PHONE_LOOPBACK", "手机回路"},
    {"TEST_RECEIVER", "听筒"},
    {"TEST_HEADSET", "耳机"},
    {"TEST_FM", "收音机"},
    {"TEST_CHARGE", "充电"},
    {"TEST_SDCARD", "存储卡"},
    {"TEST_SIMCARD", "SIM卡"},
    {"TEST_BT", "蓝牙"},
    {"TEST_WIFI", "WIFI无线网络"},
};

const char kDatabase[] = "/productinfo/engtest.db";
constexpr int kBusyWaitMs = 200;

// The connection of one read; closed on every way out.
struct ReadOnlyDb {
    sqlite3 *db = nullptr;
    ~ReadOnlyDb() { sqlite3_close(db); }
};

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

}  // namespace

std::string web_log_file(const std::string &root) {
    return sim_log_file(root);
}

std::string web_modem_file(const std::string &root) {
    return root + "/sim/modem/received.log";
}

nlohmann::json web_read_verdicts(const std::string &root) {
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; i++)
        items.push_back(
            {{"id", i}, {"key", kItems[i].key}, {"title", kItems[i].title}, {"value", nullptr}});
    nlohmann::json out = {{"items", items}};

    std::string file = root + kDatabase;
    if (access(file.c_str(), F_OK) != 0) {
        out["error"] = std::string("no database yet (") + kDatabase + ")";
        return out;
    }
    ReadOnlyDb db;
    if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out["error"] = std::string("cannot open ") + kDatabase + ": " +
                       (db.db ? sqlite3_errmsg(db.db) : "out of memory");
        return out;
    }
    sqlite3_busy_timeout(db.db, kBusyWaitMs);
    Statement st;
    if (sqlite3_prepare_v2(db.db, "SELECT name, value FROM factorytest ORDER BY id", -1, &st.st,
                           nullptr) != SQLITE_OK) {
        out["error"] = std::string("cannot read ") + kDatabase + ": " + sqlite3_errmsg(db.db);
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(st.st, 0);
        if (!name) continue;
        for (auto &item : out["items"]) {
            if (item["key"] != reinterpret_cast<const char *>(name)) continue;
            // The program reads the last row of a name; so does the page.
            if (sqlite3_column_type(st.st, 1) == SQLITE_NULL)
                item["value"] = nullptr;
            else
                item["value"] = sqlite3_column_int64(st.st, 1);
        }
    }
    if (rc != SQLITE_DONE)
        out["error"] = std::string("cannot read ") + kDatabase + ": " + sqlite3_errmsg(db.db);
    return out;
}

namespace {

// Whole lines of `fd` from `*offset` to `size`, at most `max_bytes` (the newest, from a line's
// start, when there is more). A line still being written is left for the next read. Advances
// *offset past what it returns (and past what it skipped).
std::string read_lines(int fd, long size, long *offset, size_t max_bytes) {
    long from = *offset;
    bool cut = size - from > (long)max_bytes;
    if (cut) from = size - (long)max_bytes;
    std::string text((size_t)(size - from), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = pread(fd, &text[got], text.size() - got, from + (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    text.resize(got);
    size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    *offset = from + (long)text.size();
    if (cut) {
        size_t start = text.find('\n');
        text.erase(0, start == std::string::npos ? text.size() : start + 1);
    }
    return text;
}

constexpr size_t kHeadBytes = 64;

// The first bytes of a file, which tell it apart from a later file that got its inode number.
std::string file_head(int fd) {
    char buf[kHeadBytes];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Whether the open file is the one the cursor was reading (a log begins with a time stamp, so
// a new file with a reused inode begins otherwise). Notes more of its head while it is short.
bool is_cursor_file(int fd, const struct stat &st, TailPlace *cursor) {
    if (cursor->inode != (long long)st.st_ino) return false;
    std::string head = file_head(fd);
    if (head.compare(0, cursor->head.size(), cursor->head) != 0) return false;
    cursor->head = head;
    return true;
}

// The rest of a file that a rotation renamed to FILE.1, when it is still there: advances the
// place's offset in it.
bool read_rotated_rest(const std::string &file, TailPlace *cursor, size_t max_bytes,
                       std::string *text) {
    UniqueFd fd(open((file + ".1").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (cursor->inode < 0 || !fd.valid() || fstat(fd.get(), &st) != 0 ||
        !is_cursor_file(fd.get(), st, cursor) || (long)st.st_size < cursor->offset)
        return false;
    *text = read_lines(fd.get(), (long)st.st_size, &cursor->offset, max_bytes);
    return true;
}

}  // namespace

std::string web_read_tail(const std::string &file, TailCursor *cursor, size_t max_bytes,
                          bool *reset) {
    *reset = false;
    std::string text;
    // What reached the file left at the last rotation since: gone with it once it is replaced.
    if (cursor->left.inode >= 0 && !read_rotated_rest(file, &cursor->left, max_bytes, &text))
        cursor->left = TailPlace();
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        // Just rotated, before any writer made the new file: the old one may have more.
        std::string rest;
        if (read_rotated_rest(file, cursor, max_bytes, &rest)) return text + rest;
        if (cursor->offset > 0) *reset = true;
        *cursor = TailCursor();
        return text;
    }
    if (cursor->inode >= 0 && !is_cursor_file(fd.get(), st, cursor)) {
        // Rotated: what was written to the old file since the last read comes first, so the
        // reader misses nothing, and the old file is still looked at; without it, the new one
        // is read from its start.
        std::string rest;
        TailPlace left = *cursor;
        if (read_rotated_rest(file, &left, max_bytes, &rest))
            text += rest;
        else
            *reset = true;
        *cursor = TailCursor();
        if (!*reset) cursor->left = left;
    } else if ((long)st.st_size < cursor->offset) {
        *reset = true;
        cursor->offset = 0;
    }
    if (cursor->inode < 0) {
        cursor->inode = (long long)st.st_ino;
        cursor->head = file_head(fd.get());
    }
    text += read_lines(fd.get(), (long)st.st_size, &cursor->offset, max_bytes);
    return text;
}
