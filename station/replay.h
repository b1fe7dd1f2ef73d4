// Records of every frame of a plan run, and their replay against an agent to reproduce what
// happened (a failure seen on the line, again on the bench).
//
// A record file is JSON Lines, written as the run goes (a crash or Ctrl-C still leaves every
// frame so far) and flushed after each line:
//   {"type": "record", "format": "station-record", "version": 1}
//   {"type": "run", "run": 1, "root": ..., "plan": {"name", "file", "sha256"}}
//   {"type": "frame", "run": 1, "step": 3, "name": "Wi-Fi scan", "attempt": 1, "poll": true,
//    "poll_interval_ms": 200, "at_ms": 1234, "took_ms": 2, "sent": "hex", "result": -1,
//    "received": "hex"}
//   {"type": "end", "run": 1, "verdict": "passed", "agent_version": ...}
// "poll" marks the repetitions of a polled step, "poll_interval_ms" (0 when the step is not
// polled) its pace. A frame without "result" got no answer (the link failed). Step 0 is the
// identity exchange before the first step. Runs on several handsets share one file, told apart by
// "run".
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
void record_run_start(RecordFile *rec, int run, const Plan &plan, const std::string &root);
// `step` 0 is the identity exchange, 1.. the plan's steps.
void record_frame(RecordFile *rec, int run, size_t step, const std::string &step_name,
                  const PlanFrame &frame);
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

struct RecordedRun {
    int run = 0;
    std::string root, plan_name, plan_sha256;
    std::vector<RecordedFrame> frames;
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
};

// Sends the run's frames in their order and with their recorded pauses to the agent that
// connects to `conn` (already listening) and compares every answer with the recorded one. The
// frames of a polled step are polled again, at the step's pace, until the answer the step
// ended with comes (or twice its recorded time and 5 s have passed): a handset is never ready
// at exactly the same poll twice. Returns 0 when every answer was the same,
// 1 when any differed, 3 when no agent connected.
int replay_run(const RecordedRun &run, StationConn *conn, const ReplayOptions &opt,
               ReplayReport *report);
