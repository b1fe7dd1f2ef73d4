// The plan runner: see plan_runner.h. Frames are seen through the link's tap, so a command
// that runs several frames itself (a recording) is recorded frame by frame like any other.
#include "station/plan_runner.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "station/radio_commands.h"
#include "station/store_records.h"
#include "station/utc_time.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts on the steady clock, so setting the system time cannot bend a duration; the cast drops
// fractions, so 1.9 ms counts as 1.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// With a null flag the run cannot be stopped from outside. The flag is just read here, so once set
// it holds for the later steps too.
bool stopping(const PlanRunOptions &opt) {
    return opt.stop && opt.stop->load();
}

// Sleeps in short slices so that Ctrl-C is seen at once.
void pause_ms(int64_t ms, const PlanRunOptions &opt) {
    // A fixed end keeps oversleeping in one slice from lengthening the whole pause. Zero or a
    // negative time returns at once, and so does a run already told to stop.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping(opt) && Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // A pause of 120 ms sleeps about 50, 50 and 20 ms, so a stop is noticed within roughly 50
        // ms.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
}

// Collects the frames of the running step (or of the identification) from the link's tap.
struct Collector {
    Clock::time_point start;
    const PlanRunOptions *opt = nullptr;
    size_t step = 0;  // 0: the identification before the steps, then 1..n
    // Null during the identification, whose frames then reach the frame callback but no step's
    // record.
    std::vector<PlanFrame> *frames = nullptr;
    int attempt = 1;
    bool poll = false;
    int poll_interval_ms = 0;
    // True from the sending of a frame until finish() records it; this keeps a frame from being
    // recorded twice or lost.
    bool pending = false;
    PlanFrame frame;
    Clock::time_point sent_at;

    // Closes the frame whether or not it was answered: tap_received marks it answered before
    // calling, while flush() leaves that mark false.
    void finish() {
        frame.took_ms = ms_since(sent_at);
        if (frames) frames->push_back(frame);
        if (opt->frame) opt->frame(opt->frame_ctx, step, frame);
        pending = false;
    }
    // A frame whose answer never came.
    void flush() {
        if (pending) finish();
    }
};

void tap_sent(void *ctx, const std::vector<uint8_t> &bytes) {
    Collector *c = static_cast<Collector *>(ctx);
    // An earlier frame still without an answer must be recorded before the next lines overwrite
    // it.
    c->flush();
    c->frame = PlanFrame();
    c->frame.sent = bytes;
    // Two times are kept: at_ms places the frame in the run, and sent_at below is the base for
    // took_ms.
    c->frame.at_ms = ms_since(c->start);
    c->frame.attempt = c->attempt;
    c->frame.poll = c->poll;
    c->frame.poll_interval_ms = c->poll_interval_ms;
    c->sent_at = Clock::now();
    c->pending = true;
}

void tap_received(void *ctx, const StationResponse &rsp) {
    Collector *c = static_cast<Collector *>(ctx);
    // An answer with no open frame is dropped, for instance one reported after flush() has already
    // closed its frame as unanswered.
    if (!c->pending) return;
    c->frame.answered = true;
    c->frame.result = rsp.length;
    c->frame.received = rsp.bytes;
    c->finish();
}

// Sees the link's frames while it lives, and gives the link its earlier tap back.
struct TapScope {
    StationConn *conn;
    StationTap *old;
    Collector c;
    // Holds the address of `c` in this same object, which is why the scope cannot be copied: a
    // copy's tap would still fill the first object's collector.
    StationTap tap;

    TapScope(StationConn *link, const PlanRunOptions &opt, const RunRecord &record, size_t step)
        : conn(link), old(link->tap), tap{tap_sent, tap_received, &c} {
        // The frames' times count from t0, so plan_record_start must have run before any scope is
        // made.
        c.start = record.t0;
        c.opt = &opt;
        c.step = step;
        conn->tap = &tap;
    }
    ~TapScope() {
        // Flushing comes first so that a last unanswered frame is still recorded. The frames
        // vector must therefore outlive the scope.
        c.flush();
        conn->tap = old;
    }
    TapScope(const TapScope &) = delete;
    TapScope &operator=(const TapScope &) = delete;
};

// The first line of a decoded answer (a capture or a recording goes on in hexadecimal).
std::string first_line(const std::string &text) {
    // Without a line break find() gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

void notify(const PlanRunOptions &opt, PlanEvent event, const Plan &plan, size_t step,
            const RunRecord &record, int64_t waited_ms = 0, int64_t limit_ms = 0) {
    if (opt.progress)
        opt.progress(opt.progress_ctx, event, plan, step, record, waited_ms, limit_ms);
}

// A step has its verdict: told to the screen and to the records.
void step_done(const PlanRunOptions &opt, const Plan &plan, size_t step, const RunRecord &record) {
    notify(opt, PLAN_EVENT_STEP_DONE, plan, step, record);
    if (opt.step_done) opt.step_done(opt.step_done_ctx, record, step);
}

// One exchange of a step (or of the identification): 0, or -1 with the link's message. A
// search's own asking again is left to the step's polling.
int exchange(StationConn *conn, const StationRequest &req, int reply_ms, StationResponse *rsp,
             std::string *error) {
    // A request with its own run function does its whole exchange itself; the others send one
    // sub-command with its payload.
    if (req.run) return req.run(conn, req, reply_ms, rsp, error);
    return station_transact(conn, req.sub_cmd, req.payload, reply_ms, rsp, error);
}

// One question of the identification: 0 answered, 1 the link failed and the agent came back,
// -1 it did not come back (record->error says so).
int identification_exchange(StationConn *conn, const StationRequest &req, const PlanRunOptions &opt,
                            StationResponse *rsp, RunRecord *record) {
    std::string error;
    // A failed question is not asked again, even when the agent returns; the caller goes on
    // without that answer.
    if (exchange(conn, req, 5000, rsp, &error) == 0) return 0;
    std::string again;
    if (station_relink(conn, opt.connect_ms, &again) == 0) return 1;
    record->error = "the link failed while the handset was identified (" + error +
                    ") and the agent did not come back (" + again + ")";
    return -1;
}

// The agent's version text, and the handset's identity, which must agree with any identity the
// station was given.
int identify(StationConn *conn, const PlanRunOptions &opt, RunRecord *record) {
    // The version is a courtesy: a missing command, an answer that does not decode or a link that
    // came back leaves agent_version as it was. Just an agent that stays away ends the
    // identification here.
    const StationCommand *version = station_find_command("version");
    StationRequest req;
    std::string error, text;
    StationResponse rsp;
    if (version && version->build({}, &req, &error) == 0) {
        int rc = identification_exchange(conn, req, opt, &rsp, record);
        if (rc < 0) return -1;
        if (rc == 0 && version->decode(req, rsp, &text) == STATION_OK) record->agent_version = text;
    }
    int rc = identification_exchange(conn, identity_request(), opt, &rsp, record);
    if (rc < 0) return -1;
    HandsetIdentity answered;
    std::string why;
    // Zero means a decoded identity and a negative value an answer without a usable one, whose
    // reason becomes the note. The 1 stands for a question lost with the link, and takes neither
    // branch below.
    int known = rc == 0 ? identity_decode(rsp, &answered, &why) : 1;
    HandsetIdentity &id = record->handset;
    if (known == 0) {
        std::string diff;
        // Compared before the record's identity is replaced, so after a refusal the record still
        // holds the identity the station was told.
        if (identity_known(id) && !identity_agrees(id, answered, &diff)) {
            record->error = "refused: not the handset that the station was told (" + diff + ")";
            return -1;
        }
        // The agent's answer names the handset; a part it lacks may come from the line.
        if (answered.serial.empty()) answered.serial = id.serial;
        if (answered.imei.empty()) answered.imei = id.imei;
        // Replaces the whole identity, so the gaps must be filled before this. If the station was
        // told a serial and the agent names just an IMEI, the record ends with both.
        id = answered;
    } else if (known < 0) {
        record->note = why;
    }
    // A handset without an identity is noted but not refused: the function still returns 0 and the
    // steps run.
    if (!identity_known(id))
        record->note = (record->note.empty() ? "" : record->note + "; ") +
                       "no identity: the agent does not name the handset and no --dut was "
                       "given, so its records name its root " +
                       record->root;
    return 0;
}

// The values recorded with a step: the answer's own, and the raw forms its limits read.
std::vector<PlanValue> recorded_values(const PlanStep &step, const StationResponse &rsp) {
    std::vector<PlanValue> values = plan_values(step.request, rsp);
    for (const auto &limit : step.expect.limits) {
        bool have = false;
        // Looks through the values added so far as well, so two limits on the same value add it
        // once.
        for (const auto &v : values) have = have || v.name == limit.value;
        double v;
        if (!have && plan_value_of(step.request, rsp, limit.value, &v))
            values.push_back({limit.value, v});
    }
    return values;
}

// A search that failed in a run where no step switched its radio on: say so, as the agent
// answers a search of a radio that is off just as one that found nothing.
void name_radio_not_on(const Plan &plan, size_t i, RunRecord *record) {
    const StationRequest &req = plan.steps[i].request;
    StepRecord &r = record->steps[i];
    // A step in error was not judged, so nothing is said of its radio.
    if (r.verdict != PLAN_FAILED || radio_role(req) != RADIO_ROLE_SEARCH) return;
    bool on = false;
    for (size_t k = 0; k < i; k++) {
        const StationRequest &earlier = plan.steps[k].request;
        // Switching counts just when it passed and used the search's own sub-command. The last
        // such step decides: on at step 1 and off at step 2 leave the radio off for a search at
        // step 3.
        if (earlier.sub_cmd != req.sub_cmd || record->steps[k].verdict != PLAN_PASSED) continue;
        if (radio_role(earlier) == RADIO_ROLE_ON) on = true;
        if (radio_role(earlier) == RADIO_ROLE_OFF) on = false;
    }
    if (!on)
        r.reason = radio_not_on_text(req) + ": no step switched it on before this one; " + r.reason;
}

// The operator's answer as the step's measurement: 1 confirmed, 0 failed, none unanswered.
Measurement confirmed_measurement(const PromptRecord &p) {
    Measurement m;
    m.name = "confirmed";
    m.has_expected = true;
    m.expected = 1;
    // The value is 0 both for "no" and for no answer; this flag tells them apart, and makes the
    // latter a missing measurement instead of a failed one.
    m.measured = p.answer == "yes" || p.answer == "no";
    m.value = p.answer == "yes" ? 1 : 0;
    m.outcome = !m.measured    ? MEASUREMENT_MISSING
                : m.value == 1 ? MEASUREMENT_PASSED
                               : MEASUREMENT_FAILED;
    return m;
}

// Asks a passed step's prompt: true when the operator confirmed it, false with the verdict
// and reason of any other answer.
bool ask_operator(const Plan &plan, size_t i, const PlanRunOptions &opt, RunRecord *record,
                  PlanVerdict *verdict) {
    const PlanStep &step = plan.steps[i];
    StepRecord &r = record->steps[i];
    const std::string question = "\"" + step.prompt + "\"";
    std::string why;
    // Stays so when there is no callback to ask, which turns a passed command into an error of the
    // step.
    PromptAnswer a = PROMPT_UNASKED;
    Clock::time_point asked = Clock::now();
    if (opt.ask) {
        a = opt.ask(opt.ask_ctx, plan, i, *record, step.prompt_ms, &r.prompt.by, &why);
    } else {
        why = "no one can be asked here";
    }
    // Must follow the call, as the answer itself tells whether anyone was asked; an unasked prompt
    // records no waiting time.
    r.prompt.asked = a != PROMPT_UNASKED;
    r.prompt.waited_ms = r.prompt.asked ? ms_since(asked) : 0;
    r.prompt.answer = a == PROMPT_YES ? "yes" : a == PROMPT_NO ? "no" : "";
    *verdict = a == PROMPT_YES ? PLAN_PASSED : a == PROMPT_NO ? PLAN_FAILED : PLAN_ERROR;
    switch (a) {
        case PROMPT_YES:
            return true;
        case PROMPT_NO:
            r.reason = "the operator answered no to " + question;
            break;
        case PROMPT_NO_ANSWER:
            r.reason = "no answer from the operator within " +
                       measurement_number_text(step.prompt_ms / 1000.0) + " s to " + question;
            break;
        case PROMPT_INTERRUPTED:
            r.reason = "interrupted while the operator was asked " + question;
            break;
        case PROMPT_UNASKED:
            r.reason = "the step asks the operator " + question + ", but " + why;
            break;
    }
    return false;
}

const char *outcome_words(PlanVerdict v) {
    switch (v) {
        case PLAN_FAILED:
            return "failed";
        case PLAN_ERROR:
            return "ended in an error";
        // Callers pass the verdict of a step that did not pass, so this default stands for a
        // skipped one.
        default:
            return "did not run";
    }
}

}  // namespace

void plan_count_verdicts(RunRecord *record) {
    // Starting from zero lets the same record be counted again with the same totals.
    record->passed = record->failed = record->skipped = record->errors = 0;
    for (const auto &r : record->steps) {
        if (r.verdict == PLAN_PASSED) record->passed++;
        if (r.verdict == PLAN_FAILED) record->failed++;
        if (r.verdict == PLAN_SKIPPED) record->skipped++;
        if (r.verdict == PLAN_ERROR) record->errors++;
    }
}

const char *plan_verdict_name(PlanVerdict v) {
    switch (v) {
        case PLAN_PASSED:
            return "passed";
        case PLAN_FAILED:
            return "failed";
        case PLAN_SKIPPED:
            return "skipped";
        default:
            return "error";
    }
}

// Tries each verdict's own name, so the two directions cannot disagree; a new verdict must be
// added to this list. An unknown name leaves *v untouched.
bool plan_verdict_from_name(const std::string &name, PlanVerdict *v) {
    for (PlanVerdict each : {PLAN_PASSED, PLAN_FAILED, PLAN_SKIPPED, PLAN_ERROR})
        if (name == plan_verdict_name(each)) {
            *v = each;
            return true;
        }
    return false;
}

// The checks run in a fixed order and the first that fails gives the reason. On success *reason is
// not written, so the caller must clear any older text.
bool plan_judge(const PlanStep &step, StationOutcome outcome, const std::string &text,
                const StationResponse &rsp, std::string *reason) {
    const PlanExpect &e = step.expect;
    // An `ok` of 1 demands success and 0 demands failure; with any other value the outcome is not
    // judged.
    if (e.ok == 1 && outcome != STATION_OK) {
        *reason = first_line(text);
        return false;
    }
    if (e.ok == 0 && outcome == STATION_OK) {
        *reason = "expected a failure, the answer was: " + first_line(text);
        return false;
    }
    if (e.has_result && rsp.length != e.result) {
        *reason =
            "agent result " + std::to_string(rsp.length) + ", expected " + std::to_string(e.result);
        return false;
    }
    if (e.has_bytes && !plan_bytes_match(e.bytes, rsp.bytes)) {
        *reason = "response bytes \"" + station_hex(rsp.bytes) + "\", expected \"" +
                  plan_pattern_text(e.bytes) + "\"";
        return false;
    }
    // The search covers the whole text, though the reason quotes just its first line.
    if (!e.text.empty() && text.find(e.text) == std::string::npos) {
        *reason = "the answer \"" + first_line(text) + "\" lacks \"" + e.text + "\"";
        return false;
    }
    std::vector<Measurement> ms = measurements_of(step, &rsp);
    if (const Measurement *m = measurement_first_failure(ms)) {
        *reason = measurement_failure_text(*m);
        // A value that could not be measured says little by itself, so the answer is added to
        // explain it.
        if (!m->measured) *reason += " (" + first_line(text) + ")";
        return false;
    }
    return true;
}

void plan_record_start(const Plan &plan, RunRecord *record) {
    // The steady t0 serves for durations, while `started` below is the wall-clock time for
    // readers.
    record->t0 = Clock::now();
    if (record->uuid.empty()) record->uuid = store_new_uuid();
    record->plan_name = plan.name;
    record->plan_file = plan.file;
    record->plan_sha256 = plan.sha256;
    record->started = utc_iso_now();
    record->steps.assign(plan.steps.size(), StepRecord());
    for (size_t i = 0; i < plan.steps.size(); i++) {
        StepRecord &r = record->steps[i];
        r.name = plan.steps[i].name;
        r.command = plan.steps[i].command;
        r.args = plan.steps[i].args;
        // Together with the default verdict, PLAN_ERROR, this makes a step that is not reached
        // read as an error, not as passed.
        r.reason = "not run";
    }
}

int plan_connect(StationConn *conn, const PlanRunOptions &opt, RunRecord *record) {
    std::string error;
    if (station_accept(conn, opt.connect_ms, &error) != 0) {
        record->error = error;
        return -1;
    }
    return plan_identify(conn, opt, record);
}

int plan_identify(StationConn *conn, const PlanRunOptions &opt, RunRecord *record) {
    TapScope tap(conn, opt, *record, 0);
    // Set before the questions, so a handset refused by its identity still counts as linked.
    record->linked = true;
    return identify(conn, opt, record);
}

int plan_run_step(const Plan &plan, size_t i, StationConn *conn, const PlanRunOptions &opt,
                  RunRecord *record, std::string *gone) {
    const PlanStep &step = plan.steps[i];
    StepRecord &r = record->steps[i];
    notify(opt, PLAN_EVENT_STEP_START, plan, i, *record);
    Clock::time_point step_start = Clock::now();
    r.started_ms = ms_since(record->t0);
    r.frames.clear();
    // Frames are numbered from step 1, since 0 is the identification.
    TapScope tap(conn, opt, *record, i + 1);
    tap.c.frames = &r.frames;
    tap.c.poll_interval_ms = step.poll_interval_ms;
    bool passed = false, linked = true, link_failed = false;
    std::string error;
    // With 2 retries the step runs at most 3 times. Each attempt has its own poll count and its
    // own polling time.
    for (int attempt = 1; attempt <= 1 + step.retries && linked; attempt++) {
        r.attempts = attempt;
        r.polls = 0;
        link_failed = false;
        Clock::time_point attempt_start = Clock::now();
        for (;;) {
            tap.c.attempt = attempt;
            tap.c.poll = r.polls > 0;
            StationResponse rsp;
            int rc = exchange(conn, step.request, step.reply_ms, &rsp, &error);
            // Closes an unanswered frame now, so that its time does not include the wait for the
            // agent to come back.
            tap.c.flush();
            r.polls++;
            if (rc != 0) {
                r.answered = false;
                // The reason is taken before station_relink, which reuses `error` for its own
                // message.
                r.reason = "link: " + error;
                r.measurements = measurements_of(step, nullptr);
                link_failed = true;
                // Tried even after the last attempt, so that the next step finds a link. When it
                // succeeds, this attempt is still over and a retry, if one is left, follows.
                if (station_relink(conn, opt.connect_ms, &error) != 0) {
                    linked = false;
                    *gone = error;
                }
                break;
            }
            r.answered = true;
            r.result = rsp.length;
            r.bytes = rsp.bytes;
            StationOutcome outcome = step.cmd->decode(step.request, rsp, &r.text);
            r.values = recorded_values(step, rsp);
            r.measurements = measurements_of(step, &rsp);
            passed = plan_judge(step, outcome, r.text, rsp, &r.reason);
            if (passed || step.poll_interval_ms == 0 || stopping(opt)) break;
            int64_t waited = ms_since(attempt_start);
            // Gives up when the next poll would start past the limit. With an interval of 500 ms
            // and a limit of 2000, 1400 ms waited allows another poll, but 1600 does not, as 2100
            // exceeds 2000.
            if (waited + step.poll_interval_ms > step.poll_timeout_ms) {
                r.reason = "not ready after " +
                           measurement_number_text(step.poll_timeout_ms / 1000.0) +
                           " s: " + r.reason;
                break;
            }
            notify(opt, PLAN_EVENT_WAITING, plan, i, *record, waited, step.poll_timeout_ms);
            pause_ms(step.poll_interval_ms, opt);
        }
        if (passed || !linked || stopping(opt)) break;
        if (attempt <= step.retries) {
            notify(opt, PLAN_EVENT_RETRY, plan, i, *record);
            // A step without polling still pauses 200 ms before its retry.
            pause_ms(step.poll_interval_ms ? step.poll_interval_ms : 200, opt);
        }
    }
    // A step that passed just as the stop came keeps its pass.
    bool interrupted = !passed && stopping(opt);
    // link_failed speaks of the last attempt alone: a lost link followed by a retry with a wrong
    // answer is a failure, not an error.
    r.verdict = passed ? PLAN_PASSED : link_failed || interrupted ? PLAN_ERROR : PLAN_FAILED;
    // Earlier polls or attempts may have left a reason behind.
    if (passed) r.reason.clear();
    if (interrupted) r.reason = "interrupted" + (r.reason.empty() ? "" : ": " + r.reason);
    if (!step.prompt.empty()) {
        r.prompt = PromptRecord();
        r.prompt.text = step.prompt;
        if (passed && !ask_operator(plan, i, opt, record, &r.verdict)) passed = false;
        // Added after the asking, as it reads the answer. When the command did not pass, the
        // prompt is not asked and this records a missing measurement.
        r.measurements.push_back(confirmed_measurement(r.prompt));
    }
    // The wait is spent just after a pass, confirmed if there is a prompt, and counts in the
    // step's duration.
    if (passed && step.wait_ms > 0) pause_ms(step.wait_ms, opt);
    r.duration_ms = ms_since(step_start);
    // A failed step still returns 0; the status speaks of the link alone.
    return linked ? 0 : -1;
}

int plan_run_steps(const Plan &plan, StationConn *conn, const PlanRunOptions &opt,
                   RunRecord *record) {
    bool linked = record->error.empty();
    std::string stopped_by;  // why the plan's rules leave the remaining steps out
    std::string error_by;    // why the remaining steps cannot run
    if (!linked) error_by = "not run: " + record->error;
    for (size_t i = 0; i < plan.steps.size(); i++) {
        const PlanStep &step = plan.steps[i];
        StepRecord &r = record->steps[i];
        // Leaves `linked` true, so steps marked `always` can still run after an interruption;
        // their pauses then end at once.
        if (stopping(opt) && error_by.empty()) error_by = "not run: the run was interrupted";
        std::string unmet;
        // Just the first unmet need is named. A skipped step is unmet too, so if step 1 fails,
        // step 2 needing it is skipped, and so is step 3 needing step 2.
        for (size_t k : step.needs)
            if (record->steps[k].verdict != PLAN_PASSED && unmet.empty())
                unmet = "not run: it needs step " + std::to_string(k + 1) + " (\"" +
                        plan.steps[k].name + "\"), which " +
                        outcome_words(record->steps[k].verdict);
        // The order of these cases matters. `always` gets a step past an interruption or a stopped
        // plan, but not past a lost link or an unmet need.
        if (!error_by.empty() && (!linked || !step.always)) {
            r.verdict = PLAN_ERROR;
            r.reason = error_by;
        } else if (!stopped_by.empty() && !step.always) {
            r.verdict = PLAN_SKIPPED;
            r.reason = stopped_by;
        } else if (!unmet.empty()) {
            r.verdict = PLAN_SKIPPED;
            r.reason = unmet;
        } else {
            std::string gone;
            if (plan_run_step(plan, i, conn, opt, record, &gone) != 0) {
                linked = false;
                record->error = r.reason + "; then " + gone;
                error_by = "not run: the agent did not come back (" + gone + ")";
            }
            // Must come before step_done, so that the callbacks see the final reason.
            name_radio_not_on(plan, i, record);
            if (r.verdict != PLAN_PASSED && step.on_failure == PLAN_STOP && stopped_by.empty())
                stopped_by = "not run: step " + std::to_string(i + 1) + " (\"" + step.name +
                             "\") " + outcome_words(r.verdict) + " and stops the plan";
        }
        step_done(opt, plan, i, *record);
    }
    plan_count_verdicts(record);
    record->duration_ms = ms_since(record->t0);
    record->finished = true;
    // A plan without steps passes if the link and the identification succeeded, since 0 equals 0.
    bool all = record->passed == (int)record->steps.size() && record->error.empty();
    record->verdict = all ? PLAN_PASSED : PLAN_FAILED;
    return all ? 0 : 1;
}

int plan_run(const Plan &plan, StationConn *conn, const PlanRunOptions &opt, RunRecord *record) {
    plan_record_start(plan, record);
    // The status can be ignored: a failure leaves record->error set, and plan_run_steps then
    // records each step as not run.
    plan_connect(conn, opt, record);
    return plan_run_steps(plan, conn, opt, record);
}
