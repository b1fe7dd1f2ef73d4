// Running a test plan on one handset: one link to its agent for the whole plan (the agent takes
// a second or two to start and a one-shot station call would wait for its reconnect each time),
// the steps in order with their polling, retries and failure rule, and a record of every frame
// with its answer, every decoded value, each step's verdict and duration.
//
// A lost link (the agent died, or an answer came too late) is an error of the step it happened
// in (the handset was not judged, nothing is known of it); the runner then waits for the agent
// to connect again and goes on, or, when no agent comes back, leaves the remaining steps not
// run, each an error too. Only the plan's own rules (a needed step that did not pass, a failure
// that stops the plan) skip a step.
//
// Nothing here is global: several runs, on several handsets at once, each have their own
// records and links, and a long-running process may run one plan after another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/handset_identity.h"
#include "station/measurement.h"
#include "station/plan.h"
#include "station/plan_values.h"
#include "station/station_link.h"

enum PlanVerdict {
    PLAN_PASSED,
    PLAN_FAILED,   // the handset answered, and not as the step expects
    PLAN_SKIPPED,  // not run by the plan's own rules (needs, a failure that stops the plan)
    PLAN_ERROR,    // not judged: the link failed, no agent came, the run was cut short
};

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

// What the operator said to a step's prompt.
enum PromptAnswer {
    PROMPT_YES,
    PROMPT_NO,
    PROMPT_NO_ANSWER,   // the time limit passed
    PROMPT_UNASKED,     // there is no one to ask (no terminal, no dashboard)
    PROMPT_INTERRUPTED  // the run was stopped while it waited
};

struct PromptRecord {
    std::string text;    // the question ("" when the step has none)
    bool asked = false;  // false: the command failed first, or there was no one to ask
    std::string answer;  // "yes", "no", or "" for none
    std::string by;      // who answered: "terminal", "dashboard", "station answer"
    int64_t waited_ms = 0;
};

struct StepRecord {
    std::string name, command;  // the plan's step
    std::vector<std::string> args;
    PlanVerdict verdict = PLAN_ERROR;
    std::string reason;  // why it failed or was not run ("" when it passed)
    std::string text;    // the last decoded answer
    bool answered = false;
    int32_t result = 0;
    std::vector<uint8_t> bytes;
    std::vector<PlanValue> values;          // of the last answer
    std::vector<Measurement> measurements;  // what the step checks, of the last answer
    int attempts = 0;                       // runs of the step (1 + retries used)
    int polls = 0;                          // frames of the polled step in its last attempt
    int64_t started_ms = 0, duration_ms = 0;
    std::vector<PlanFrame> frames;
    PromptRecord prompt;
};

struct RunRecord {
    std::string uuid;     // names the run in the results store
    std::string station;  // the station that ran it
    std::string root;     // where the handset was reached
    HandsetIdentity handset;
    std::string agent_version;
    std::string note;  // what the engineer should know of the handset (no identity...)
    std::string plan_name, plan_file, plan_sha256;
    std::string started;  // UTC, ISO 8601
    int64_t duration_ms = 0;
    PlanVerdict verdict = PLAN_FAILED;
    std::string error;      // what kept the run from its end ("" when every step ran)
    bool linked = false;    // an agent connected
    bool finished = false;  // its end was reached (a killed station leaves runs without one)
    int passed = 0, failed = 0, skipped = 0, errors = 0;
    std::vector<StepRecord> steps;
    std::chrono::steady_clock::time_point t0;  // the start, for the frames' times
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
    // Called for each frame as soon as it has its answer (a record file); may be null. Step 0
    // is the identification before the first step.
    void (*frame)(void *ctx, size_t step, const PlanFrame &frame) = nullptr;
    void *frame_ctx = nullptr;
    // Called when a step has its verdict, run or not (a journal, a results store); may be null.
    void (*step_done)(void *ctx, const RunRecord &record, size_t step) = nullptr;
    void *step_done_ctx = nullptr;
    // Set from elsewhere (Ctrl-C) to stop after the running exchange; may be null.
    const std::atomic<bool> *stop = nullptr;
    // Asks the operator the prompt of record->steps[step] (its command has passed) and waits up
    // to timeout_ms: the answer, with who gave it in *by, or PROMPT_UNASKED with the reason in
    // *why. Null: no one can be asked, and a step with a prompt cannot pass.
    PromptAnswer (*ask)(void *ctx, const Plan &plan, size_t step, const RunRecord &record,
                        int timeout_ms, std::string *by, std::string *why) = nullptr;
    void *ask_ctx = nullptr;
};

// Makes the record of a run of the plan: its start, its UUID (unless the caller chose one), and
// every step not run yet. The caller names the station and the handset (root, and any
// identity given to the station).
void plan_record_start(const Plan &plan, RunRecord *record);
// Waits for the agent at `conn` (already listening) and asks who it is: its version, and the
// handset's identity, which must agree with any identity the record already holds. 0, or -1
// with record->error (no agent, or a handset other than the one named).
int plan_connect(StationConn *conn, const PlanRunOptions &opt, RunRecord *record);
// The identification alone, of an agent already linked (a station that holds its links).
int plan_identify(StationConn *conn, const PlanRunOptions &opt, RunRecord *record);
// Runs the steps on the connected agent, or, when record->error says why the run cannot go on,
// records each step as not run. Counts the verdicts and finishes the record; returns 0 when
// every step passed, 1 otherwise.
int plan_run_steps(const Plan &plan, StationConn *conn, const PlanRunOptions &opt,
                   RunRecord *record);
// plan_record_start, plan_connect and plan_run_steps, for one handset.
int plan_run(const Plan &plan, StationConn *conn, const PlanRunOptions &opt, RunRecord *record);
// Runs one step with its polling and retries; `index` is its place in the plan (for the
// events). Returns 0, or -1 when the agent is gone (the link failed and no agent came back in
// opt.connect_ms; *gone says why).
int plan_run_step(const Plan &plan, size_t index, StationConn *conn, const PlanRunOptions &opt,
                  RunRecord *record, std::string *gone);

// Judges one answer by a step's criteria: true, or false with the reason.
bool plan_judge(const PlanStep &step, StationOutcome outcome, const std::string &text,
                const StationResponse &rsp, std::string *reason);

// Counts the steps' verdicts into the record's totals.
void plan_count_verdicts(RunRecord *record);

const char *plan_verdict_name(PlanVerdict v);  // "passed", "failed", "skipped", "error"
// The inverse; false for an unknown name.
bool plan_verdict_from_name(const std::string &name, PlanVerdict *v);
