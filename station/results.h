// The results of plan runs: a summary for the engineer at the terminal, a JSON record of every
// run for the factory's systems (station/results.schema.json describes it) and JUnit XML for CI
// (station/results.junit.xsd). One file holds the runs of every handset of one call.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"

// The lines of one handset's run, a step a line, and a closing verdict line.
std::string results_summary(const Plan &plan, const RunRecord &run);
// One step's line of the summary ("  PASS   3 Wi-Fi scan    0.45 s  ok").
std::string results_step_line(const Plan &plan, const RunRecord &run, size_t step);
// The closing line of one run ("PASS: 32 of 32 steps passed in 12.3 s").
std::string results_verdict_line(const RunRecord &run);
// One handset of a run on several: verdict, root, steps passed, time, the failed steps.
std::string results_handset_line(const Plan &plan, const RunRecord &run);

// The record of one run, and the whole document of --json.
nlohmann::ordered_json results_run_json(const Plan &plan, const RunRecord &run);
nlohmann::ordered_json results_json(const Plan &plan, const std::vector<RunRecord> &runs);
std::string results_junit(const Plan &plan, const std::vector<RunRecord> &runs);

// Writes a whole file at once (a temporary beside it, then renamed), so a reader never sees
// half of it. 0, or -1 with a message.
int results_write_file(const std::string &file, const std::string &text, std::string *error);

// Text made fit for XML 1.0 content or attributes: the five markup characters escaped, line
// ends kept in attributes, bytes that are not UTF-8 and characters XML cannot carry replaced
// by U+FFFD.
std::string results_xml_escape(const std::string &text, bool attribute);
