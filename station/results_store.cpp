// The results store: see results_store.h. The SQL is the same for both backends; only the
// tables' definitions and the form of a timestamp differ (results_store_backend.h).
#include "station/results_store.h"

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "station/results_store_backend.h"

using json = nlohmann::json;

// Stores run records as rows of related tables and reads them back for a report, through a
// StoreBackend that hides which database is used. results_store_open comes first: it picks the
// backend by the URL's kind, and migrate or check_version settles the tables' version before the
// caller gets the handle. results_store_put then parses each record and hands it by its kind to
// put_run, put_step or put_end, inside one transaction. Steps and ends find their run by uuid, so
// a run's own record must be stored before them.
struct ResultsStore {
    std::unique_ptr<StoreBackend> db;
    StoreUrl url;
    int version = 0;
};

std::string SqlValue::text() const {
    switch (kind) {
        case INT:
            return std::to_string(i);
        case REAL: {
            char buf[40];
            // 17 significant digits are enough for a double to read back as the same value: 0.1
            // becomes "0.10000000000000001".
            snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
        case TEXT:
            return s;
        default:
            return "";
    }
}

double SqlValue::number() const {
    switch (kind) {
        case INT:
            return (double)i;
        case REAL:
            return d;
        case TEXT:
            // Takes the number at the start of the text and ignores the rest: "12abc" gives 12,
            // and text with no number in front gives 0.
            return strtod(s.c_str(), nullptr);
        default:
            return 0;
    }
}

namespace {

// A missing key or a value that is not a string becomes "", never NULL, so it can go into columns
// declared NOT NULL. A j that is not an object finds no key and gives "" as well.
SqlValue text_param(const json &j, const char *key) {
    auto it = j.find(key);
    return SqlValue::of(it != j.end() && it->is_string() ? it->get<std::string>() : "");
}

// The value passes through a double and loses its fraction: 2.9 is stored as 2. A missing key
// gives 0, so a reader cannot tell it from a real zero.
SqlValue int_param(const json &j, const char *key) {
    auto it = j.find(key);
    return SqlValue::of((int64_t)(it != j.end() && it->is_number() ? it->get<double>() : 0));
}

// A number, or NULL when the record has none.
SqlValue real_param(const json &j, const char *key) {
    // NULL keeps a measurement without a limit apart from one whose limit is 0.
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? SqlValue::of_real(it->get<double>())
                                            : SqlValue::null();
}

// Returns -1 so that a caller can report and leave in one statement. It reads store->url, so it
// must run before the store is deleted.
int fail(const ResultsStore *store, const std::string &what, std::string *error) {
    if (error)
        *error = "results store " + store->url.shown + ": " + store_url_scrubbed(store->url, what);
    return -1;
}

// The tables' version, for a reader: they must be there, and not newer than the station.
int check_version(ResultsStore *store, std::string *error) {
    std::vector<SqlRow> rows;
    std::string why;
    // max() over an empty table still gives one row, holding NULL. A failed query leaves its
    // message in why, while a table without a version leaves why empty and is reported as "no
    // version".
    if (store->db->query("SELECT max(version) FROM schema_version", {}, &rows, &why) != 0 ||
        rows.empty() || rows[0][0].kind == SqlValue::NUL)
        return fail(store, "it holds no results (" + (why.empty() ? "no version" : why) + ")",
                    error);
    store->version = (int)rows[0][0].number();
    // Only newer tables are refused: a store at version 1 is accepted by a station that knows
    // version 2, and is read as it stands.
    if (store->version > RESULTS_STORE_SCHEMA_VERSION)
        return fail(store,
                    "its tables are of version " + std::to_string(store->version) +
                        ", newer than this station knows: update the station",
                    error);
    return 0;
}

// Makes or upgrades the tables, holding every other station off while it does.
int migrate(ResultsStore *store, int version, std::string *error) {
    // A reader leaves here, before the transaction and the CREATE TABLE, both of which may need
    // the right to write.
    if (version == RESULTS_STORE_READ_ONLY) return check_version(store, error);
    StoreBackend &db = *store->db;
    std::string why;
    std::vector<SqlRow> rows;
    // The lock is taken before the version is read. Otherwise two stations could both read the old
    // version and both run the same script.
    if (db.begin_exclusive(&why) != 0 ||
        db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, &why) !=
            0 ||
        db.query("SELECT max(version) FROM schema_version", {}, &rows, &why) != 0) {
        // This runs even when the transaction never began. Its own error is dropped through the
        // null pointer, so why still holds the first failure.
        db.exec("ROLLBACK", {}, nullptr);
        return fail(store, why, error);
    }
    // A database just created has no version row, so max() is NULL, number() gives 0 and every
    // script up to `version` runs.
    int current = rows.empty() ? 0 : (int)rows[0][0].number();
    if (current > RESULTS_STORE_SCHEMA_VERSION) {
        db.exec("ROLLBACK", {}, nullptr);
        return fail(store,
                    "its tables are of version " + std::to_string(current) +
                        ", newer than this station knows (" +
                        std::to_string(RESULTS_STORE_SCHEMA_VERSION) + "): update the station",
                    error);
    }
    std::vector<std::string> scripts = db.migrations();
    // Script v - 1 leads to version v: from version 1 to 2 only scripts[1] runs, from 0 to 2 both
    // scripts[0] and scripts[1]. `version` must not exceed the number of scripts the backend
    // returns.
    for (int v = current + 1; v <= version; v++)
        if (db.exec(scripts[(size_t)v - 1], {}, &why) != 0) {
            db.exec("ROLLBACK", {}, nullptr);
            return fail(store, "upgrading its tables to version " + std::to_string(v) + ": " + why,
                        error);
        }
    // Asking for an older version never lowers the recorded one: with current 2 and version 1 no
    // script runs and now stays 2.
    int now = std::max(current, version);
    // The old row is replaced, so the table keeps a single version, and it is committed together
    // with the tables it describes. With nothing to upgrade, the COMMIT is still needed to end the
    // transaction and let other stations in.
    if ((now != current && (db.exec("DELETE FROM schema_version", {}, &why) != 0 ||
                            db.exec("INSERT INTO schema_version (version) VALUES ($1)",
                                    {SqlValue::of((int64_t)now)}, &why) != 0)) ||
        db.exec("COMMIT", {}, &why) != 0) {
        db.exec("ROLLBACK", {}, nullptr);
        return fail(store, why, error);
    }
    store->version = now;
    return 0;
}

// The station and the handset go in first, because the run's INSERT looks up their ids by name and
// key. The caller holds the transaction, so a failure halfway is undone there.
int put_run(StoreBackend &db, const json &j, std::string *why) {
    // A missing section becomes an empty object, whose fields then read as "". The const reference
    // keeps the temporary alive until the function returns.
    const json &h = j.contains("handset") ? j["handset"] : json::object();
    const json &p = j.contains("plan") ? j["plan"] : json::object();
    SqlValue started = text_param(j, "started"), key = text_param(h, "key");
    SqlValue serial = text_param(h, "serial"), imei = text_param(h, "imei");
    // On a conflict the row stays as it is, so first_seen keeps the start of the first run stored
    // for that station. The number given to ts_param must match the value's place in the list.
    if (db.exec("INSERT INTO stations (name, first_seen) VALUES ($1, " + db.ts_param(2) +
                    ") ON CONFLICT (name) DO NOTHING",
                {text_param(j, "station"), started}, why) != 0)
        return -1;
    // A known key keeps its row here, and the UPDATE that follows fills in only what is still
    // empty. For a new handset that UPDATE changes nothing.
    if (db.exec("INSERT INTO handsets (key, serial, imei, first_seen) VALUES ($1, $2, $3, " +
                    db.ts_param(4) + ") ON CONFLICT (key) DO NOTHING",
                {key, serial, imei, started}, why) != 0)
        return -1;
    // A handset first seen without its IMEI (its modem silent) learns it later.
    if (db.exec("UPDATE handsets SET serial = CASE WHEN serial = '' THEN $2 ELSE serial END, "
                "imei = CASE WHEN imei = '' THEN $3 ELSE imei END WHERE key = $1",
                {key, serial, imei}, why) != 0)
        return -1;
    // A uuid already stored leaves the earlier row untouched, including any end that has been
    // written to it since.
    return db.exec(
        "INSERT INTO runs (uuid, station_id, handset_id, identity, root, agent_version, "
        "plan_name, plan_file, plan_sha256, started) VALUES ($1, (SELECT id FROM "
        "stations WHERE name = $2), (SELECT id FROM handsets WHERE key = $3), $4, $5, "
        "$6, $7, $8, $9, " +
            db.ts_param(10) + ") ON CONFLICT (uuid) DO NOTHING",
        {text_param(j, "uuid"), text_param(j, "station"), key, text_param(h, "identity"),
         text_param(h, "root"), text_param(h, "agent_version"), text_param(p, "name"),
         text_param(p, "file"), text_param(p, "sha256"), started},
        why);
}

// The step's row is written before its measurements, which look up its id by the run's uuid and
// the step's index. That lookup also works when the step was already stored and the INSERT added
// nothing.
int put_step(StoreBackend &db, const json &j, std::string *why) {
    // Joins the arguments with single spaces, so ["a", "b"] is stored as "a b". Entries that are
    // not strings are left out.
    std::string args;
    if (j.contains("args") && j["args"].is_array())
        for (const auto &a : j["args"])
            if (a.is_string()) args += (args.empty() ? "" : " ") + a.get<std::string>();
    SqlValue run = text_param(j, "run"), index = int_param(j, "index");
    if (db.exec("INSERT INTO steps (run_id, idx, name, command, args, verdict, reason, attempts, "
                "polls, started_s, duration_s) VALUES ((SELECT id FROM runs WHERE uuid = $1), $2, "
                "$3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (run_id, idx) DO NOTHING",
                {run, index, text_param(j, "name"), text_param(j, "command"), SqlValue::of(args),
                 text_param(j, "verdict"), text_param(j, "reason"), int_param(j, "attempts"),
                 int_param(j, "polls"), real_param(j, "started_s"), real_param(j, "duration_s")},
                why) != 0)
        return -1;
    // A step that checked no value is complete without measurements.
    if (!j.contains("measurements") || !j["measurements"].is_array()) return 0;
    for (const auto &m : j["measurements"])
        if (db.exec("INSERT INTO measurements (step_id, name, unit, min_value, max_value, "
                    "expected, value, outcome) VALUES ((SELECT s.id FROM steps s JOIN runs r ON "
                    "r.id = s.run_id WHERE r.uuid = $1 AND s.idx = $2), $3, $4, $5, $6, $7, $8, "
                    "$9) ON CONFLICT (step_id, name) DO NOTHING",
                    {run, index, text_param(m, "name"), text_param(m, "unit"), real_param(m, "min"),
                     real_param(m, "max"), real_param(m, "expected"), real_param(m, "value"),
                     text_param(m, "outcome")},
                    why) != 0)
            return -1;
    return 0;
}

// The first end of a run stands: an end made again later (`station report --store` on the
// journal of a run that did end) changes nothing.
int put_end(StoreBackend &db, const json &j, std::string *why) {
    const json &c = j.contains("counts") ? j["counts"] : json::object();
    // An UPDATE that matches no row is no error, so an end whose run is already finished, or whose
    // uuid is not stored, still returns 0.
    return db.exec(
        "UPDATE runs SET finished = " + db.ts_param(2) +
            ", duration_s = $3, verdict = $4, error = $5, steps_total = $6, passed = "
            "$7, failed = $8, skipped = $9, errors = $10 WHERE uuid = $1 AND finished IS "
            "NULL",
        {text_param(j, "uuid"), text_param(j, "ended"), real_param(j, "duration_s"),
         text_param(j, "verdict"), text_param(j, "error"), int_param(c, "steps"),
         int_param(c, "passed"), int_param(c, "failed"), int_param(c, "skipped"),
         int_param(c, "errors")},
        why);
}

}  // namespace

bool results_store_has_postgres() {
    return store_backend_postgres_built();
}

int results_store_open(const StoreUrl &url, ResultsStore **out, std::string *error, int version) {
    *out = nullptr;
    ResultsStore *store = new ResultsStore();
    store->url = url;
    std::string why;
    store->db = url.kind == STORE_SQLITE ? store_backend_sqlite(url.target, &why)
                                         : store_backend_postgres(url.target, &why);
    // No backend means the open failed and why says how. The store has to be freed here, since the
    // caller only ever sees null.
    if (!store->db) {
        fail(store, why, error);
        delete store;
        return -1;
    }
    if (migrate(store, version, error) != 0) {
        delete store;
        return -1;
    }
    *out = store;
    return 0;
}

// Deleting the store destroys its backend, which closes the connection it owns. A null store is
// accepted.
void results_store_close(ResultsStore *store) {
    delete store;
}

// The version found or made when the store was opened. It can be higher than the one asked for,
// and is not read again.
int results_store_version(ResultsStore *store) {
    return store->version;
}

int results_store_put(ResultsStore *store, const std::vector<StoreRecord> &records,
                      std::string *error) {
    StoreBackend &db = *store->db;
    std::string why;
    if (db.begin(&why) != 0) return fail(store, why, error);
    for (const auto &r : records) {
        // With exceptions turned off, parse returns a discarded value for bad JSON instead of
        // throwing past the open transaction.
        json body = json::parse(r.body, nullptr, false);
        // Starts as a failure, so the branches that only set why end in the rollback.
        int rc = -1;
        if (body.is_discarded())
            why = "not JSON";
        else if (r.kind == "run")
            rc = put_run(db, body, &why);
        else if (r.kind == "step")
            rc = put_step(db, body, &why);
        else if (r.kind == "end")
            rc = put_end(db, body, &why);
        else
            why = "a record of no known kind";
        if (rc != 0) {
            // Undoes the records before this one too: if the third of five fails, the first two
            // are not stored either, and the whole batch can be sent again.
            db.exec("ROLLBACK", {}, nullptr);
            return fail(store, r.key + ": " + why, error);
        }
    }
    if (db.exec("COMMIT", {}, &why) != 0) {
        db.exec("ROLLBACK", {}, nullptr);
        return fail(store, why, error);
    }
    return 0;
}

int results_store_runs(ResultsStore *store, const std::string &since, const std::string &plan,
                       std::vector<StoredRun> *runs, std::string *error) {
    runs->clear();
    StoreBackend &db = *store->db;
    // Both queries below share these values and the same WHERE text, so they choose runs by the
    // same rule.
    std::vector<SqlValue> params = {SqlValue::of(since), SqlValue::of(plan)};
    // An empty plan makes the first half of the OR true for every row, which turns the filter off.
    std::string where =
        " WHERE r.started >= " + db.ts_param(1) + " AND ($2 = '' OR r.plan_name = $2)";
    std::vector<SqlRow> rows;
    std::string why;
    if (db.query("SELECT r.uuid, r.plan_name, st.name, h.key, h.serial, h.imei, " +
                     db.ts_column("r.started") +
                     ", r.verdict, r.duration_s FROM runs r JOIN stations st ON st.id = "
                     "r.station_id JOIN handsets h ON h.id = r.handset_id" +
                     where + " ORDER BY r.started, r.id",
                 params, &rows, &why) != 0)
        return fail(store, why, error);
    // Holds positions in *runs rather than pointers, because push_back may move the elements.
    std::map<std::string, size_t> by_uuid;
    for (const auto &row : rows) {
        StoredRun r;
        r.uuid = row[0].text();
        r.plan = row[1].text();
        r.station = row[2].text();
        r.handset_key = row[3].text();
        r.serial = row[4].text();
        r.imei = row[5].text();
        r.started = row[6].text();
        // A run without an end has NULL here, which reads as "" for the verdict and 0 for the
        // duration.
        r.verdict = row[7].text();
        r.duration_s = row[8].number();
        by_uuid[r.uuid] = runs->size();
        runs->push_back(r);
    }
    // Failed steps are read on their own, since joining them to the first query would repeat a run
    // once for each of them.
    if (db.query("SELECT r.uuid, s.name FROM steps s JOIN runs r ON r.id = s.run_id" + where +
                     " AND s.verdict IN ('failed', 'error') ORDER BY r.id, s.idx",
                 params, &rows, &why) != 0)
        return fail(store, why, error);
    for (const auto &row : rows) {
        auto it = by_uuid.find(row[0].text());
        // The two queries are not in one transaction, so a run stored between them may show up
        // only in the second. Its steps are skipped.
        if (it != by_uuid.end()) (*runs)[it->second].failed_steps.push_back(row[1].text());
    }
    return 0;
}

int results_store_count(ResultsStore *store, const std::string &table, long *count,
                        std::string *error) {
    // A table name cannot be bound as a parameter, so only names in this list are joined to the
    // SQL. Another name, even schema_version, is refused before any query.
    static const char *const kTables[] = {"stations", "handsets",     "runs",
                                          "steps",    "measurements", "handset_measurements"};
    bool known = false;
    for (const char *t : kTables) known = known || table == t;
    if (!known) return fail(store, "no table " + table, error);
    std::vector<SqlRow> rows;
    std::string why;
    if (store->db->query("SELECT count(*) FROM " + table, {}, &rows, &why) != 0)
        return fail(store, why, error);
    *count = rows.empty() ? 0 : (long)rows[0][0].number();
    return 0;
}
