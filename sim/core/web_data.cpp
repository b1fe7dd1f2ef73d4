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
    return root + "/sim/log/main.log";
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

std::string web_read_tail(const std::string &file, long *offset, size_t max_bytes, bool *reset) {
    *reset = false;
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (*offset > 0) *reset = true;
        *offset = 0;
        return "";
    }
    struct stat st;
    std::string text;
    if (fstat(fd.get(), &st) == 0) {
        long size = (long)st.st_size;
        if (size < *offset) {
            *reset = true;
            *offset = 0;
        }
        long from = *offset;
        bool cut = size - from > (long)max_bytes;
        if (cut) from = size - (long)max_bytes;
        text.resize((size_t)(size - from));
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = pread(fd.get(), &text[got], text.size() - got, from + (off_t)got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        text.resize(got);
        // A line being written has no newline yet: it is sent once it is whole.
        size_t end = text.rfind('\n');
        text.resize(end == std::string::npos ? 0 : end + 1);
        *offset = from + (long)text.size();
        if (cut) {
            size_t start = text.find('\n');
            text.erase(0, start == std::string::npos ? text.size() : start + 1);
        }
    }
    return text;
}
