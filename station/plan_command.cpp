// `station plan` and `station replay`: see plan_command.h.
//
// Several handsets run side by side, a thread and a link each. The handset root decides where
// a link listens, and the platform layer reads the root from the environment, so every link is
// made on the main thread, one root after the other, before any runner starts; after that no
// thread touches the environment.
#include "station/plan_command.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/paths.h"
#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/replay.h"
#include "station/results.h"

namespace {

static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag is set from a signal handler");
std::atomic<bool> s_stop(false);

void on_interrupt(int) {
    s_stop.store(true);
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the station at once
}

const char kPlanHelp[] =
    "Runs a test plan (a JSON file of steps: station commands with their words, what counts\n"
    "as a pass, polling, retries, what to do on a failure) on the agent of each handset, the\n"
    "handsets in parallel. One handset: a line per step; several: a line per handset.\n"
    "\n"
    "  --root ROOT      a handset (repeat for several; default: the station's --root)\n"
    "  --json FILE      every run as JSON: handset, plan name and hash, each step with its\n"
    "                   frames, decoded values, verdict and duration\n"
    "  --junit FILE     JUnit XML, a test suite per handset and a test case per step\n"
    "  --record FILE    every frame and answer, for `station replay`\n"
    "  --quiet          only the verdict line (one handset) or the handset lines\n"
    "\n"
    "Ctrl-C stops after the running exchange (the steps marked \"always\" still run, to switch\n"
    "things off); the results say which steps did not run. A second Ctrl-C ends at once.\n"
    "Exit status: 0 every step passed on every handset, 1 a step failed or did not run, 2 bad\n"
    "usage or plan, 3 no agent connected.\n"
    "Example: station plan station/plans/full.json --root /tmp/r1 --junit results.xml\n"
    "\n"
    "A step names a command of `station --help` with its words (\"args\"); "
    "station/plans/full.json\n"
    "shows every kind of step and station/plans/plan.schema.json describes every field.";

const char kReplayHelp[] =
    "Sends the frames of a record (`station plan --record`) to the agent of ROOT again, in\n"
    "their order and at their recorded pace, and compares every answer with the recorded one;\n"
    "a polled series is polled again until its recorded last answer. --run N picks a run of a\n"
    "record of several handsets; --verbose lists every exchange.\n"
    "Exit status: 0 every answer the same, 1 some differed, 2 bad usage or record, 3 no agent.";

int usage_error(const char *usage, const std::string &message) {
    fprintf(stderr, "station: %s\nusage: station %s\n", message.c_str(), usage);
    return PLAN_EXIT_USAGE;
}

bool is_tty() {
    return isatty(STDOUT_FILENO) == 1;
}

std::string absolute(const std::string &path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

// Makes the link of one root (checked before). The environment names the root only for this
// call.
int listen_on(const std::string &root, StationConn *conn, std::string *error) {
    setenv("HANDSET_ROOT", root.c_str(), 1);
    return station_listen(conn, error);
}

// What the terminal shows while the runs go on; every call holds the lock.
struct Screen {
    std::mutex lock;
    bool tty = false;
    bool quiet = false;
    bool several = false;
    bool status_shown = false;  // a line without its end, to be overwritten
    size_t done = 0, total = 0;

    void clear_status() {
        if (status_shown) printf("\r\033[K");
        status_shown = false;
    }
    void status(std::string text) {
        if (!tty) return;
        clear_status();
        // One terminal row, or the line end would not take it back: cut at the width, never
        // inside a UTF-8 sequence.
        struct winsize ws;
        size_t width =
            ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
        if (text.size() > width) {
            size_t cut = width;
            while (cut > 0 && ((unsigned char)text[cut] & 0xc0) == 0x80) cut--;
            text.resize(cut);
        }
        printf("%s", text.c_str());
        fflush(stdout);
        status_shown = true;
    }
    void line(const std::string &text) {
        clear_status();
        printf("%s\n", text.c_str());
        fflush(stdout);
    }
};

struct HandsetRun {
    std::string root;
    StationConn conn;
    RunRecord record;
    int index = 0;  // from 1, the record file's run number
    Screen *screen = nullptr;
    RecordFile *rec = nullptr;
    const Plan *plan = nullptr;
};

void on_progress(void *ctx, PlanEvent event, const Plan &plan, size_t step, const RunRecord &record,
                 int64_t waited_ms, int64_t limit_ms) {
    HandsetRun *h = static_cast<HandsetRun *>(ctx);
    Screen &s = *h->screen;
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.several) return;  // the status line counts handsets
    const PlanStep &p = plan.steps[step];
    char text[256];
    switch (event) {
        case PLAN_EVENT_STEP_START:
            if (step == 0 && !s.quiet && !record.agent_version.empty())
                s.line("agent: " + record.agent_version);
            snprintf(text, sizeof text, "  ...  %3zu %s", step + 1, p.name.c_str());
            s.status(text);
            break;
        case PLAN_EVENT_WAITING:
            snprintf(text, sizeof text, "  ...  %3zu %s: %.1f s of %.0f s, not yet (%s)", step + 1,
                     p.name.c_str(), waited_ms / 1000.0, limit_ms / 1000.0,
                     record.steps[step].reason.c_str());
            s.status(text);
            break;
        case PLAN_EVENT_RETRY:
            snprintf(text, sizeof text, "  ...  %3zu %s: failed (%s), trying again", step + 1,
                     p.name.c_str(), record.steps[step].reason.c_str());
            s.status(text);
            break;
        case PLAN_EVENT_STEP_DONE:
            if (!s.quiet) s.line(results_step_line(plan, record, step));
            break;
    }
}

void on_frame(void *ctx, size_t step, const PlanFrame &frame) {
    HandsetRun *h = static_cast<HandsetRun *>(ctx);
    const std::string name = step == 0 ? "identify" : h->plan->steps[step - 1].name;
    record_frame(h->rec, h->index, step, name, frame);
}

void run_handset(HandsetRun *h, int connect_ms) {
    PlanRunOptions opt;
    opt.connect_ms = connect_ms;
    opt.progress = on_progress;
    opt.progress_ctx = h;
    if (h->rec) {
        opt.frame = on_frame;
        opt.frame_ctx = h;
    }
    opt.stop = &s_stop;
    h->record.root = absolute(h->root);
    if (h->rec) record_run_start(h->rec, h->index, *h->plan, h->record.root);
    plan_run(*h->plan, &h->conn, opt, &h->record);
    if (h->rec) record_run_end(h->rec, h->index, h->record);
    station_close(&h->conn);
    Screen &s = *h->screen;
    std::lock_guard<std::mutex> hold(s.lock);
    s.done++;
    if (s.several) {
        s.line(results_handset_line(*h->plan, h->record));
        if (s.done < s.total)
            s.status("  running: " + std::to_string(s.done) + " of " + std::to_string(s.total) +
                     " handsets done");
    }
}

struct PlanArgs {
    std::string file, json, junit, record;
    std::vector<std::string> roots;
    bool quiet = false;
};

int parse_plan_args(const std::vector<std::string> &args, PlanArgs *out) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--root" && has_value) {
            out->roots.push_back(args[++i]);
        } else if (a == "--json" && has_value) {
            out->json = args[++i];
        } else if (a == "--junit" && has_value) {
            out->junit = args[++i];
        } else if (a == "--record" && has_value) {
            out->record = args[++i];
        } else if (a == "--quiet" || a == "-q") {
            out->quiet = true;
        } else if (a[0] == '-' || !out->file.empty()) {
            return usage_error(STATION_PLAN_USAGE, "bad argument " + a);
        } else {
            out->file = a;
        }
    }
    if (out->file.empty()) return usage_error(STATION_PLAN_USAGE, "which plan?");
    std::string why;
    for (size_t i = 0; i < out->roots.size(); i++) {
        for (size_t k = 0; k < i; k++)
            if (absolute(out->roots[i]) == absolute(out->roots[k]))
                return usage_error(STATION_PLAN_USAGE, "--root " + out->roots[i] + " given twice");
        // Every root is checked before the first run starts: a plan never half runs.
        if (handset_check_root(out->roots[i].c_str(), &why) != 0) {
            fprintf(stderr, "station: %s\n", why.c_str());
            return PLAN_EXIT_USAGE;
        }
    }
    return 0;
}

std::string json_text(const nlohmann::ordered_json &j) {
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

int station_plan_main(const std::vector<std::string> &args, int connect_ms) {
    for (const auto &a : args)
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_PLAN_USAGE, kPlanHelp);
            return PLAN_EXIT_OK;
        }
    PlanArgs pa;
    if (parse_plan_args(args, &pa) != 0) return PLAN_EXIT_USAGE;
    if (pa.roots.empty()) {
        if (handset_require_root("station") != 0) return PLAN_EXIT_USAGE;
        pa.roots.push_back(handset_root());
    }
    Plan plan;
    std::string error;
    if (plan_load(pa.file, &plan, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }

    std::vector<HandsetRun> runs(pa.roots.size());
    Screen screen;
    screen.tty = is_tty();
    screen.quiet = pa.quiet;
    screen.several = runs.size() > 1;
    screen.total = runs.size();
    RecordFile rec;
    if (!pa.record.empty() && record_open(&rec, pa.record, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    bool listening = true;
    for (size_t i = 0; i < runs.size(); i++) {
        runs[i].root = pa.roots[i];
        runs[i].index = (int)i + 1;
        runs[i].screen = &screen;
        runs[i].rec = pa.record.empty() ? nullptr : &rec;
        runs[i].plan = &plan;
        if (listen_on(runs[i].root, &runs[i].conn, &error) != 0) {
            fprintf(stderr, "station: %s: %s\n", runs[i].root.c_str(), error.c_str());
            listening = false;
        }
    }
    if (!listening) {
        for (auto &r : runs) station_close(&r.conn);
        record_close(&rec, nullptr);
        return PLAN_EXIT_LINK;
    }

    signal(SIGINT, on_interrupt);
    if (!screen.several && !pa.quiet)
        printf("plan %s (%s, sha256 %.12s) on %s\n", plan.name.c_str(), plan.file.c_str(),
               plan.sha256.c_str(), runs[0].root.c_str());
    else if (screen.several)
        printf("plan %s (%s, sha256 %.12s) on %zu handsets\n", plan.name.c_str(), plan.file.c_str(),
               plan.sha256.c_str(), runs.size());
    fflush(stdout);
    std::vector<std::thread> threads;
    for (auto &r : runs) threads.emplace_back(run_handset, &r, connect_ms);
    for (auto &t : threads) t.join();
    signal(SIGINT, SIG_DFL);

    std::vector<RunRecord> records;
    size_t passed = 0, unreached = 0;
    for (const auto &r : runs) {
        records.push_back(r.record);
        if (r.record.verdict == PLAN_PASSED) passed++;
        if (r.record.agent_version.empty() && r.record.passed + r.record.failed == 0) unreached++;
    }
    if (screen.several)
        printf("%zu handsets: %zu passed, %zu failed\n", runs.size(), passed, runs.size() - passed);
    else
        printf("%s\n", results_verdict_line(runs[0].record).c_str());

    int status = passed == runs.size()               ? PLAN_EXIT_OK
                 : passed + unreached == runs.size() ? PLAN_EXIT_LINK
                                                     : PLAN_EXIT_FAILED;
    if (!pa.json.empty() &&
        results_write_file(pa.json, json_text(results_json(plan, records)), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = status == PLAN_EXIT_OK ? PLAN_EXIT_FAILED : status;
    }
    if (!pa.junit.empty() &&
        results_write_file(pa.junit, results_junit(plan, records), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = status == PLAN_EXIT_OK ? PLAN_EXIT_FAILED : status;
    }
    if (record_close(&rec, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = status == PLAN_EXIT_OK ? PLAN_EXIT_FAILED : status;
    }
    return status;
}

namespace {

struct ReplayScreen {
    bool verbose = false;
    const std::vector<RecordedFrame> *frames = nullptr;
};

std::string answer_text(bool answered, int32_t result, const std::vector<uint8_t> &bytes) {
    if (!answered) return "no answer";
    std::string hex = station_hex(bytes);
    if (hex.size() > 48)
        hex = hex.substr(0, 48) + "... (" + std::to_string(bytes.size()) + " bytes)";
    return std::to_string(result) + (hex.empty() ? "" : " " + hex);
}

void on_replayed(void *ctx, const RecordedRun &run, const ReplayOutcome &o) {
    ReplayScreen *s = static_cast<ReplayScreen *>(ctx);
    if (o.same && !s->verbose) return;
    const RecordedFrame &last = run.frames[o.first + o.count - 1];
    std::string where = "  frame " + std::to_string(o.first + 1) +
                        (o.count > 1 ? "-" + std::to_string(o.first + o.count) : "") + ", step " +
                        std::to_string(last.step) + " \"" + last.name + "\": ";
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
    fflush(stdout);
}

}  // namespace

int station_replay_main(const std::vector<std::string> &args, int connect_ms) {
    std::string file, root;
    long run_number = 0;
    bool verbose = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_REPLAY_USAGE, kReplayHelp);
            return PLAN_EXIT_OK;
        } else if (a == "--root" && has_value) {
            root = args[++i];
        } else if (a == "--run" && has_value &&
                   station_parse_number(args[i + 1], 1, 1000000, &run_number)) {
            i++;
        } else if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (a[0] == '-' || !file.empty()) {
            return usage_error(STATION_REPLAY_USAGE, "bad argument " + a);
        } else {
            file = a;
        }
    }
    if (file.empty()) return usage_error(STATION_REPLAY_USAGE, "which record?");
    if (!root.empty()) setenv("HANDSET_ROOT", root.c_str(), 1);
    if (handset_require_root("station") != 0) return PLAN_EXIT_USAGE;
    std::vector<RecordedRun> runs;
    std::string error;
    if (replay_load(file, &runs, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    const RecordedRun *run = nullptr;
    for (const auto &r : runs)
        if (r.run == run_number || (run_number == 0 && runs.size() == 1)) run = &r;
    if (!run) {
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
    StationConn conn;
    if (station_listen(&conn, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_LINK;
    }
    printf("replaying %zu frames of run %d (plan %s, recorded on %s) on %s\n", run->frames.size(),
           run->run, run->plan_name.c_str(), run->root.c_str(), handset_root());
    fflush(stdout);
    ReplayScreen screen;
    screen.verbose = verbose;
    ReplayOptions opt;
    opt.connect_ms = connect_ms;
    opt.stop = &s_stop;
    opt.progress = on_replayed;
    opt.progress_ctx = &screen;
    ReplayReport report;
    signal(SIGINT, on_interrupt);
    int status = replay_run(*run, &conn, opt, &report);
    signal(SIGINT, SIG_DFL);
    station_close(&conn);
    if (!report.error.empty()) fprintf(stderr, "station: %s\n", report.error.c_str());
    printf("%zu of %zu exchanges answered as recorded, %zu differently%s\n", report.same,
           report.outcomes.size(), report.different, s_stop.load() ? " (interrupted)" : "");
    return status;
}
