// Record files and their replay: see replay.h. Byte for byte, the frames go out again exactly
// as recorded (header, type and sub-command included), so a replay reaches the agent as the run
// did, whatever the station's commands have become since; judged, the recorded plan's steps
// run again and their verdicts and measurements are compared.
#include "station/replay.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

using json = nlohmann::ordered_json;

namespace {

using Clock = std::chrono::steady_clock;

// Writes one JSON value as one line of the record. A null `rec`, or one whose file is not open,
// makes this a no-op, so the record_ functions pass their pointer on unchecked.
void write_line(RecordFile *rec, const json &line) {
    if (!rec || !rec->f) return;
    // An indent of -1 keeps the value on one line, and line ends inside strings are escaped, so a
    // whole plan text still fits in one JSON line. The replace handler puts a replacement
    // character where a string is not valid UTF-8; the default handler would throw in the middle
    // of a run.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // The lock covers the write and the flush together, so lines of runs side by side cannot mix.
    // The text is built before it is taken, which keeps the wait of the other runs short.
    std::lock_guard<std::mutex> hold(rec->lock);
    // A short write or a failed flush only sets a flag: the run goes on, and record_close reports
    // the failure at the end.
    if (fwrite(text.data(), 1, text.size(), rec->f) != text.size() || fflush(rec->f) != 0)
        rec->failed = true;
}

// Returns -1 in every case, so a caller can set its message and its return code in one assignment.
int line_error(std::string *error, const std::string &file, size_t line, const std::string &what) {
    if (error) *error = file + ": line " + std::to_string(line) + ": " + what;
    return -1;
}

// False when the key is absent, is not a string or does not parse as hex. A caller that must tell
// absent from malformed has to look for the key itself, as replay_load does for "received".
bool hex_field(const json &j, const char *key, std::vector<uint8_t> *out) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() && station_parse_hex(it->get<std::string>(), out);
}

// A value of another type counts as absent: a "step" written as "3" or 3.0 gives the fallback, not
// 3.
int64_t int_field(const json &j, const char *key, int64_t fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

std::string string_field(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A null `stop` means that the replay cannot be interrupted.
bool stopping(const ReplayOptions &opt) {
    return opt.stop && opt.stop->load();
}

// Sleeps in slices of at most 50 ms so that a stop is noticed soon: a wait of 120 ms goes as about
// 50, 50 and 20. A time already past returns at once. The caller has to check stopping() itself,
// since an early return looks like a finished wait.
void sleep_until(Clock::time_point t, const ReplayOptions &opt) {
    while (!stopping(opt) && Clock::now() < t) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
}

// Sends one recorded frame as it stands and reads the answer: 0, or -1 when the link failed.
int resend(StationConn *conn, const RecordedFrame &f, int reply_ms, StationResponse *rsp,
           std::string *error) {
    // The loader refuses such frames too; the check here protects the reads of bytes 6 and 7 for a
    // RecordedFrame that was filled in some other way. `error` must not be null.
    if (f.sent.size() < 8) {
        *error = "the recorded frame is shorter than its header";
        return -1;
    }
    // The payload starts after the 8 header bytes, so a recorded frame of 12 bytes has a payload
    // of 4. From the header only bytes 6 and 7 are handed on, as arguments of their own.
    std::vector<uint8_t> payload(f.sent.begin() + 8, f.sent.end());
    if (station_send_frame(conn, f.sent[7], payload, error, f.sent[6]) != 0) return -1;
    return station_recv_response(conn, reply_ms, rsp, error);
}

// No answer then and no answer now counts as the same; result and bytes are compared only when
// both were answered.
bool same_answer(const RecordedFrame &f, const ReplayOutcome &o) {
    if (f.answered != o.answered) return false;
    return !f.answered || (f.result == o.result && f.received == o.received);
}

// The end of the polled series that starts at frames[i]: the repetitions of the same frame in
// the same attempt of the same step.
size_t series_end(const std::vector<RecordedFrame> &frames, size_t i) {
    // Returns the index after the last frame of the series. With a first poll at index 4 and its
    // repetitions at 5 to 7 the result is 8. The first frame need not be marked `poll` itself, but
    // every later one must be, and a retry has another attempt number and so starts a series of
    // its own.
    size_t j = i + 1;
    if (frames[i].poll_interval_ms == 0) return j;
    while (j < frames.size() && frames[j].poll && frames[j].step == frames[i].step &&
           frames[j].attempt == frames[i].attempt && frames[j].sent == frames[i].sent)
        j++;
    return j;
}

}  // namespace

// Writes the header line at once, because replay_load refuses any other line before it. An
// existing file of that name is emptied.
int record_open(RecordFile *rec, const std::string &file, std::string *error) {
    rec->f = fopen(file.c_str(), "w");
    if (!rec->f) {
        if (error) *error = "cannot write the record " + file + ": " + strerror(errno);
        return -1;
    }
    write_line(rec, {{"type", "record"}, {"format", "station-record"}, {"version", 1}});
    return 0;
}

// Must come before the run's frames and steps, which replay_load attaches to a run it has already
// seen. The handset's serial and IMEI are there for whoever reads the file; loading does not keep
// them.
void record_run_start(RecordFile *rec, int run, const Plan &plan, const RunRecord &record) {
    write_line(rec,
               {{"type", "run"},
                {"run", run},
                {"root", record.root},
                {"handset", {{"serial", record.handset.serial}, {"imei", record.handset.imei}}},
                {"plan",
                 {{"name", plan.name},
                  {"file", plan.file},
                  {"sha256", plan.sha256},
                  {"text", plan.text}}}});
}

// `step` is an index from 0 but is written from 1, the numbering record_frame already gets: index
// 2 becomes "step": 3 on both kinds of line.
void record_step(RecordFile *rec, int run, const RunRecord &record, size_t step) {
    const StepRecord &r = record.steps[step];
    json measurements = json::array();
    for (const auto &m : r.measurements) measurements.push_back(measurement_json(m));
    // "ran" is false for a step that sent no frame. Such a step stays in the record with its
    // verdict, but replay_load leaves it out of the steps to replay.
    write_line(rec, {{"type", "step"},
                     {"run", run},
                     {"step", step + 1},
                     {"name", r.name},
                     {"verdict", plan_verdict_name(r.verdict)},
                     {"ran", !r.frames.empty()},
                     {"measurements", measurements}});
}

void record_frame(RecordFile *rec, int run, size_t step, const std::string &step_name,
                  const PlanFrame &f) {
    json line = {{"type", "frame"},
                 {"run", run},
                 {"step", step},
                 {"name", step_name},
                 {"attempt", f.attempt},
                 {"poll", f.poll},
                 {"poll_interval_ms", f.poll_interval_ms},
                 {"at_ms", f.at_ms},
                 {"took_ms", f.took_ms},
                 {"sent", station_hex(f.sent)}};
    // The presence of "result" is what marks a frame as answered when it is loaded, so it must not
    // be written for a failed exchange, not even as 0.
    if (f.answered) {
        line["result"] = f.result;
        line["received"] = station_hex(f.received);
    }
    write_line(rec, line);
}

// Nothing in the replay depends on this line: replay_load accepts it and keeps none of it, so a
// run that was cut off before its end loads as well.
void record_run_end(RecordFile *rec, int run, const RunRecord &record) {
    write_line(rec, {{"type", "end"},
                     {"run", run},
                     {"verdict", plan_verdict_name(record.verdict)},
                     {"agent_version", record.agent_version}});
}

// Does not take the lock, so the runs that write to the record must have finished. A record that
// is not open closes with 0, and a second call therefore does nothing.
int record_close(RecordFile *rec, std::string *error) {
    if (!rec->f) return 0;
    // Both a line that failed earlier and an error that only shows on closing make the record
    // count as not written.
    bool failed = rec->failed;
    if (fclose(rec->f) != 0) failed = true;
    rec->f = nullptr;
    if (failed && error)
        *error = std::string("the record could not be written: ") + strerror(errno);
    return failed ? -1 : 0;
}

// Reads the file character by character into lines and sorts each one by its "type". The first
// error ends the loop through `rc`. `runs` is emptied first and on failure still holds what came
// before the bad line, so use it only after a 0.
int replay_load(const std::string &file, std::vector<RecordedRun> *runs, std::string *error) {
    runs->clear();
    FILE *f = fopen(file.c_str(), "r");
    if (!f) {
        if (error) *error = "cannot read the record " + file + ": " + strerror(errno);
        return -1;
    }
    std::string line;
    size_t number = 0;
    bool header = false;
    int rc = 0;
    // The last line counts without its line end too (a record cut short by a crash).
    for (int c = fgetc(f); rc == 0 && (c != EOF || !line.empty()); c = fgetc(f)) {
        if (c != '\n' && c != EOF) {
            line += (char)c;
            continue;
        }
        // Blank lines are skipped but counted, so the number in a message is the one an editor
        // shows.
        number++;
        if (line.empty()) continue;
        // With exceptions off, a line that is not JSON comes back as a discarded value, which is
        // checked below.
        json j = json::parse(line, nullptr, false);
        line.clear();
        if (j.is_discarded() || !j.is_object()) {
            rc = line_error(error, file, number, "not a JSON object");
            break;
        }
        std::string type = string_field(j, "type");
        if (type == "record") {
            if (string_field(j, "format") != "station-record" || int_field(j, "version", 0) != 1)
                rc = line_error(error, file, number, "not a station record of version 1");
            header = true;
            continue;
        }
        if (!header) {
            rc = line_error(error, file, number, "a station record begins with its header");
            break;
        }
        // A line without a run number gets -1. No run can have it, since a "run" line needs at
        // least 1, so the lookup below finds nothing and the line is refused.
        int run = (int)int_field(j, "run", -1);
        RecordedRun *r = nullptr;
        // Looked up anew for each line: runs of several handsets are interleaved in the file, and
        // a push_back may move the runs, so a pointer kept from an earlier line could dangle.
        for (auto &have : *runs)
            if (have.run == run) r = &have;
        if (type == "run") {
            if (r || run < 1) {
                rc = line_error(error, file, number, "a run without a new number");
                break;
            }
            runs->push_back(RecordedRun());
            r = &runs->back();
            r->run = run;
            r->root = string_field(j, "root");
            if (j.contains("plan") && j["plan"].is_object()) {
                r->plan_name = string_field(j["plan"], "name");
                r->plan_file = string_field(j["plan"], "file");
                r->plan_sha256 = string_field(j["plan"], "sha256");
                r->plan_text = string_field(j["plan"], "text");
            }
        } else if (type == "step") {
            // Only the steps that ran are replayed.
            if (!r) {
                rc = line_error(error, file, number, "a step without its run");
                break;
            }
            RecordedStep st;
            st.step = (size_t)int_field(j, "step", 0);
            st.name = string_field(j, "name");
            bool known = plan_verdict_from_name(string_field(j, "verdict"), &st.verdict);
            // A missing "step" reads as 0 and is refused here, because replay_judged subtracts 1
            // to get an index. A frame, unlike a step, may have step 0, the identification.
            if (!known || st.step < 1) {
                rc = line_error(error, file, number, "a step without its number or verdict");
                break;
            }
            if (j.contains("measurements") && j["measurements"].is_array())
                for (const auto &mj : j["measurements"]) {
                    Measurement m;
                    if (measurement_from_json(mj, &m)) st.measurements.push_back(m);
                }
            // A step line without "ran" counts as one that did not run.
            if (j.value("ran", false)) r->steps.push_back(st);
        } else if (type == "frame") {
            RecordedFrame fr;
            if (!r || !hex_field(j, "sent", &fr.sent) || fr.sent.size() < 8) {
                rc = line_error(error, file, number, "a frame without its run or its bytes");
                break;
            }
            fr.step = (size_t)int_field(j, "step", 0);
            fr.name = string_field(j, "name");
            fr.attempt = (int)int_field(j, "attempt", 1);
            fr.poll = j.contains("poll") && j["poll"].is_boolean() && j["poll"].get<bool>();
            fr.poll_interval_ms = (int)int_field(j, "poll_interval_ms", 0);
            fr.at_ms = int_field(j, "at_ms", 0);
            fr.took_ms = int_field(j, "took_ms", 0);
            if (j.contains("result")) {
                fr.answered = true;
                fr.result = (int32_t)int_field(j, "result", 0);
                // An answer without "received" is accepted as one with no bytes; only a field that
                // is there and cannot be read is an error.
                if (!hex_field(j, "received", &fr.received) && j.contains("received")) {
                    rc = line_error(error, file, number, "received bytes that are not hexadecimal");
                    break;
                }
            }
            r->frames.push_back(fr);
        } else if (type != "end") {
            rc = line_error(error, file, number, "unknown line type \"" + type + "\"");
        }
    }
    fclose(f);
    // An empty file, or one with blank lines only, passes the loop without an error and is caught
    // here.
    if (rc == 0 && !header) {
        if (error) *error = file + ": not a station record (no header line)";
        rc = -1;
    }
    return rc;
}

int replay_run(const RecordedRun &run, StationConn *conn, const ReplayOptions &opt,
               ReplayReport *report) {
    *report = ReplayReport();
    std::string error;
    if (station_accept(conn, opt.connect_ms, &error) != 0) {
        report->error = error;
        return 3;
    }
    const auto &frames = run.frames;
    // Starting from now and from the first frame's own time gives the first frame a pause of 0.
    Clock::time_point last_sent = Clock::now();
    int64_t last_at = frames.empty() ? 0 : frames[0].at_ms;
    for (size_t i = 0; i < frames.size() && !stopping(opt);) {
        size_t end = series_end(frames, i);
        // A series sends the bytes of its first frame but is compared with its last one, the
        // answer that ended the polling when it was recorded.
        const RecordedFrame &first = frames[i], &last = frames[end - 1];
        // Keep the recorded pause before the frame: hardware is often given time on purpose.
        sleep_until(
            last_sent + std::chrono::milliseconds(std::max<int64_t>(0, first.at_ms - last_at)),
            opt);
        ReplayOutcome o;
        o.first = i;
        o.count = end - i;
        int64_t span = last.at_ms - first.at_ms;
        bool polled = first.poll_interval_ms > 0;
        int64_t interval = first.poll_interval_ms;
        Clock::time_point series_start = Clock::now();
        // The limit grows with the series: polls recorded over 1200 ms are repeated for up to 2 *
        // 1200 + 5000 = 7400 ms. It is checked only after an answer, so at least one frame goes
        // out.
        auto give_up = series_start + std::chrono::milliseconds(2 * span + 5000);
        // An exchange that was recorded without its answer waits as long as it did then.
        int reply_ms =
            last.answered ? opt.reply_ms : (int)std::min<int64_t>(opt.reply_ms, last.took_ms + 500);
        // Each turn overwrites the answer of the one before, so the outcome describes the last
        // exchange, while `sent` counts them all.
        for (;;) {
            StationResponse rsp;
            last_sent = Clock::now();
            o.sent++;
            o.answered = resend(conn, first, reply_ms, &rsp, &o.error) == 0;
            o.result = o.answered ? rsp.length : 0;
            o.received = o.answered ? rsp.bytes : std::vector<uint8_t>();
            o.same = same_answer(last, o);
            // The link is set up again even when the missing answer matches the record, since the
            // next frame needs a working connection. If that fails, the error set here also ends
            // the outer loop.
            if (!o.answered) {
                std::string why;
                if (station_relink(conn, opt.connect_ms, &why) != 0) {
                    report->error = "the agent did not come back after frame " +
                                    std::to_string(i + 1) + " (" + why + ")";
                    break;
                }
            }
            // A single frame is sent just once, whatever came back. A lost answer ends a series
            // too: it is not polled further after the new link.
            if (o.same || !polled || !o.answered || Clock::now() >= give_up || stopping(opt)) break;
            // The pace runs from the sending, not from the answer: at an interval of 200 ms, an
            // answer that took 30 ms leaves a wait of 170.
            sleep_until(last_sent + std::chrono::milliseconds(interval), opt);
        }
        // The next pause counts from the last recorded poll, to match `last_sent`. If a series
        // ended at 1800 ms and the next frame is at 2500, that one goes out 700 ms after the last
        // poll sent now, however many polls it took this time.
        last_at = last.at_ms;
        report->outcomes.push_back(o);
        (o.same ? report->same : report->different)++;
        if (opt.progress) opt.progress(opt.progress_ctx, run, o);
        // Checked only after the outcome is stored and reported, so the frame that lost the agent
        // is in the report.
        if (!report->error.empty()) break;
        i = end;
    }
    if (!report->error.empty()) return 3;
    bool complete = !report->outcomes.empty() || frames.empty();
    size_t covered = 0;
    // Counts recorded frames, not outcomes, because a series of 4 frames gives one outcome. A
    // stopped replay covers fewer frames than the run has and so returns 1 even if everything so
    // far was the same.
    for (const auto &o : report->outcomes) covered += o.count;
    complete = complete && covered == frames.size();
    return report->different == 0 && complete ? 0 : 1;
}

// Measurements are matched by name and only their outcomes compared, not their values. One that
// was recorded but is absent now makes the step different; one that is new now is ignored. If a
// name occurs twice now, the last one counts.
bool replay_step_same(const RecordedStep &then, const StepRecord &now) {
    if (then.verdict != now.verdict) return false;
    for (const auto &m : then.measurements) {
        bool found = false;
        for (const auto &n : now.measurements)
            if (n.name == m.name) found = n.outcome == m.outcome;
        if (!found) return false;
    }
    return true;
}

int replay_judged(const RecordedRun &run, const Plan &plan, StationConn *conn,
                  const ReplayOptions &opt, void (*progress)(void *ctx, const StepReplay &step),
                  void *progress_ctx, JudgedReplay *report) {
    *report = JudgedReplay();
    PlanRunOptions ro;
    ro.connect_ms = opt.connect_ms;
    ro.stop = opt.stop;
    ro.ask = opt.ask;
    ro.ask_ctx = opt.ask_ctx;
    // One record serves all the steps, so each step runs with the results of those replayed before
    // it, as in a plan run.
    RunRecord now;
    plan_record_start(plan, &now);
    if (plan_connect(conn, ro, &now) != 0) {
        report->error = now.error;
        return 3;
    }
    for (const auto &then : run.steps) {
        if (stopping(opt)) break;
        // Steps count from 1, so step 5 of a plan of 5 is valid and step 6 is not. Without this
        // check the index below could lie outside the plan.
        if (then.step > plan.steps.size()) {
            report->error =
                "the record's step " + std::to_string(then.step) + " is not in its plan";
            return 3;
        }
        size_t i = then.step - 1;
        std::string gone;
        int rc = plan_run_step(plan, i, conn, ro, &now, &gone);
        // Taken after the step has run, as plan_run_step gets `now` to fill in.
        const StepRecord &r = now.steps[i];
        StepReplay s;
        s.step = then.step;
        s.name = then.name;
        s.recorded = then.verdict;
        s.now = r.verdict;
        s.recorded_measurements = then.measurements;
        s.now_measurements = r.measurements;
        s.reason = r.reason;
        s.same = replay_step_same(then, r);
        (s.same ? report->same : report->different)++;
        report->steps.push_back(s);
        if (progress) progress(progress_ctx, s);
        // The step is already stored and reported here, so the one that lost the agent appears in
        // the report before the replay gives up with 3.
        if (rc != 0) {
            report->error = "the agent did not come back after step " + std::to_string(then.step) +
                            " (" + gone + ")";
            return 3;
        }
    }
    // After a stop fewer steps were judged than recorded, which gives 1 even when none differed.
    bool complete = report->steps.size() == run.steps.size();
    return report->different == 0 && complete ? 0 : 1;
}
