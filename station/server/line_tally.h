// The figures of a station server's session: how often each step of the plan passed, failed,
// ended in an error or did not run, counted as the steps end, and the first-pass yield of the
// handsets tested so far, counted as the line's yield report counts it (yield_report.h): a
// handset is one identity, or one root for a handset without identity.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/results_store.h"

class LineTally {
  public:
    explicit LineTally(const Plan *plan);
    void step(const RunRecord &run, size_t step);
    void run(const RunRecord &run);
    // {"steps": [{"name", "passed", "failed", "errors", "skipped"}], "runs", "passed_runs",
    //  "handsets", "first_pass", "first_pass_yield" (null before the first run)}
    nlohmann::json stats() const;

  private:
    struct Counts {
        long passed = 0, failed = 0, errors = 0, skipped = 0;
    };
    const Plan *plan_;
    mutable std::mutex lock_;
    std::vector<Counts> steps_;
    std::vector<StoredRun> runs_;
    long runs_count_ = 0, passed_runs_ = 0, handsets_ = 0, first_pass_ = 0;  // as of the last run
};
