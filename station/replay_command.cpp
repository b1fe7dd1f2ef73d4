// `station replay`: see plan_command.h and replay.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"
#include "station/command_line.h"
#include "station/plan_command.h"
#include "station/prompt_terminal.h"
#include "station/replay.h"
#include "station/station_commands.h"

namespace {

// The exit statuses at its end are tied to code elsewhere: 0, 1 and 3 are returned as plain
// numbers by replay_run and replay_judged and passed on by station_replay_main, so the text and
// those functions have to change together.
const char kReplayHelp[] =
    "Runs the steps of a record (`station plan --record`) on the agent of ROOT again, in their\n"
    "order, by the plan that was recorded, and compares what each step checks: its verdict\n"
    "and each measurement against the plan's limits (the limits are the tolerance). A healthy\n"
    "handset replays a healthy record as it was, although its raw answers differ.\n"
    "  --run N      the run of a record of several handsets\n"
    "  --bytes      send the recorded frames again byte for byte, at their recorded pace, and\n"
    "               compare the raw answers (for deterministic commands)\n"
    "  --plan FILE  the plan, for a record that does not hold its text (it must be the\n"
    "               recorded plan: its SHA-256 is compared)\n"
    "  --verbose    every step (every exchange with --bytes), not only those that differ\n"
    "Exit status: 0 every step the same, 1 some differed, 2 bad usage or record, 3 no agent.";

// Shows the result and the bytes in hex. More than 48 characters of hex are cut, and the note then
// gives the full length in bytes. Two answers that differ only after the cut therefore look alike
// on the screen though they are reported as different.
std::string answer_text(bool answered, int32_t result, const std::vector<uint8_t> &bytes) {
    if (!answered) return "no answer";
    std::string hex = station_hex(bytes);
    if (hex.size() > 48)
        hex = hex.substr(0, 48) + "... (" + std::to_string(bytes.size()) + " bytes)";
    return std::to_string(result) + (hex.empty() ? "" : " " + hex);
}

// Reaches the two callbacks below as their `ctx` pointer, so it must live until the replay has
// returned.
struct ReplayScreen {
    bool verbose = false;
};

void on_replayed(void *ctx, const RecordedRun &run, const ReplayOutcome &o) {
    ReplayScreen *s = static_cast<ReplayScreen *>(ctx);
    if (o.same && !s->verbose) return;
    // The last frame of the series is the one replay_run compared with, so its answer is the
    // recorded one to show.
    const RecordedFrame &last = run.frames[o.first + o.count - 1];
    // Indexes from 0 are shown from 1: `first` 4 and `count` 4 print as "frame 5-8", a single
    // frame as "frame 5".
    std::string where = "  frame " + std::to_string(o.first + 1) +
                        (o.count > 1 ? "-" + std::to_string(o.first + o.count) : "") + ", step " +
                        std::to_string(last.step) + " \"" + last.name + "\": ";
    // Also shown for a recorded single poll that took several now, for example " (3 polls,
    // recorded 1)".
    std::string polls =
        o.count > 1 || o.sent > 1
            ? " (" + std::to_string(o.sent) + " polls, recorded " + std::to_string(o.count) + ")"
            : "";
    if (o.same)
        printf("%ssame: %s%s\n", where.c_str(),
               answer_text(last.answered, last.result, last.received).c_str(), polls.c_str());
    else
        printf("%sDIFFERENT: recorded %s, now %s%s\n", where.c_str(),
               answer_text(last.answered, last.result, last.received).c_str(),
               answer_text(o.answered, o.result, o.received).c_str(), polls.c_str());
    // Without the flush the lines would sit in the buffer when the output goes to a pipe or a
    // file, and progress would show only at the end.
    fflush(stdout);
}

// "passed (level -61 dBm: passed)"
std::string judged_text(PlanVerdict v, const std::vector<Measurement> &ms) {
    std::string text = plan_verdict_name(v);
    std::string values;
    for (const auto &m : ms)
        values += (values.empty() ? "" : ", ") + m.name + " " + measurement_value_text(m) + ": " +
                  measurement_outcome_name(m.outcome);
    return values.empty() ? text : text + " (" + values + ")";
}

// The judged counterpart of on_replayed. The reason is printed only for a step that differs, and
// only when there is one.
void on_step_replayed(void *ctx, const StepReplay &s) {
    ReplayScreen *screen = static_cast<ReplayScreen *>(ctx);
    if (s.same && !screen->verbose) return;
    std::string where = "  step " + std::to_string(s.step) + " \"" + s.name + "\": ";
    if (s.same)
        printf("%ssame: %s\n", where.c_str(), judged_text(s.now, s.now_measurements).c_str());
    else
        printf("%sDIFFERENT: recorded %s, now %s%s\n", where.c_str(),
               judged_text(s.recorded, s.recorded_measurements).c_str(),
               judged_text(s.now, s.now_measurements).c_str(),
               s.reason.empty() ? "" : (": " + s.reason).c_str());
    fflush(stdout);
}

// The plan to judge the run by: the record's own text, or the --plan file, which must be the
// recorded one. -1 after a message.
int recorded_plan(const RecordedRun &run, const std::string &plan_file, Plan *plan) {
    std::string error;
    int rc = -1;
    // The --plan file goes before the text in the record, so a given file is used even when the
    // record holds its own plan.
    if (!plan_file.empty())
        rc = plan_load(plan_file, plan, &error);
    else if (!run.plan_text.empty())
        rc = plan_parse(run.plan_text, run.plan_file, plan, &error);
    else
        error =
            "the record holds no plan: give it with --plan FILE, or compare raw bytes with "
            "--bytes";
    // The hash is compared whichever way the plan came. A record without a hash cannot be checked,
    // and its plan is taken as it is.
    if (rc == 0 && !run.plan_sha256.empty() && plan->sha256 != run.plan_sha256) {
        error = plan_file + " is not the plan the record ran (its SHA-256 differs)";
        rc = -1;
    }
    if (rc != 0) fprintf(stderr, "station: %s\n", error.c_str());
    return rc;
}

}  // namespace

int station_replay_main(const std::vector<std::string> &args, int connect_ms) {
    std::string file, root, plan_file, run_text;
    // 0 stands for "no --run given"; the option accepts 1 to 1000000, so the two cannot be
    // confused.
    long run_number = 0;
    bool verbose = false, bytes = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_REPLAY_USAGE, kReplayHelp);
            return PLAN_EXIT_OK;
        } else if (command_option(args, &i, "--root", &root) ||
                   command_option(args, &i, "--plan", &plan_file)) {
        } else if (command_option(args, &i, "--run", &run_text)) {
            if (!station_parse_number(run_text, 1, 1000000, &run_number))
                return command_usage_error(STATION_REPLAY_USAGE, "--run takes a run's number");
        } else if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (a == "--bytes") {
            bytes = true;
        } else if (a[0] == '-' || !file.empty()) {
            // Reached by an unknown option and by a second file name, since only one record is
            // replayed at a time.
            return command_usage_error(STATION_REPLAY_USAGE, "bad argument " + a);
        } else {
            file = a;
        }
    }
    if (file.empty()) return command_usage_error(STATION_REPLAY_USAGE, "which record?");
    // The last argument makes --root replace a HANDSET_ROOT that is already set. This has to come
    // before the root is checked and before the station listens.
    if (!root.empty()) setenv("HANDSET_ROOT", root.c_str(), 1);
    if (handset_require_root("station") != 0) return PLAN_EXIT_USAGE;
    std::vector<RecordedRun> runs;
    std::string error;
    // The record, the choice of run and the plan are all settled before the station listens, so a
    // usage error never keeps an agent waiting.
    if (replay_load(file, &runs, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    const RecordedRun *run = nullptr;
    // A record with a single run needs no --run, but a number that is given has to match even
    // then. The pointer goes into `runs`, which must not change from here on.
    for (const auto &r : runs)
        if (r.run == run_number || (run_number == 0 && runs.size() == 1)) run = &r;
    if (!run) {
        // Sorts pointers, because the runs are in the order they started in the file. The list
        // also answers a --run number that the record does not hold.
        std::vector<const RecordedRun *> sorted;
        for (const auto &r : runs) sorted.push_back(&r);
        std::sort(sorted.begin(), sorted.end(),
                  [](const RecordedRun *a, const RecordedRun *b) { return a->run < b->run; });
        std::string list;
        for (const auto *r : sorted) list += "\n  --run " + std::to_string(r->run) + "  " + r->root;
        fprintf(stderr, "station: %s holds %zu runs; pick one with --run N:%s\n", file.c_str(),
                runs.size(), list.c_str());
        return PLAN_EXIT_USAGE;
    }
    Plan plan;
    // Raw frames need no plan, so with --bytes a --plan file is not even read.
    if (!bytes && recorded_plan(*run, plan_file, &plan) != 0) return PLAN_EXIT_USAGE;
    StationConn conn;
    if (station_listen(&conn, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_LINK;
    }
    if (bytes)
        printf("replaying %zu frames of run %d (plan %s, recorded on %s) on %s\n",
               run->frames.size(), run->run, run->plan_name.c_str(), run->root.c_str(),
               handset_root());
    else
        printf("replaying %zu steps of run %d (plan %s, recorded on %s) on %s\n", run->steps.size(),
               run->run, run->plan_name.c_str(), run->root.c_str(), handset_root());
    // Flushed before the wait for the agent, so the user sees what is being waited for.
    fflush(stdout);
    ReplayScreen screen;
    screen.verbose = verbose;
    ReplayOptions opt;
    opt.connect_ms = connect_ms;
    // The replay and the prompts share one flag, so an interrupt can end a question to the
    // operator as well as the steps.
    opt.stop = command_interrupted();
    TerminalAsker asker;
    asker.stop = command_interrupted();
    // Used by the judged replay only; replay_run sends its frames without asking anything.
    opt.ask = prompt_terminal_plan_ask;
    opt.ask_ctx = &asker;
    // Turned on just before the replay and off right after it. Both replays watch the flag in
    // `opt.stop` and return normally, so the connection is still closed and the summary printed.
    command_catch_interrupt(true);
    int status;
    size_t same, total, different;
    if (bytes) {
        opt.progress = on_replayed;
        opt.progress_ctx = &screen;
        ReplayReport report;
        status = replay_run(*run, &conn, opt, &report);
        error = report.error;
        // An exchange here is an outcome, so a polled series counts once, however many frames it
        // had.
        same = report.same, different = report.different, total = report.outcomes.size();
    } else {
        JudgedReplay report;
        status = replay_judged(*run, plan, &conn, opt, on_step_replayed, &screen, &report);
        error = report.error;
        same = report.same, different = report.different, total = report.steps.size();
    }
    command_catch_interrupt(false);
    station_close(&conn);
    if (!error.empty()) fprintf(stderr, "station: %s\n", error.c_str());
    // The total counts what was replayed, not what was recorded: stopped after 3 of 10 steps, it
    // can read "3 of 3 steps judged as recorded, 0 differently (interrupted)". The exit status is
    // 1 then.
    printf("%zu of %zu %s as recorded, %zu differently%s\n", same, total,
           bytes ? "exchanges answered" : "steps judged", different,
           command_interrupted()->load() ? " (interrupted)" : "");
    return status;
}
