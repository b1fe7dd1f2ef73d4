// The session's figures: see line_tally.h.
#include "station/server/line_tally.h"

#include "station/handset_identity.h"
#include "station/yield_report.h"

using nlohmann::json;

// Counts step verdicts as steps end and works out the yield figures as runs end, for the dashboard
// to read as JSON. One lock guards the counts, the stored runs and the figures, so the methods may
// be called from different threads. The plan is kept by pointer and must outlive the tally; with a
// null plan there are no step counts, but runs are still counted.
LineTally::LineTally(const Plan *plan) : plan_(plan) {
    if (plan_) steps_.resize(plan_->steps.size());
}

void LineTally::step(const RunRecord &run, size_t step) {
    std::lock_guard<std::mutex> hold(lock_);
    // Also covers a tally without a plan, whose list is empty. The run itself must have an entry
    // at this index.
    if (step >= steps_.size()) return;
    Counts &c = steps_[step];
    switch (run.steps[step].verdict) {
        case PLAN_PASSED:
            c.passed++;
            break;
        case PLAN_FAILED:
            c.failed++;
            break;
        case PLAN_SKIPPED:
            c.skipped++;
            break;
        case PLAN_ERROR:
            c.errors++;
            break;
    }
}

void LineTally::run(const RunRecord &run) {
    // Filled before the lock is taken, as it uses nothing shared.
    StoredRun r;
    r.uuid = run.uuid;
    r.plan = run.plan_name;
    r.station = run.station;
    r.handset_key = identity_key(run.handset, run.root);
    r.serial = run.handset.serial;
    r.imei = run.handset.imei;
    r.started = run.started;
    // Any verdict but a pass counts as failed here, an error included.
    r.verdict = run.verdict == PLAN_PASSED ? "passed" : "failed";
    r.duration_s = run.duration_ms / 1000.0;
    for (const auto &s : run.steps)
        if (s.verdict == PLAN_FAILED || s.verdict == PLAN_ERROR) r.failed_steps.push_back(s.name);
    std::lock_guard<std::mutex> hold(lock_);
    runs_.push_back(r);
    // Counted once a run, not at every step's figures.
    YieldReport report;
    // Computed anew over all the session's runs, since a handset's earlier runs decide whether it
    // passed at first. The results are stored, so stats() only reads them.
    yield_compute(runs_, &report);
    // With no plan reported, the earlier figures stay.
    if (report.plans.empty()) return;
    const YieldPlan &y = report.plans[0];
    runs_count_ = y.runs;
    passed_runs_ = y.passed_runs;
    handsets_ = y.handsets;
    first_pass_ = y.first_pass;
}

json LineTally::stats() const {
    std::lock_guard<std::mutex> hold(lock_);
    json steps = json::array();
    for (size_t i = 0; i < steps_.size(); i++) {
        const Counts &c = steps_[i];
        // plan_ is not null here: steps_ has entries only when the constructor was given a plan.
        steps.push_back({{"name", plan_->steps[i].name},
                         {"passed", c.passed},
                         {"failed", c.failed},
                         {"errors", c.errors},
                         {"skipped", c.skipped}});
    }
    // 9 first passes of 10 handsets give 0.9; the cast keeps the division from yielding 0. Without
    // handsets the yield is null, which also avoids dividing by zero.
    return {{"steps", steps},
            {"runs", runs_count_},
            {"passed_runs", passed_runs_},
            {"handsets", handsets_},
            {"first_pass", first_pass_},
            {"first_pass_yield", handsets_ ? json((double)first_pass_ / handsets_) : json()}};
}
