// The journal of a plan run: the results written as the run goes, so that a station killed or
// powered off half-way leaves every step it finished. The final JSON and JUnit files are made
// from it (`station report JOURNAL` makes them again), steps that never ran marked as such.
//
// JSON Lines, each line written whole, flushed and synced to the disk before the run goes on:
//   {"type": "journal", "format": "station-journal", "version": 1, "station": ...,
//    "started": ..., "plan": {"name", "file", "sha256", "text"}}
//   {"type": "run", "run": 1, ...the run's start (results_run_start_json)}
//   {"type": "step", "run": 1, ...the step (results_step_json), "handset": its key}
//   {"type": "end", "run": 1, ...the run's end (results_run_end_json)}
//   {"type": "close"}
// The runs of several handsets share one journal, told apart by "run"; their lines interleave.
// The plan's own text is kept, so the journal is read without the plan file (which may have
// changed since).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"

struct Journal {
    FILE *f = nullptr;
    std::string file;
    std::mutex lock;  // the runs of several handsets write side by side
    bool failed = false;
    std::string why;  // the first write that failed
};

// Creates the journal with its header. A journal of a run that never closed is not replaced
// (its results would be lost): -1 with a message saying how to make them.
int journal_open(Journal *j, const std::string &file, const Plan &plan, const std::string &station,
                 std::string *error);
void journal_run(Journal *j, int run, const RunRecord &record);
void journal_step(Journal *j, int run, const RunRecord &record, size_t step);
void journal_end(Journal *j, int run, const RunRecord &record);
// Writes the closing line and closes the file: 0, or -1 when any line could not be written.
int journal_close(Journal *j, std::string *error);

// Reads a journal back: the plan as it was run, and every run with its steps; the steps of a run
// that never got their line are errors, not run, and a run without its end line is unfinished.
// *closed tells whether the station closed the journal. -1 with a message naming the line.
int journal_read(const std::string &file, Plan *plan, std::vector<RunRecord> *runs, bool *closed,
                 std::string *error);
