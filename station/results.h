// Results of plan runs: a summary for the engineer at the terminal, a JSON record of every
// run for the factory's systems (station/results.schema.json describes it) and JUnit XML for CI
// (station/results.junit.xsd, the strict schema that CI servers' JUnit readers validate
// against). One file holds the runs of every handset of one call.
//
// The JSON of a step is also the step's line of the run's journal (journal.h), so the results
// files and the journal carry exactly the same record and either can be made from the other.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/plan_runner.h"

// The lines of one handset's run, a step a line, and a closing verdict line.
std::string results_summary(const RunRecord &run);
// One step's line of the summary ("  PASS   3 Wi-Fi scan    0.45 s  ok").
std::string results_step_line(const RunRecord &run, size_t step);
// The closing line of one run ("PASS: 32 of 32 steps passed in 12.3 s").
std::string results_verdict_line(const RunRecord &run);
// One handset of a run on several: verdict, identity, steps passed, time, the failed steps.
std::string results_handset_line(const RunRecord &run);

// A step, and back (false with the reason when the object is not one).
nlohmann::ordered_json results_step_json(const StepRecord &step, size_t index);
bool results_step_from_json(const nlohmann::ordered_json &j, StepRecord *step, size_t *index,
                            std::string *error);
// What is known of a run at its start (the station, the handset, the plan), and at its end
// (verdict, counts, duration, error); the record of a run is both with its steps.
nlohmann::ordered_json results_run_start_json(const RunRecord &run);
nlohmann::ordered_json results_run_end_json(const RunRecord &run);
void results_run_start_from_json(const nlohmann::ordered_json &j, RunRecord *run);
void results_run_end_from_json(const nlohmann::ordered_json &j, RunRecord *run);
nlohmann::ordered_json results_run_json(const RunRecord &run);
// The whole document of --json.
nlohmann::ordered_json results_json(const std::vector<RunRecord> &runs);
std::string results_junit(const std::vector<RunRecord> &runs);
// A row per measurement of every step (a step without one has a row of its own), for a
// spreadsheet: run, handset, step, verdict, reason, then the measurement's name, value, unit,
// limits and outcome.
std::string results_csv(const std::vector<RunRecord> &runs);
// A field of a CSV row: quoted when it holds a comma, a quote or a line end.
std::string results_csv_field(const std::string &text);

// Writes a whole file at once (a temporary beside it, then renamed), so a reader never sees
// half of it. 0, or -1 with a message.
int results_write_file(const std::string &file, const std::string &text, std::string *error);
// Whether a results file can be written there (its folder exists and takes new files, and it
// is not a folder itself), before any frame is sent. 0, or -1 with a message.
int results_check_writable(const std::string &file, std::string *error);
// The JSON document as the files hold it.
std::string results_json_text(const nlohmann::ordered_json &j);

// Text made fit for XML 1.0 content or attributes: the five markup characters escaped, line
// ends kept in attributes, bytes that are not UTF-8 and characters XML cannot carry replaced
// by U+FFFD.
std::string results_xml_escape(const std::string &text, bool attribute);
