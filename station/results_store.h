// The results store of a line: every run, step and measurement of every station, in an
// embedded SQLite file or on a PostgreSQL server (store_url.h), in tables of their own:
//   stations      one row per station name
//   handsets      one row per handset, by its identity key (handset_identity.h)
//   runs          one row per run of a plan on a handset: station, handset, plan, times,
//                 verdict and counts (the verdict stays empty until the run's end arrives)
//   steps         one row per step of a run: verdict, reason, attempts, times
//   measurements  one row per value a step checked: unit, limits, value, outcome
//   handset_measurements  a view: every measurement with its handset, station and run
//   schema_version  the version of these tables
// The station makes the tables in an empty database and upgrades older ones itself, one
// station at a time; a store newer than the station is refused, never written.
//
// Records arrive through the outbox (outbox.h) in their order, several in one transaction, and
// each is stored at most once by its unique key: a batch sent again after its acknowledgement
// was lost changes nothing. A store is used by one thread at a time; a process may hold
// several.
#pragma once

#include <string>
#include <vector>

#include "station/store_records.h"
#include "station/store_url.h"

#define RESULTS_STORE_SCHEMA_VERSION 2
#define RESULTS_STORE_READ_ONLY -1  // open to read: no tables made, none upgraded

struct ResultsStore;

// Whether this station was built to reach PostgreSQL stores (a cross build may not be).
bool results_store_has_postgres();

// Connects, and makes or upgrades the tables up to `version` (the latest unless a test wants
// an older one), or only checks them (RESULTS_STORE_READ_ONLY: a reader's account may have no
// right to write). 0, or -1 with a message that names the store by its masked URL.
int results_store_open(const StoreUrl &url, ResultsStore **store, std::string *error,
                       int version = RESULTS_STORE_SCHEMA_VERSION);
void results_store_close(ResultsStore *store);
int results_store_version(ResultsStore *store);

// Stores the records in one transaction: 0, or -1 with a message (nothing of them stored).
int results_store_put(ResultsStore *store, const std::vector<StoreRecord> &records,
                      std::string *error);

// A run as the yield report reads it.
struct StoredRun {
    std::string uuid, plan, station, handset_key, serial, imei, started;
    std::string verdict;  // "passed", "failed", or "" while its end has not arrived
    double duration_s = 0;
    std::vector<std::string> failed_steps;  // the steps that failed or ended in an error
};
// The runs that started at `since` (UTC "YYYY-MM-DDTHH:MM:SSZ") or later, of one plan (or of
// every plan when `plan` is empty), oldest first.
int results_store_runs(ResultsStore *store, const std::string &since, const std::string &plan,
                       std::vector<StoredRun> *runs, std::string *error);
// Rows of one of the store's tables ("runs", "steps", ...), for checks and tests.
int results_store_count(ResultsStore *store, const std::string &table, long *count,
                        std::string *error);
