// The recorder of runs: see run_recorder.h.
#include "station/run_recorder.h"

namespace {

// Passes each record of a run to the journal first and then, through keep, to the outbox, skipping
// whichever is not set. The sender is poked only after outbox_add succeeds, so the record is
// already there. Failures are not returned: the first is held under the lock for recorder_error.
void keep(RunRecorder *rec, const StoreRecord &r) {
    if (!rec->outbox) return;
    std::string error;
    if (outbox_add(rec->outbox, r, &error) != 0) {
        std::lock_guard<std::mutex> hold(rec->lock);
        if (rec->error.empty()) rec->error = error;
        return;
    }
    if (rec->sender) rec->sender->poke();
}

}  // namespace

void recorder_run_start(RunRecorder *rec, int run, const RunRecord &record) {
    if (rec->journal) journal_run(rec->journal, run, record);
    keep(rec, store_record_run(record));
}

void recorder_step(RunRecorder *rec, int run, const RunRecord &record, size_t step) {
    if (rec->journal) journal_step(rec->journal, run, record, step);
    keep(rec, store_record_step(record, step));
}

void recorder_run_end(RunRecorder *rec, int run, const RunRecord &record) {
    if (rec->journal) journal_end(rec->journal, run, record);
    keep(rec, store_record_end(record));
}

std::string recorder_error(RunRecorder *rec) {
    // Copied under the lock, as a run's thread may be setting it.
    std::lock_guard<std::mutex> hold(rec->lock);
    return rec->error;
}
