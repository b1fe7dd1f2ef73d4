// Where the records of runs go while they happen: the journal (journal.h) and the results
// store's outbox with its sender (outbox.h, store_sender.h), each optional. One recorder serves
// the runs of every handset of a call, from their threads, and holds no state of its own beyond
// its first failure, so a long-running process may keep one for run after run.
#pragma once

#include <mutex>
#include <string>

#include "station/journal.h"
#include "station/outbox.h"
#include "station/plan_runner.h"
#include "station/store_sender.h"

struct RunRecorder {
    Journal *journal = nullptr;
    Outbox *outbox = nullptr;
    StoreSender *sender = nullptr;  // told when records wait
    std::mutex lock;
    std::string error;  // the first record the outbox could not keep
};

// `run` numbers the runs of one journal from 1.
void recorder_run_start(RunRecorder *rec, int run, const RunRecord &record);
void recorder_step(RunRecorder *rec, int run, const RunRecord &record, size_t step);
void recorder_run_end(RunRecorder *rec, int run, const RunRecord &record);
// The first failure to keep a record ("" when every one was kept).
std::string recorder_error(RunRecorder *rec);
