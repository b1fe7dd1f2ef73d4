// The outbox: see outbox.h.
#include "station/outbox.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "station/command_line.h"
#include "station/plan_digest.h"

// One connection serves all threads, and lock is held around each use of db once the outbox is
// open. The file name is set in outbox_open and only read after that, so it is read without the
// lock.
struct Outbox {
    sqlite3 *db = nullptr;
    std::string file;
    std::mutex lock;  // the handsets' threads add while the sender sends
};

namespace {

const int kBatch = 200;  // records per store transaction

// The message is the connection's latest error, so call this with the lock held and before another
// statement runs on db.
int fail(Outbox *o, std::string *error) {
    if (error) *error = "outbox " + o->file + ": " + sqlite3_errmsg(o->db);
    return -1;
}

// Runs a statement with the texts bound to ?1, ?2..., then `number` (when given) after them.
int run(Outbox *o, const char *sql, const std::vector<std::string> &texts, const long long *number,
        std::string *error) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(o->db, sql, -1, &st, nullptr) != SQLITE_OK) return fail(o, error);
    int at = 1;
    for (const auto &t : texts)
        sqlite3_bind_text(st, at++, t.data(), (int)t.size(), SQLITE_TRANSIENT);
    // After the loop `at` is one past the last text, so a statement without texts finds its number
    // at ?1, as the DELETE in outbox_send expects.
    if (number) sqlite3_bind_int64(st, at, *number);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? 0 : fail(o, error);
}

// The lock that makes one process the sender of an outbox; -1 when another holds it.
int take_sender_lock(const std::string &file) {
    int fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // LOCK_NB refuses at once rather than waiting. The lock belongs to the open descriptor, so the
    // caller must keep it open while sending and close it to let the next sender in.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int outbox_open(const std::string &file, Outbox **out, std::string *error) {
    *out = nullptr;
    // A bare name ("a.db") or a file right under the root ("/a.db") has no folder to make;
    // "x/y/a.db" asks for "x/y".
    size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        command_make_folders(file.substr(0, slash)) != 0) {
        if (error) *error = "cannot make the outbox's folder for " + file + ": " + strerror(errno);
        return -1;
    }
    Outbox *o = new Outbox();
    o->file = file;
    if (sqlite3_open_v2(file.c_str(), &o->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which carries the message and must be
        // closed; it is null only when there was no memory for it.
        if (error)
            *error = "cannot open the outbox " + file + ": " +
                     (o->db ? sqlite3_errmsg(o->db) : "no memory");
        sqlite3_close(o->db);
        delete o;
        return -1;
    }
    // Another process may hold the file's write lock for a moment; statements wait up to ten
    // seconds for it before they fail as busy.
    sqlite3_busy_timeout(o->db, 10000);
    // AUTOINCREMENT never gives a number twice, even after the table was emptied, so seq is a
    // lasting order of arrival. The UNIQUE key is what lets outbox_add ignore a duplicate.
    char *message = nullptr;
    // A record added is on the disk before the run goes on.
    if (sqlite3_exec(o->db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                     "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " kind TEXT NOT NULL, key TEXT NOT NULL UNIQUE, body TEXT NOT NULL)",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        if (error) *error = "cannot use the outbox " + file + ": " + (message ? message : "");
        sqlite3_free(message);
        outbox_close(o);
        return -1;
    }
    *out = o;
    return 0;
}

// Takes no lock, so the threads that use the outbox must be done with it first. Null is accepted.
void outbox_close(Outbox *o) {
    if (!o) return;
    sqlite3_close(o->db);
    delete o;
}

const std::string &outbox_file(const Outbox *o) {
    return o->file;
}

// A key that is already waiting makes the insert a successful no-op: 0 comes back and the first
// body stays. Once a record has been sent and removed, its key can be added again.
int outbox_add(Outbox *o, const StoreRecord &r, std::string *error) {
    std::lock_guard<std::mutex> hold(o->lock);
    return run(o, "INSERT OR IGNORE INTO outbox (kind, key, body) VALUES (?1, ?2, ?3)",
               {r.kind, r.key, r.body}, nullptr, error);
}

long outbox_pending(Outbox *o) {
    std::lock_guard<std::mutex> hold(o->lock);
    sqlite3_stmt *st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(o->db, "SELECT count(*) FROM outbox", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = (long)sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Repeats read, store, delete until a read finds nothing: 450 records go as 200, 200 and 50, and
// the fourth read ends the loop with 450. A failure returns -1 even when earlier batches have
// gone.
long outbox_send(Outbox *o, ResultsStore *store, std::string *error) {
    int lock = take_sender_lock(o->file);
    if (lock < 0) return 0;
    long sent = 0;
    for (;;) {
        std::vector<StoreRecord> batch;
        long long last = 0;
        {
            // The lock covers the read alone. It is free while the store is at work, so a slow
            // store does not hold up threads in outbox_add.
            std::lock_guard<std::mutex> hold(o->lock);
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(o->db,
                                   "SELECT seq, kind, key, body FROM outbox ORDER BY seq LIMIT ?1",
                                   -1, &st, nullptr) != SQLITE_OK) {
                fail(o, error);
                sent = -1;
                break;
            }
            sqlite3_bind_int(st, 1, kBatch);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Rows come in rising seq, so after the loop this is the batch's highest number,
                // the bound for the DELETE.
                last = sqlite3_column_int64(st, 0);
                batch.push_back({reinterpret_cast<const char *>(sqlite3_column_text(st, 1)),
                                 reinterpret_cast<const char *>(sqlite3_column_text(st, 2)),
                                 reinterpret_cast<const char *>(sqlite3_column_text(st, 3))});
            }
            sqlite3_finalize(st);
        }
        if (batch.empty()) break;
        if (results_store_put(store, batch, error) != 0) {
            sent = -1;
            break;
        }
        // Committed: the batch leaves. Later records have later numbers.
        std::lock_guard<std::mutex> hold(o->lock);
        // If this fails the batch is already in the store but still waits here, and the next send
        // offers it again under the same keys.
        if (run(o, "DELETE FROM outbox WHERE seq <= ?1", {}, &last, error) != 0) {
            sent = -1;
            break;
        }
        sent += (long)batch.size();
    }
    // Failures inside the loop break instead of returning, so that each of them passes here and
    // gives up the sender lock.
    close(lock);
    return sent;
}

std::string outbox_default_file(const StoreUrl &url) {
    std::string dir = command_state_dir();
    // A file store is named by its absolute path: the same file from two folders is one store.
    std::string name = url.shown;
    if (url.kind == STORE_SQLITE) {
        char real[PATH_MAX];
        std::string target = url.target;
        size_t slash = target.rfind('/');
        // The folder is resolved, not the file, because realpath needs an existing path and the
        // store's file may not be made yet. "r.db" resolves "." and "data/r.db" resolves "data/";
        // if that fails, the name stays url.shown.
        std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        if (realpath(folder.c_str(), real))
            name =
                std::string(real) + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    // The digest turns a name with slashes or of any length into 16 characters that fit a file
    // name, the same ones on each run.
    return dir + "/outbox-" + plan_sha256(name).substr(0, 16) + ".db";
}
