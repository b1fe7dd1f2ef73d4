// What the results store needs of a database: statements with bound parameters, each backend's
// own table definitions, and its way of writing timestamps. The store (results_store.cpp)
// writes its SQL once, with parameters $1, $2, ..., for both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SqlValue {
    enum Kind { NUL, INT, REAL, TEXT } kind = NUL;
    int64_t i = 0;
    double d = 0;
    std::string s;

    static SqlValue null() { return SqlValue(); }
    static SqlValue of(int64_t v) {
        SqlValue x;
        x.kind = INT;
        x.i = v;
        return x;
    }
    static SqlValue of_real(double v) {
        SqlValue x;
        x.kind = REAL;
        x.d = v;
        return x;
    }
    static SqlValue of(const std::string &v) {
        SqlValue x;
        x.kind = TEXT;
        x.s = v;
        return x;
    }
    // A column as text ("" for NULL), or as a number (0 for NULL).
    std::string text() const;
    double number() const;
};

using SqlRow = std::vector<SqlValue>;

// The views both backends define alike: every measurement with the handset, the station and the
// run it belongs to, for whoever reads the store with SQL of their own.
inline constexpr char kStoreViews[] =
    "CREATE VIEW handset_measurements AS SELECT h.serial, h.imei, h.key AS handset,"
    "  st.name AS station, r.uuid AS run, r.plan_name AS plan, r.started,"
    "  s.idx AS step_index, s.name AS step, m.name AS measurement, m.unit, m.min_value,"
    "  m.max_value, m.expected, m.value, m.outcome FROM measurements m"
    "  JOIN steps s ON s.id = m.step_id JOIN runs r ON r.id = s.run_id"
    "  JOIN handsets h ON h.id = r.handset_id JOIN stations st ON st.id = r.station_id;";

class StoreBackend {
  public:
    virtual ~StoreBackend() = default;
    // One statement with its parameters, or (without parameters) a script of several. 0, or -1
    // with the database's message.
    virtual int exec(const std::string &sql, const std::vector<SqlValue> &params,
                     std::string *error) = 0;
    // One statement's rows.
    virtual int query(const std::string &sql, const std::vector<SqlValue> &params,
                      std::vector<SqlRow> *rows, std::string *error) = 0;
    // Starts a transaction for a batch of records.
    virtual int begin(std::string *error) = 0;
    // Starts a transaction that keeps other stations' writers out until it ends: the schema is
    // made or upgraded by one station at a time.
    virtual int begin_exclusive(std::string *error) = 0;
    // The script that makes each schema version from the one before: [0] makes version 1.
    virtual std::vector<std::string> migrations() const = 0;
    // Parameter n as a timestamp (UTC text "YYYY-MM-DDTHH:MM:SSZ" in), and a timestamp column
    // as such text (out).
    virtual std::string ts_param(int n) const = 0;
    virtual std::string ts_column(const std::string &column) const = 0;
};

// The backends: opened and ready, or null with a message.
std::unique_ptr<StoreBackend> store_backend_sqlite(const std::string &file, std::string *error);
std::unique_ptr<StoreBackend> store_backend_postgres(const std::string &url, std::string *error);
bool store_backend_postgres_built();
