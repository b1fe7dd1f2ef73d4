// The yield of a line from its results store: per plan, how many handsets passed at their first
// run (first-pass yield) and at their last (final yield), the steps that fail most (a Pareto
// of failures with their counts), the handsets tested again and how each run went, and the
// figures of each station. As a table for people, JSON and CSV for machines.
//
// A handset is one identity (handset_identity.h); a run whose end never arrived (its station
// stopped half-way) counts as not passed. Handsets without identity are filed under their root
// path and counted apart, as their retests cannot be told.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/results_store.h"

struct YieldRetest {
    std::string handset;                // its key
    std::string label;                  // for people
    std::vector<std::string> verdicts;  // of its runs, oldest first
};

struct YieldStation {
    std::string name;
    long runs = 0, passed = 0;
    double seconds = 0;  // all its runs together
};

struct YieldPlan {
    std::string plan;
    long runs = 0, passed_runs = 0, unfinished_runs = 0;
    long handsets = 0, first_pass = 0, final_pass = 0, without_identity = 0;
    long failed_runs = 0;
    std::vector<std::pair<std::string, long>> pareto;  // step, runs it failed in; most first
    std::vector<YieldRetest> retests;
    std::vector<YieldStation> stations;
};

struct YieldReport {
    std::string since;  // UTC
    std::string plan;   // the plan asked for ("" for every plan)
    std::string store;  // the store, masked
    std::vector<YieldPlan> plans;
};

// The report of these runs (oldest first, as results_store_runs gives them).
void yield_compute(const std::vector<StoredRun> &runs, YieldReport *report);
std::string yield_table(const YieldReport &report);
nlohmann::ordered_json yield_json(const YieldReport &report);
// Rows of section,plan,item,metric,value: one table for every figure.
std::string yield_csv(const YieldReport &report);

// --since: "8h", "2d", "30m" before `now`, a date "2024-05-01" or a time "2024-05-01T08:00"
// (local time), or "2024-05-01T06:00:00Z" (UTC). The UTC text, or -1 with a message.
int yield_parse_since(const std::string &text, time_t now, std::string *utc, std::string *error);
