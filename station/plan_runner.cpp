// The plan runner: see plan_runner.h. Frames are seen through the link's tap, so a command
// that runs several frames itself (a recording) is recorded frame by frame like any other.
#include "station/plan_runner.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool stopping(const PlanRunOptions &opt) {
    return opt.stop && opt.stop->load();
}

// Sleeps in short slices so that Ctrl-C is seen at once.
void pause_ms(int64_t ms, const PlanRunOptions &opt) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping(opt) && Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
}

// Collects the frames of the running step from the link's tap.
struct Collector {
    Clock::time_point start;
    const PlanRunOptions *opt = nullptr;
    size_t step = 0;  // 0: the identity exchange before the steps, then 1..n
    std::vector<PlanFrame> *frames = nullptr;
    int attempt = 1;
    bool poll = false;
    int poll_interval_ms = 0;
    bool pending = false;
    PlanFrame frame;
    Clock::time_point sent_at;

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
    c->flush();
    c->frame = PlanFrame();
    c->frame.sent = bytes;
    c->frame.at_ms = ms_since(c->start);
    c->frame.attempt = c->attempt;
    c->frame.poll = c->poll;
    c->frame.poll_interval_ms = c->poll_interval_ms;
    c->sent_at = Clock::now();
    c->pending = true;
}

void tap_received(void *ctx, const StationResponse &rsp) {
    Collector *c = static_cast<Collector *>(ctx);
    if (!c->pending) return;
    c->frame.answered = true;
    c->frame.result = rsp.length;
    c->frame.received = rsp.bytes;
    c->finish();
}

std::string number_text(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string utc_now() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The first line of a decoded answer (a capture or a recording goes on in hexadecimal).
std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

void notify(const PlanRunOptions &opt, PlanEvent event, const Plan &plan, size_t step,
            const RunRecord &record, int64_t waited_ms = 0, int64_t limit_ms = 0) {
    if (opt.progress)
        opt.progress(opt.progress_ctx, event, plan, step, record, waited_ms, limit_ms);
}

// One exchange of a step (or of the identity): 0, or -1 with the link's message.
int exchange(StationConn *conn, const StationRequest &req, int reply_ms, StationResponse *rsp,
             std::string *error) {
    if (req.run) return req.run(conn, req, reply_ms, rsp, error);
    return station_transact(conn, req.sub_cmd, req.payload, reply_ms, rsp, error);
}

// The agent's version text, which names the handset's software in the record.
void identify(StationConn *conn, Collector *collector, RunRecord *record) {
    const StationCommand *version = station_find_command("version");
    StationRequest req;
    std::string error, text;
    StationResponse rsp;
    if (!version || version->build({}, &req, &error) != 0) return;
    collector->step = 0;
    collector->poll_interval_ms = 0;
    int rc = exchange(conn, req, 5000, &rsp, &error);
    collector->flush();
    if (rc == 0 && version->decode(req, rsp, &text) == STATION_OK) record->agent_version = text;
}

// The values recorded with a step: the answer's own, and the raw forms its limits read.
std::vector<PlanValue> recorded_values(const PlanStep &step, const StationResponse &rsp) {
    std::vector<PlanValue> values = plan_values(step.request, rsp);
    for (const auto &limit : step.expect.limits) {
        bool have = false;
        for (const auto &v : values) have = have || v.name == limit.value;
        double v;
        if (!have && plan_value_of(step.request, rsp, limit.value, &v))
            values.push_back({limit.value, v});
    }
    return values;
}

}  // namespace

const char *plan_verdict_name(PlanVerdict v) {
    switch (v) {
        case PLAN_PASSED:
            return "passed";
        case PLAN_FAILED:
            return "failed";
        default:
            return "skipped";
    }
}

bool plan_judge(const PlanStep &step, StationOutcome outcome, const std::string &text,
                const StationResponse &rsp, std::string *reason) {
    const PlanExpect &e = step.expect;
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
    if (!e.text.empty() && text.find(e.text) == std::string::npos) {
        *reason = "the answer \"" + first_line(text) + "\" lacks \"" + e.text + "\"";
        return false;
    }
    for (const auto &limit : e.limits) {
        double v;
        if (!plan_value_of(step.request, rsp, limit.value, &v)) {
            *reason = "the answer has no " + limit.value + " (" + first_line(text) + ")";
            return false;
        }
        std::string shown = limit.value + " " + number_text(v);
        if (limit.has_equals && v != limit.equals) {
            *reason = shown + ", expected " + number_text(limit.equals);
            return false;
        }
        if (limit.has_min && v < limit.min) {
            *reason = shown + " is below the minimum " + number_text(limit.min);
            return false;
        }
        if (limit.has_max && v > limit.max) {
            *reason = shown + " is above the maximum " + number_text(limit.max);
            return false;
        }
    }
    return true;
}

int plan_run(const Plan &plan, StationConn *conn, const PlanRunOptions &opt, RunRecord *record) {
    Clock::time_point start = Clock::now();
    record->plan_name = plan.name;
    record->plan_file = plan.file;
    record->plan_sha256 = plan.sha256;
    record->started = utc_now();
    record->steps.assign(plan.steps.size(), StepRecord());

    Collector collector;
    collector.start = start;
    collector.opt = &opt;
    StationTap tap = {tap_sent, tap_received, &collector};
    StationTap *old_tap = conn->tap;
    conn->tap = &tap;

    std::string error;
    bool linked = station_accept(conn, opt.connect_ms, &error) == 0;
    if (!linked) record->error = error;
    if (linked) identify(conn, &collector, record);

    std::string stopped_by;  // why the remaining steps do not run
    if (!linked) stopped_by = "not run: " + error;
    for (size_t i = 0; i < plan.steps.size(); i++) {
        const PlanStep &step = plan.steps[i];
        StepRecord &r = record->steps[i];
        if (stopping(opt) && stopped_by.empty()) stopped_by = "not run: the run was interrupted";
        if (!stopped_by.empty() && (!linked || !step.always)) {
            r.verdict = PLAN_SKIPPED;
            r.reason = stopped_by;
            notify(opt, PLAN_EVENT_STEP_DONE, plan, i, *record);
            continue;
        }
        std::string unmet;
        for (size_t k : step.needs)
            if (record->steps[k].verdict != PLAN_PASSED && unmet.empty())
                unmet = "not run: it needs step " + std::to_string(k + 1) + " (\"" +
                        plan.steps[k].name + "\"), which " +
                        (record->steps[k].verdict == PLAN_FAILED ? "failed" : "did not run");
        if (!unmet.empty()) {
            r.verdict = PLAN_SKIPPED;
            r.reason = unmet;
            notify(opt, PLAN_EVENT_STEP_DONE, plan, i, *record);
            continue;
        }
        notify(opt, PLAN_EVENT_STEP_START, plan, i, *record);
        Clock::time_point step_start = Clock::now();
        r.started_ms = ms_since(start);
        collector.step = i + 1;
        collector.frames = &r.frames;
        collector.poll_interval_ms = step.poll_interval_ms;
        bool passed = false;
        for (int attempt = 1; attempt <= 1 + step.retries && linked; attempt++) {
            r.attempts = attempt;
            r.polls = 0;
            Clock::time_point attempt_start = Clock::now();
            for (;;) {
                collector.attempt = attempt;
                collector.poll = r.polls > 0;
                StationResponse rsp;
                int rc = exchange(conn, step.request, step.reply_ms, &rsp, &error);
                collector.flush();
                r.polls++;
                if (rc != 0) {
                    r.answered = false;
                    r.reason = "link: " + error;
                    if (station_relink(conn, opt.connect_ms, &error) != 0) {
                        linked = false;
                        record->error = r.reason + "; then " + error;
                        stopped_by = "not run: the agent did not come back (" + error + ")";
                    }
                    break;
                }
                r.answered = true;
                r.result = rsp.length;
                r.bytes = rsp.bytes;
                StationOutcome outcome = step.cmd->decode(step.request, rsp, &r.text);
                r.values = recorded_values(step, rsp);
                passed = plan_judge(step, outcome, r.text, rsp, &r.reason);
                if (passed || step.poll_interval_ms == 0 || stopping(opt)) break;
                int64_t waited = ms_since(attempt_start);
                if (waited + step.poll_interval_ms > step.poll_timeout_ms) {
                    r.reason = "not ready after " + number_text(step.poll_timeout_ms / 1000.0) +
                               " s: " + r.reason;
                    break;
                }
                notify(opt, PLAN_EVENT_WAITING, plan, i, *record, waited, step.poll_timeout_ms);
                pause_ms(step.poll_interval_ms, opt);
            }
            if (passed || !linked || stopping(opt)) break;
            if (attempt <= step.retries) {
                notify(opt, PLAN_EVENT_RETRY, plan, i, *record);
                pause_ms(step.poll_interval_ms ? step.poll_interval_ms : 200, opt);
            }
        }
        collector.frames = nullptr;
        r.verdict = passed ? PLAN_PASSED : PLAN_FAILED;
        if (passed) r.reason.clear();
        if (!passed && stopping(opt))
            r.reason = "interrupted" + (r.reason.empty() ? "" : ": " + r.reason);
        if (passed && step.wait_ms > 0) pause_ms(step.wait_ms, opt);
        r.duration_ms = ms_since(step_start);
        if (!passed && step.on_failure == PLAN_STOP && stopped_by.empty())
            stopped_by = "not run: step " + std::to_string(i + 1) + " (\"" + step.name +
                         "\") failed and stops the plan";
        notify(opt, PLAN_EVENT_STEP_DONE, plan, i, *record);
    }
    conn->tap = old_tap;

    for (const auto &r : record->steps) {
        if (r.verdict == PLAN_PASSED) record->passed++;
        if (r.verdict == PLAN_FAILED) record->failed++;
        if (r.verdict == PLAN_SKIPPED) record->skipped++;
    }
    record->duration_ms = ms_since(start);
    bool all = record->passed == (int)record->steps.size() && record->error.empty();
    record->verdict = all ? PLAN_PASSED : PLAN_FAILED;
    return all ? 0 : 1;
}
