// The verdict database (see engtest_db.h), on SQLite.
//
// Keys are the program's own constants, yet every statement takes its values as bound
// parameters, so no text can ever change what a statement does; the logged "sqlbuf" is the
// statement with its values filled in, as the engineers read it. Reads are rare (once per item
// at start-up) and writes happen once per verdict, so opening the file per operation costs
// nothing that matters and lets other processes use the file in between.
#include "factorymenu/results/engtest_db.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "platform/paths.h"
#include "platform/sqlite_files.h"

namespace {

const char kTable[] = "factorytest";
// Another process (the engineering software, the simulator's web view) may hold the file for
// a moment; waiting briefly beats reporting a verdict as lost.
const int kBusyWaitMs = 2000;
// "SELECT *" on a table of four columns; rows with more columns are cut to this many.
const int kMaxColumns = 16;

struct DbTable {
    const char *name;
    const char *create;  // the table name goes in for "%s"
};

const DbTable kTables[] = {
    {"str2int",
     "CREATE TABLE %s(id INTEGER PRIMARY KEY, groupid INTEGER,name VARCHAR(32),value INTEGER);"},
    {"str2str", "CREATE TABLE %s(id VARCHAR(32) PRIMARY KEY,value VARCHAR(32));"},
    {kTable,
     "CREATE TABLE %s(id INTEGER PRIMARY KEY, groupid INTEGER,name VARCHAR(32),value INTEGER);"},
};

// What the last failure was, for the callers' own reports.
char s_last_error[160] = "";
int s_last_code = SQLITE_OK;

void note_failure(sqlite3 *db, int rc) {
    const int code = db ? sqlite3_errcode(db) : rc;
    s_last_code = code;
    const int sys = db ? sqlite3_system_errno(db) : 0;
    int n = snprintf(s_last_error, sizeof s_last_error, "%s [%d]",
                     db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), code);
    if (sys != 0 && n > 0 && (size_t)n < sizeof s_last_error)
        snprintf(s_last_error + n, sizeof s_last_error - (size_t)n, ", errno %d (%s)", sys,
                 strerror(sys));
}

// The connection of one operation; closed on every way out.
class Db {
  public:
    ~Db() { sqlite3_close(db_); }
    // Opens the file and logs the outcome for operation `op`. 0, or -1.
    int open(const char *op) {
        // In a host build SQLite's files must meet the handset's mounts as the programs do.
        handset_sqlite_init();
        // One thread only uses the database, so the connection needs no locks of its own.
        int rc = sqlite3_open_v2(handset_path(ENG_DB_PATH).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            DB_LOG("%s: open %s fail [%d:%s]\n", op, ENG_DB_PATH, sqlite3_errcode(db_),
                   db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
            note_failure(db_, rc);
            return -1;
        }
        sqlite3_busy_timeout(db_, kBusyWaitMs);
        DB_LOG("%s: open %s success\n", op, ENG_DB_PATH);
        return 0;
    }
    sqlite3 *get() const { return db_; }
    int code() const { return sqlite3_errcode(db_); }
    const char *message() const { return sqlite3_errmsg(db_); }
    void note() const { note_failure(db_, code()); }

  private:
    sqlite3 *db_ = nullptr;
};

// A prepared statement with its values bound; finalized on every way out.
class Statement {
  public:
    Statement(const Db &db, const char *sql) {
        if (sqlite3_prepare_v2(db.get(), sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    bool ok() const { return st_ != nullptr; }
    sqlite3_stmt *get() const { return st_; }
    void bind(int pos, int value) {
        if (st_) sqlite3_bind_int(st_, pos, value);
    }
    void bind(int pos, const char *text) {
        if (st_) sqlite3_bind_text(st_, pos, text, -1, SQLITE_STATIC);
    }
    // One step: SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
    void log(const char *op) const {
        if (!st_) return;
        char *sql = sqlite3_expanded_sql(st_);
        DB_LOG("%s: sqlbuf=%s\n", op, sql ? sql : sqlite3_sql(st_));
        sqlite3_free(sql);
    }

  private:
    sqlite3_stmt *st_ = nullptr;
};

// Hands each result row to the callback as column texts and names, as an exec would.
// SQLITE_DONE when every row was seen, otherwise the failing code.
int db_each_row(Statement &st, int (*callback)(void *, int, char **, char **), void *ctx) {
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        char *texts[kMaxColumns], *names[kMaxColumns];
        int n = sqlite3_column_count(st.get());
        if (n > kMaxColumns) n = kMaxColumns;
        for (int i = 0; i < n; i++) {
            texts[i] = (char *)sqlite3_column_text(st.get(), i);
            names[i] = (char *)sqlite3_column_name(st.get(), i);
        }
        if (callback(ctx, n, texts, names) != 0) return SQLITE_ABORT;
    }
    return rc;
}

const char kSelectByName[] = "SELECT * FROM factorytest WHERE name=?";

// Flushes the buffers of the file system that holds the database, so the new tables and the
// access rights survive a power cut. Only that file system: a flush of every file system
// waits for whatever else the handset has written (the co-processor log capture writes
// steadily while the program starts), and that held start-up up for hundreds of milliseconds.
void flush_db_file_system() {
    int fd = handset_open(ENG_DB_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) sync();
    if (fd >= 0) close(fd);
}

}  // namespace

int eng_sqlite_create() {
    static const char op[] = "eng_sqlite_create";
    Db db;
    if (db.open(op) != 0) return -1;
    bool created = false;
    for (const DbTable &t : kTables) {
        char sql[128];
        snprintf(sql, sizeof sql, t.create, t.name);
        char *errmsg = nullptr;
        int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &errmsg);
        if (rc == SQLITE_OK) {
            DB_LOG("%s: create table %s success\n", op, t.name);
            created = true;
        } else if (rc == SQLITE_ERROR) {
            DB_LOG("%s: %s already exists\n", op, t.name);
        } else {
            DB_LOG("%s: create table fail, errmsg=%s [%d:%s]\n", op, errmsg ? errmsg : "",
                   db.code(), db.message());
            db.note();
            sqlite3_free(errmsg);
            return -1;
        }
        sqlite3_free(errmsg);
    }
    // Other engineering software of the handset runs under other users and must be able to
    // read and write the verdicts too.
    struct stat st;
    const bool open_to_all = handset_stat(ENG_DB_PATH, &st) == 0 && (st.st_mode & 07777) == 0777;
    handset_chmod(ENG_DB_PATH, 0777);
    // Every start but the first finds the tables and the rights as they were: nothing new to
    // make durable, and a flush would only wait for what else the file system holds.
    if (created || !open_to_all) flush_db_file_system();
    return 0;
}

int eng_factorytestcallback(void *context, int columns, char **texts, char **names) {
    EngFactoryTestRead *read = static_cast<EngFactoryTestRead *>(context);
    for (int i = 0; i < columns; i++) {
        if (!names[i] || strcmp(names[i], "value") != 0) continue;
        if (!texts[i]) {
            DB_LOG("%s: value=NULL\n", "eng_factorytestcallback");
            continue;
        }
        DB_LOG("%s: value=%s\n", "eng_factorytestcallback", texts[i]);
        read->found = 1;
        read->value = (int)strtol(texts[i], nullptr, 10);
    }
    return 0;
}

int eng_sql_factorytest_get(const char *key) {
    int value;
    return eng_sql_factorytest_read(key, &value) == 1 ? value : ENG_SQL_NOT_FOUND;
}

int eng_sql_factorytest_read(const char *key, int *value) {
    static const char op[] = "eng_sql_factorytest_get";
    DB_LOG("%s: name=%s;\n", op, key);
    *value = ENG_SQL_NOT_FOUND;
    Db db;
    if (db.open(op) != 0) return -1;
    Statement st(db, kSelectByName);
    st.bind(1, key);
    st.log(op);
    EngFactoryTestRead read = {key, 0, 0};
    if (db_each_row(st, eng_factorytestcallback, &read) != SQLITE_DONE) {
        DB_LOG("%s: select table fail, errmsg=%s [%d:%s]\n", op, db.message(), db.code(),
               db.message());
        db.note();
        return -1;
    }
    if (read.found) *value = read.value;
    DB_LOG("%s: select table %s success, ret=0x%x\n", op, kTable, (unsigned)*value);
    return read.found ? 1 : 0;
}

int eng_sql_factorytest_set(const char *key, int value, int index) {
    static const char op[] = "eng_sql_factorytest_set";
    DB_LOG("%s: name=%s; value=%d\n", op, key, value);
    Db db;
    if (db.open(op) != 0) return -1;

    int rows = 0;
    {
        Statement count(db, kSelectByName);
        count.bind(1, key);
        int rc;
        while ((rc = count.step()) == SQLITE_ROW) rows++;
        if (rc != SQLITE_DONE) rows = 0;  // the insert that follows then reports the fault
    }
    DB_LOG("%s: rownum=%d\n", op, rows);

    const bool insert = rows == 0;
    Statement st(db, insert ? "INSERT INTO factorytest VALUES(?,0,?,?);"
                            : "UPDATE factorytest SET value=? where name=?;");
    if (insert) {
        st.bind(1, index);
        st.bind(2, key);
        st.bind(3, value);
    } else {
        st.bind(1, value);
        st.bind(2, key);
    }
    st.log(op);
    const char *what = insert ? "insert" : "update";
    if (st.step() != SQLITE_DONE) {
        DB_LOG("%s: %s table fail, errmsg=%s [%d:%s]\n", op, what, db.message(), db.code(),
               db.message());
        db.note();
        return -1;
    }
    DB_LOG("%s: %s table %s success\n", op, what, kTable);
    return 0;
}

const char *eng_sql_last_error() {
    return s_last_error;
}

int eng_sql_last_error_busy() {
    return s_last_code == SQLITE_BUSY || s_last_code == SQLITE_LOCKED;
}
