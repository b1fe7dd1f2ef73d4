// Running a test plan on one handset: one link to its agent for the whole plan (the agent takes
// a second or two to start and a one-shot station call would wait for its reconnect each time),
// the steps in order with their polling, retries and failure rule, and a record of every frame
// with its answer, every decoded value, each step's verdict and duration.
//
// A lost link (the agent died, or an answer came too late) fails the step it happened in; the
// runner then waits for the agent to connect again and goes on, or, when no agent comes back,
// leaves the remaining steps not run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_values.h"
#include "station/station_link.h"

enum PlanVerdict { PLAN_PASSED, PLAN_FAILED, PLAN_SKIPPED };

// One frame and its answer.
struct PlanFrame {
    std::vector<uint8_t> sent;  // the whole frame, header included
    bool answered = false;      // false: the link failed before the answer
    int32_t result = 0;
    std::vector<uint8_t> received;
    int64_t at_ms = 0;         // when it was sent, from the start of the run
    int64_t took_ms = 0;       // until the answer (or the failure)
    int attempt = 1;           // of the step's retries
    bool poll = false;         // a repetition of a polled step
    int poll_interval_ms = 0;  // the step's polling interval (0: the step is not polled)
};

struct StepRecord {
    PlanVerdict verdict = PLAN_SKIPPED;
    std::string reason;  // why it failed or was not run ("" when it passed)
    std::string text;    // the last decoded answer
    bool answered = false;
    int32_t result = 0;
    std::vector<uint8_t> bytes;
    std::vector<PlanValue> values;  // of the last answer
    int attempts = 0;               // runs of the step (1 + retries used)
    int polls = 0;                  // frames of the polled step in its last attempt
    int64_t started_ms = 0, duration_ms = 0;
    std::vector<PlanFrame> frames;
};

struct RunRecord {
    // The handset: its root and what its agent calls itself.
    std::string root;
    std::string agent_version;
    std::string plan_name, plan_file, plan_sha256;
    std::string started;  // UTC, ISO 8601
    int64_t duration_ms = 0;
    PlanVerdict verdict = PLAN_FAILED;
    std::string error;  // what kept the run from its end ("" when every step ran)
    int passed = 0, failed = 0, skipped = 0;
    std::vector<StepRecord> steps;
};

// What the runner tells as it goes (all on the runner's thread).
enum PlanEvent {
    PLAN_EVENT_STEP_START,  // record->steps[step] is about to run
    PLAN_EVENT_WAITING,     // a polled step is not ready yet; waited_ms of limit_ms
    PLAN_EVENT_RETRY,       // a failed step runs again
    PLAN_EVENT_STEP_DONE,   // record->steps[step] has its verdict
};

struct PlanRunOptions {
    int connect_ms = 10000;  // for the agent to connect, at the start and after a lost link
    // Called on each event; may be null.
    void (*progress)(void *ctx, PlanEvent event, const Plan &plan, size_t step,
                     const RunRecord &record, int64_t waited_ms, int64_t limit_ms) = nullptr;
    void *progress_ctx = nullptr;
    // Called for each frame as soon as it has its answer (a record file); may be null.
    void (*frame)(void *ctx, size_t step, const PlanFrame &frame) = nullptr;
    void *frame_ctx = nullptr;
    // Set from elsewhere (Ctrl-C) to stop after the running exchange; may be null.
    const std::atomic<bool> *stop = nullptr;
};

// Runs the plan on the agent that connects to `conn` (already listening). Always fills
// *record; returns 0 when every step passed, 1 when any failed or was not run.
int plan_run(const Plan &plan, StationConn *conn, const PlanRunOptions &opt, RunRecord *record);

// Judges one answer by a step's criteria: true, or false with the reason.
bool plan_judge(const PlanStep &step, StationOutcome outcome, const std::string &text,
                const StationResponse &rsp, std::string *reason);

const char *plan_verdict_name(PlanVerdict v);  // "passed", "failed", "skipped"
