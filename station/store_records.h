// The records a run leaves in the results store: the run's start (station, handset, plan), each
// step with its measurements, and the run's end (verdict, counts). Each has a key of its own
// ("run/UUID", "step/UUID/3", "end/UUID") that the store keeps unique, so a record sent twice
// (its acknowledgement lost with the link) is stored once.
#pragma once

#include <string>

#include "station/plan_runner.h"

struct StoreRecord {
    std::string kind;  // "run", "step" or "end"
    std::string key;
    std::string body;  // JSON: the run's start or end, or the step (results.h)
};

StoreRecord store_record_run(const RunRecord &run);
StoreRecord store_record_step(const RunRecord &run, size_t step);
StoreRecord store_record_end(const RunRecord &run);

// A new run's UUID (random, version 4).
std::string store_new_uuid();
