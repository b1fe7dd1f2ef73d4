// Test plans: a JSON file of ordered steps, each a command of the station's table (by its name
// and its words, exactly as on the command line), what counts as a pass, a polling rule for
// commands that answer -1 until they are ready, retries and what to do on a failure.
//
//   {"name": "full", "description": "...",
//    "defaults": {"timeout": 10, "retries": 0, "on_failure": "continue"},
//    "steps": [
//      {"name": "Wi-Fi scan", "command": "send", "args": ["0x10", "02"],
//       "poll": {"interval": 0.2, "timeout": 15}},
//      {"name": "Wi-Fi levels", "command": "send", "args": ["0x10", "05"],
//       "expect": {"values": {"count": {"min": 1}, "level": {"min": -80, "max": 0}}}}]}
//
// A step passes when every criterion of its "expect" holds: "ok" (the command's own verdict,
// true unless given), "result" (the agent's signed result), "bytes" (the response bytes in
// hexadecimal, "??" for any byte), "text" (a part of the decoded answer) and "values" (limits
// "min", "max" or "equals" on the numbers of plan_values.h, and the value's "unit" when the
// plan names it: "tone_hz": {"min": 1800, "max": 2200, "unit": "Hz"}; a unit that is not the
// value's is an error of the plan). A polled step is repeated every
// "interval" seconds until it passes or "timeout" seconds have gone by; "retries" runs a
// failed step again; "wait" pauses after the step (a tone to hear, a radio to listen to);
// "always": true runs a step even when an earlier failure stopped the plan (a radio to switch
// off, a tone to stop); "needs" names earlier steps that must have passed for the step to run
// (no scan of a Wi-Fi that did not switch on). A Wi-Fi scan or Bluetooth search without a
// "poll" is polled by its own time limit (its --wait).
// "prompt" asks the operator once the step's command has passed: a question to confirm or
// fail ("Is the speaker tone audible?"), or {"text": ..., "timeout": SEC} with its own time
// limit (60 s unless given). The answer is the step's measurement "confirmed" (1 yes, 0 no).
// Step names must differ: they name the steps' test cases in JUnit and their records.
// Loading builds every step's request, so a plan with a wrong word fails before it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/station_commands.h"

enum PlanOnFailure { PLAN_CONTINUE, PLAN_STOP };

struct PlanLimit {
    std::string value;  // a name of plan_values.h
    std::string unit;  // the value's unit ("" for a plain number); a plan that names one must agree
    bool has_min = false, has_max = false, has_equals = false;
    double min = 0, max = 0, equals = 0;
};

struct PlanExpect {
    // 1: the command's decoder must judge the answer a success, 0: a failure, -1: no check
    // (a step that gives "result" and no "ok": the result alone judges it).
    int ok = 1;
    bool has_result = false;
    int32_t result = 0;
    bool has_bytes = false;
    std::vector<int> bytes;  // 0..255, or -1 for any byte
    std::string text;        // "" for no check
    std::vector<PlanLimit> limits;
};

struct PlanStep {
    std::string name;
    std::string command;            // its name in the station's table
    std::vector<std::string> args;  // the words after it
    const StationCommand *cmd = nullptr;
    StationRequest request;  // built from the words at load time
    PlanExpect expect;
    int poll_interval_ms = 0;  // 0: not polled
    int poll_timeout_ms = 0;
    int retries = 0;
    PlanOnFailure on_failure = PLAN_CONTINUE;
    int reply_ms = 10000;       // how long one answer may take
    int wait_ms = 0;            // the pause after the step
    bool always = false;        // runs even after a failure stopped the plan (switching off)
    std::vector<size_t> needs;  // earlier steps (indexes) that must have passed for it to run
    std::string prompt;         // the operator's question ("" for none)
    int prompt_ms = 0;          // how long the operator has to answer it
};

#define PLAN_PROMPT_DEFAULT_MS 60000

struct Plan {
    std::string name;
    std::string description;
    std::string file;    // as given
    std::string sha256;  // of the file's bytes
    std::string text;    // the file's bytes, for the records that must name exactly this plan
    std::vector<PlanStep> steps;
};

// Reads and checks a plan file. -1 with a message that names the file, the step (its number
// from 1 and its name) and the field, e.g.
//   full.json: step 4 ("Wi-Fi scan"): poll.interval: must be a number of seconds above 0
int plan_load(const std::string &file, Plan *plan, std::string *error);
// The same for a plan's text; `file` only names it in messages and in plan->file.
int plan_parse(const std::string &text, const std::string &file, Plan *plan, std::string *error);

// "0 1 ?? ff" or "0001??ff" -> {0, 1, -1, 255}; false on anything else.
bool plan_parse_byte_pattern(const std::string &text, std::vector<int> *out);
// Whether the bytes are those of the pattern (same count, every fixed byte equal).
bool plan_bytes_match(const std::vector<int> &pattern, const std::vector<uint8_t> &bytes);
// The pattern back as text: "0001??ff".
std::string plan_pattern_text(const std::vector<int> &pattern);
