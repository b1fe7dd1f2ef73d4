// Records of every frame of a plan run, and their replay against an agent to reproduce what
// happened (a failure seen on the line, again on the bench).
//
// A record file is JSON Lines, written as the run goes (a crash or Ctrl-C still leaves every
// frame so far) and flushed after each line:
//   {"type": "record", "format": "station-record", "version": 1}
//   {"type": "run", "run": 1, "root": ..., "handset": {"serial", "imei"},
//    "plan": {"name", "file", "sha256", "text"}}
//   {"type": "frame", "run": 1, "step": 3, "name": "Wi-Fi scan", "attempt": 1, "poll": true,
//    "poll_interval_ms": 200, "at_ms": 1234, "took_ms": 2, "sent": "hex", "result": -1,
//    "received": "hex"}
//   {"type": "step", "run": 1, "step": 3, "name": "Wi-Fi scan", "verdict": "passed",
//    "measurements": [...]}
//   {"type": "end", "run": 1, "verdict": "passed", "agent_version": ...}
// "poll" marks the repetitions of a polled step, "poll_interval_ms" (0 when the step is not
// polled) its pace. A frame without "result" got no answer (the link failed). Step 0 is the
// identification before the first step. Runs on several handsets share one file, told apart by
// "run". A record keeps its plan's text, so a replay judges the answers by the very plan that
// was run.
//
// A replay runs the recorded steps again, in their order, each with the plan's polling and
// retries, and compares what the step checks: its verdict and the outcome of each measurement
// against the plan's limits (the limits are the tolerance: a level of -61 dBm now and -58 dBm
// then is the same as long as both are within them). Raw bytes differ from run to run on a
// healthy handset (a recording, a radio's levels, a search that is ready one poll earlier); a
// byte for byte replay of the recorded frames stays available for deterministic commands.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/station_link.h"

struct RecordFile {
    FILE *f = nullptr;
    std::mutex lock;  // the runs of several handsets write lines side by side
    bool failed = false;
};

int record_open(RecordFile *rec, const std::string &file, std::string *error);
void record_run_start(RecordFile *rec, int run, const Plan &plan, const RunRecord &record);
// `step` 0 is the identification, 1.. the plan's steps.
void record_frame(RecordFile *rec, int run, size_t step, const std::string &step_name,
                  const PlanFrame &frame);
// A step's verdict and measurements (`step` from 0, as in the run's record).
void record_step(RecordFile *rec, int run, const RunRecord &record, size_t step);
void record_run_end(RecordFile *rec, int run, const RunRecord &record);
// 0, or -1 when a line could not be written.
int record_close(RecordFile *rec, std::string *error);

struct RecordedFrame {
    size_t step = 0;
    std::string name;
    int attempt = 1;
    bool poll = false;
    int poll_interval_ms = 0;  // the step's polling interval (0: not a polled step)
    int64_t at_ms = 0;
    int64_t took_ms = 0;
    std::vector<uint8_t> sent;
    bool answered = false;
    int32_t result = 0;
    std::vector<uint8_t> received;
};

// A step as the record judged it.
struct RecordedStep {
    size_t step = 0;  // from 1
    std::string name;
    PlanVerdict verdict = PLAN_ERROR;
    std::vector<Measurement> measurements;
};

struct RecordedRun {
    int run = 0;
    std::string root, plan_name, plan_file, plan_sha256, plan_text;
    std::vector<RecordedFrame> frames;
    std::vector<RecordedStep> steps;  // in the order they ran
};

// Reads a record file. -1 with a message naming the line.
int replay_load(const std::string &file, std::vector<RecordedRun> *runs, std::string *error);

// One recorded exchange (or a polled series of them) as replayed.
struct ReplayOutcome {
    size_t first = 0, count = 1;  // the recorded frames it stands for
    bool same = false;
    bool answered = false;
    int32_t result = 0;
    std::vector<uint8_t> received;
    int sent = 0;  // frames sent for it (a poll repeats until the recorded answer)
    std::string error;
};

struct ReplayReport {
    std::vector<ReplayOutcome> outcomes;
    size_t same = 0, different = 0;
    std::string error;  // no agent, or it did not come back
};

struct ReplayOptions {
    int connect_ms = 10000;
    int reply_ms = 30000;
    const std::atomic<bool> *stop = nullptr;
    // Called after each outcome; may be null.
    void (*progress)(void *ctx, const RecordedRun &run, const ReplayOutcome &outcome) = nullptr;
    void *progress_ctx = nullptr;
    // Asks the prompts of the steps judged again (PlanRunOptions::ask); may be null.
    PromptAnswer (*ask)(void *ctx, const Plan &plan, size_t step, const RunRecord &record,
                        int timeout_ms, std::string *by, std::string *why) = nullptr;
    void *ask_ctx = nullptr;
};

// Byte for byte: sends the run's frames in their order and with their recorded pauses to the
// agent that connects to `conn` (already listening) and compares every answer with the
// recorded one. The
// frames of a polled step are polled again, at the step's pace, until the answer the step
// ended with comes (or twice its recorded time and 5 s have passed): a handset is never ready
// at exactly the same poll twice. Returns 0 when every answer was the same,
// 1 when any differed, 3 when no agent connected.
int replay_run(const RecordedRun &run, StationConn *conn, const ReplayOptions &opt,
               ReplayReport *report);

// A step as replayed: its verdict and measurements then and now.
struct StepReplay {
    size_t step = 0;  // from 1
    std::string name;
    PlanVerdict recorded = PLAN_ERROR, now = PLAN_ERROR;
    std::vector<Measurement> recorded_measurements, now_measurements;
    std::string reason;  // why it did not pass now
    bool same = false;
};

struct JudgedReplay {
    std::vector<StepReplay> steps;
    size_t same = 0, different = 0;
    std::string error;  // no agent, or it did not come back
};

// Whether a step replayed to what it was: the same verdict, and every measurement the same
// outcome against its limits.
bool replay_step_same(const RecordedStep &then, const StepRecord &now);
// Runs the recorded steps of `run` again on the agent that connects to `conn` (already
// listening), by the plan that was recorded (`plan`, parsed from the record or given), and
// compares each with its record. Returns 0 when every step was the same, 1 when any differed,
// 3 when no agent connected or it did not come back.
int replay_judged(const RecordedRun &run, const Plan &plan, StationConn *conn,
                  const ReplayOptions &opt, void (*progress)(void *ctx, const StepReplay &step),
                  void *progress_ctx, JudgedReplay *report);
