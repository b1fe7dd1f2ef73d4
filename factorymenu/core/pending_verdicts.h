// Verdicts that the database does not hold yet: the ones whose write failed (a full or
// read-only partition, a file locked by another connection, a damaged file).
//
// A pending verdict is written again at every later store and at the next start-up, until it
// is on disk; the item table keeps showing it meanwhile, marked as not saved. So that a restart
// does not lose it, the pending verdicts are also kept in a small journal on the data
// partition, which lies apart from the database's. Main thread only, like the item table.
#pragma once

#include "factorymenu/ui/verdict.h"

// The journal: one "KEY VALUE" line per pending verdict; absent when nothing is pending.
#define PENDING_VERDICTS_PATH "/data/misc/engtest.pending"

// Item `index`'s verdict `value` is to be written; it replaces a pending one of the item.
void pending_verdict_put(int index, TestResult value);
// Whether item `index` has a verdict that is not on disk yet, and which (*value, when given).
bool pending_verdict_held(int index, TestResult *value = nullptr);
// How many items have a verdict that is not on disk yet.
int pending_verdict_count();
// Tries to write item `index`'s pending verdict. 0 when it is on disk (or was not pending),
// -1 when it stays pending.
int pending_verdict_write(int index);
// Tries to write every pending verdict, item `first` before the others (-1: none first). A
// file locked by another connection ends the round: each further try would wait out the
// busy time again. Returns how many stay pending.
int pending_verdicts_flush(int first);
// Start-up: takes the verdicts that an earlier run left pending from the journal (a verdict
// already pending in this run is newer and stays).
void pending_verdicts_load();
// Forgets every pending verdict and what the journal was known to hold (the journal file
// stays): for tests, which start each case afresh in one process.
void pending_verdicts_reset();
