// The results store in an embedded SQLite file: the default for one station, or for a line
// whose stations share a folder. Every statement is prepared and its values bound.
#include <cctype>
#include <sqlite3.h>

#include "station/results_store_backend.h"

namespace {

// The store writes $1, $2...; SQLite reads ?1, ?2... as the same numbered parameters.
std::string numbered_parameters(const std::string &sql) {
    // One character replaces another, so the text keeps its length and can be changed in place:
    // "$1" becomes "?1" and "$10" becomes "?10".
    std::string out = sql;
    bool quoted = false;
    // Stops one short of the end because each step looks at the next character. An empty text
    // never enters the loop.
    for (size_t i = 0; i + 1 < out.size(); i++) {
        // Text inside quotes is left alone. An empty literal such as '' flips the flag twice and
        // leaves it as it was.
        if (out[i] == '\'') quoted = !quoted;
        if (!quoted && out[i] == '$' && isdigit((unsigned char)out[i + 1])) out[i] = '?';
    }
    return out;
}

// Owns the connection from construction to destruction. Statements with values go through run,
// which prepares, binds, steps and finalizes. Texts without values given to exec go straight to
// sqlite3_exec.
class SqliteBackend : public StoreBackend {
  public:
    explicit SqliteBackend(sqlite3 *db) : db_(db) {}
    // sqlite3_close refuses while a statement is still open, so run must finalize its statement on
    // every way out.
    ~SqliteBackend() override { sqlite3_close(db_); }

    int exec(const std::string &sql, const std::vector<SqlValue> &params,
             std::string *error) override {
        // sqlite3_exec runs all the statements of a script, which the migrations need, but cannot
        // bind values. With parameters only the first statement of the text would be compiled, so
        // such calls must pass just one.
        if (params.empty()) {
            char *message = nullptr;
            if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return 0;
            // The message is SQLite's own memory: it is copied into *error first and then
            // released. Freeing a null message does nothing.
            if (error) *error = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            return -1;
        }
        return run(sql, params, nullptr, error);
    }
    int query(const std::string &sql, const std::vector<SqlValue> &params,
              std::vector<SqlRow> *rows, std::string *error) override {
        // Cleared before the statement runs, so one vector can serve several queries without old
        // rows staying in it.
        rows->clear();
        return run(sql, params, rows, error);
    }
    // A transaction that reads and then writes must hold the write lock from its start, or a
    // second writer on the shared file fails at once instead of waiting its turn.
    int begin(std::string *error) override { return exec("BEGIN IMMEDIATE", {}, error); }
    // BEGIN IMMEDIATE already lets in one writer at a time, so the plain transaction is enough for
    // upgrades as well.
    int begin_exclusive(std::string *error) override { return begin(error); }
    // The place in the list is the version less one. A new version is added at the end, together
    // with a higher RESULTS_STORE_SCHEMA_VERSION, since a store already past a script never runs
    // it again.
    std::vector<std::string> migrations() const override {
        return {
            "CREATE TABLE stations (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
            "  first_seen TEXT NOT NULL);"
            "CREATE TABLE handsets (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
            "  serial TEXT NOT NULL, imei TEXT NOT NULL, first_seen TEXT NOT NULL);"
            "CREATE TABLE runs (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE,"
            "  station_id INTEGER NOT NULL REFERENCES stations (id),"
            "  handset_id INTEGER NOT NULL REFERENCES handsets (id),"
            "  identity TEXT NOT NULL, root TEXT NOT NULL, agent_version TEXT NOT NULL,"
            "  plan_name TEXT NOT NULL, plan_file TEXT NOT NULL, plan_sha256 TEXT NOT NULL,"
            "  started TEXT NOT NULL, finished TEXT, duration_s REAL, verdict TEXT, error TEXT,"
            "  steps_total INTEGER, passed INTEGER, failed INTEGER, skipped INTEGER,"
            "  errors INTEGER);"
            "CREATE TABLE steps (id INTEGER PRIMARY KEY,"
            "  run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
            "  idx INTEGER NOT NULL, name TEXT NOT NULL, command TEXT NOT NULL,"
            "  args TEXT NOT NULL, verdict TEXT NOT NULL, reason TEXT NOT NULL,"
            "  attempts INTEGER NOT NULL, polls INTEGER NOT NULL, started_s REAL NOT NULL,"
            "  duration_s REAL NOT NULL, UNIQUE (run_id, idx));"
            "CREATE TABLE measurements (id INTEGER PRIMARY KEY,"
            "  step_id INTEGER NOT NULL REFERENCES steps (id) ON DELETE CASCADE,"
            "  name TEXT NOT NULL, unit TEXT NOT NULL, min_value REAL, max_value REAL,"
            "  expected REAL, value REAL, outcome TEXT NOT NULL, UNIQUE (step_id, name));",
            // The yield report reads runs by time and handset, and the failed steps.
            std::string("CREATE INDEX runs_started ON runs (started);"
                        "CREATE INDEX runs_handset ON runs (handset_id);"
                        "CREATE INDEX steps_verdict ON steps (verdict);") +
                kStoreViews,
        };
    }
    // The UTC text sorts as the time does.
    std::string ts_param(int n) const override { return "$" + std::to_string(n); }
    // Times are stored as the very text the store hands out, so the column needs no conversion.
    std::string ts_column(const std::string &column) const override { return column; }

  private:
    int fail(std::string *error) {
        if (error) *error = sqlite3_errmsg(db_);
        return -1;
    }
    int run(const std::string &sql, const std::vector<SqlValue> &params, std::vector<SqlRow> *rows,
            std::string *error) {
        sqlite3_stmt *st = nullptr;
        // `sql` may name a parameter more than once, as the $2 of the runs query. Both places
        // share one number and are bound once.
        if (sqlite3_prepare_v2(db_, numbered_parameters(sql).c_str(), -1, &st, nullptr) !=
            SQLITE_OK)
            return fail(error);
        for (size_t i = 0; i < params.size(); i++) {
            const SqlValue &v = params[i];
            // SQLite counts parameters from 1 and the vector from 0: params[0] is bound to ?1.
            int at = (int)i + 1;
            // SQLITE_TRANSIENT makes SQLite copy the text at once. The length is passed along, so
            // the text need not end at its first zero byte.
            int rc = v.kind == SqlValue::INT    ? sqlite3_bind_int64(st, at, v.i)
                     : v.kind == SqlValue::REAL ? sqlite3_bind_double(st, at, v.d)
                     : v.kind == SqlValue::TEXT
                         ? sqlite3_bind_text(st, at, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(st, at);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(st);
                return fail(error);
            }
        }
        int rc;
        // An INSERT or UPDATE without results goes straight to SQLITE_DONE and never enters the
        // loop.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // Rows nobody asked for are still stepped over, so that the statement runs to its end.
            if (!rows) continue;
            SqlRow row;
            for (int c = 0; c < sqlite3_column_count(st); c++) {
                // SQLite gives each value its own type, whatever the column was declared as, so
                // the kind is asked for every value. That is how NULL stays apart from 0 and "".
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_NULL:
                        row.push_back(SqlValue::null());
                        break;
                    case SQLITE_INTEGER:
                        row.push_back(SqlValue::of((int64_t)sqlite3_column_int64(st, c)));
                        break;
                    case SQLITE_FLOAT:
                        row.push_back(SqlValue::of_real(sqlite3_column_double(st, c)));
                        break;
                    default:
                        row.push_back(SqlValue::of(
                            std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                        (size_t)sqlite3_column_bytes(st, c))));
                }
            }
            rows->push_back(row);
        }
        // Anything but SQLITE_DONE is a failure, such as a broken constraint or a lock still held
        // after the busy timeout. Rows read before it stay in *rows, so callers must go by the
        // return value.
        if (rc != SQLITE_DONE) {
            fail(error);
            sqlite3_finalize(st);
            return -1;
        }
        sqlite3_finalize(st);
        return 0;
    }

    sqlite3 *db_;
};

}  // namespace

std::unique_ptr<StoreBackend> store_backend_sqlite(const std::string &file, std::string *error) {
    sqlite3 *db = nullptr;
    // The file is created when it does not exist, but not its folder.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite hands back a connection even when opening fails, unless memory ran out. The
        // message is read from it, and it must still be closed.
        if (error) *error = "cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return nullptr;
    }
    // Another station's transaction on a shared file is waited for, not taken as a failure.
    sqlite3_busy_timeout(db, 10000);
    // From here the backend owns the connection, so the early return below closes it too.
    std::unique_ptr<StoreBackend> backend(new SqliteBackend(db));
    std::string why;
    // SQLite enforces foreign keys only where a connection asks for it, and ignores this setting
    // inside a transaction. Without it the REFERENCES and ON DELETE CASCADE of the tables would
    // have no effect.
    if (backend->exec("PRAGMA foreign_keys = ON", {}, &why) != 0) {
        if (error) *error = "cannot use " + file + ": " + why;
        return nullptr;
    }
    return backend;
}
