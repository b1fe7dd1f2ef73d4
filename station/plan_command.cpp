// `station plan`: see plan_command.h.
//
// Several handsets run side by side, a thread and a link each. The handset root decides where
// a link listens, and the platform layer reads the root from the environment, so every link is
// made on the main thread, one root after the other, before any runner starts; after that no
// thread touches the environment.
//
// A run goes in two phases: every handset is linked and identified first, so that two handsets
// of one identity are refused before any step's frame; then the steps run. Every step goes to
// the journal and the results store's outbox as soon as it has its verdict; the JSON and JUnit
// files are made from the journal at the end, as `station report` would make them.
#include "station/plan_command.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/paths.h"
#include "station/command_line.h"
#include "station/journal.h"
#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/prompt_terminal.h"
#include "station/replay.h"
#include "station/results.h"
#include "station/run_recorder.h"

namespace {

const char kPlanHelp[] =
    "Runs a test plan (a JSON file of steps: station commands with their words, what counts\n"
    "as a pass, polling, retries, what to do on a failure) on the agent of each handset, the\n"
    "handsets in parallel. One handset: a line per step; several: a line per handset.\n"
    "\n"
    "  --root ROOT      a handset (repeat for several; default: the station's --root)\n"
    "  --dut ID         the handset of the --root before it, by the serial number on its label\n"
    "                   (SERIAL,IMEI gives both, ,IMEI the IMEI alone); --dut ask asks for a\n"
    "                   barcode at the terminal; before any --root, for every handset\n"
    "  --json FILE      every run as JSON: handset, plan, each step with its measurements,\n"
    "                   frames, verdict and duration\n"
    "  --junit FILE     JUnit XML, a test suite per handset and a test case per step\n"
    "  --journal FILE   the results as they happen, a line per step (default: the --json or\n"
    "                   --junit file with .journal added); `station report` makes the files\n"
    "                   again from it after a station was stopped\n"
    "  --record FILE    every frame and answer, for `station replay`\n"
    "  --store URL      every run, step and measurement into the line's results store: a\n"
    "                   SQLite file (results.db) or postgresql://USER@HOST/DB (keep the\n"
    "                   password in ~/.pgpass, not in the URL)\n"
    "  --outbox FILE    where records wait while the store is away (default: one file per\n"
    "                   store in ~/.local/state/station)\n"
    "  --store-wait SEC how long the end of the plan waits for the store (default 30)\n"
    "  --station NAME   this station's name in the store (default: the host's name)\n"
    "  --quiet          only the verdict line (one handset) or the handset lines\n"
    "\n"
    "A handset is named by its serial number and IMEI, which its agent answers, or --dut gives\n"
    "(both must agree); two handsets of one identity are refused before any step. A handset\n"
    "that nothing names is still tested, and its records name its root instead.\n"
    "A step with a prompt asks its question at the terminal once its command has passed (y or\n"
    "n); without a terminal such a step ends in an error: run it at a terminal, or on a\n"
    "station server (`station serve --plan`).\n"
    "Output files are checked before the first frame. Ctrl-C stops after the running exchange\n"
    "(the steps marked \"always\" still run, to switch things off); the results say which\n"
    "steps did not run. A second Ctrl-C ends at once.\n"
    "Exit status: 0 every step passed on every handset, 1 a step failed or did not run, 2 bad\n"
    "usage or plan, 3 no agent connected.\n"
    "Example: station plan station/plans/full.json --root /tmp/r1 --junit results.xml\n"
    "\n"
    "A step names a command of `station --help` with its words (\"args\"); "
    "station/plans/full.json\n"
    "shows every kind of step and station/plans/plan.schema.json describes every field.";

// Makes the link of one root. The environment names the root only for this call.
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
    TerminalAsker *asker = nullptr;
    std::string dut;  // --dut as given: "", "ask" or an identity
    StationConn conn;
    RunRecord record;
    int index = 0;  // from 1, the run's number in the journal and the record file
    Screen *screen = nullptr;
    RecordFile *rec = nullptr;
    RunRecorder *recorder = nullptr;
    const Plan *plan = nullptr;
    PlanRunOptions opt;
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
            if (!s.quiet) s.line(results_step_line(record, step));
            break;
    }
}

// A step's question, at the terminal: the status line goes out of its way first.
PromptAnswer on_ask(void *ctx, const Plan &plan, size_t step, const RunRecord &record,
                    int timeout_ms, std::string *by, std::string *why) {
    HandsetRun *h = static_cast<HandsetRun *>(ctx);
    {
        std::lock_guard<std::mutex> hold(h->screen->lock);
        h->screen->clear_status();
        fflush(stdout);
    }
    return prompt_terminal_plan_ask(h->asker, plan, step, record, timeout_ms, by, why);
}

void on_frame(void *ctx, size_t step, const PlanFrame &frame) {
    HandsetRun *h = static_cast<HandsetRun *>(ctx);
    const std::string name = step == 0 ? "identify" : h->plan->steps[step - 1].name;
    record_frame(h->rec, h->index, step, name, frame);
}

void on_step_done(void *ctx, const RunRecord &record, size_t step) {
    HandsetRun *h = static_cast<HandsetRun *>(ctx);
    recorder_step(h->recorder, h->index, record, step);
    if (h->rec) record_step(h->rec, h->index, record, step);
}

// The first phase: the link, the agent's version and the handset's identity.
void connect_handset(HandsetRun *h) {
    if (h->rec) record_run_start(h->rec, h->index, *h->plan, h->record);
    plan_connect(&h->conn, h->opt, &h->record);
}

// The second phase: the steps (or, for a handset refused or not reached, their errors).
void run_handset(HandsetRun *h) {
    Screen &s = *h->screen;
    if (!s.several && !s.quiet) {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!h->record.agent_version.empty()) s.line("agent: " + h->record.agent_version);
        if (identity_known(h->record.handset))
            s.line("handset: " + identity_label(h->record.handset, h->record.root) + " (from " +
                   (h->record.handset.source == IDENTITY_AGENT ? "its agent" : "the station") +
                   ")");
        if (!h->record.note.empty()) s.line("note: " + h->record.note);
    }
    recorder_run_start(h->recorder, h->index, h->record);
    plan_run_steps(*h->plan, &h->conn, h->opt, &h->record);
    recorder_run_end(h->recorder, h->index, h->record);
    if (h->rec) record_run_end(h->rec, h->index, h->record);
    station_close(&h->conn);
    std::lock_guard<std::mutex> hold(s.lock);
    s.done++;
    if (s.several) {
        s.line(results_handset_line(h->record));
        if (s.done < s.total)
            s.status("  running: " + std::to_string(s.done) + " of " + std::to_string(s.total) +
                     " handsets done");
    }
}

template <typename Fn>
void on_every_handset(std::vector<HandsetRun> &runs, Fn fn) {
    std::vector<std::thread> threads;
    for (auto &r : runs) threads.emplace_back(fn, &r);
    for (auto &t : threads) t.join();
}

struct PlanArgs {
    std::string file, json, junit, journal, record, store, outbox, station;
    std::vector<std::pair<std::string, std::string>> roots;  // each with its --dut
    std::string every_dut;                                   // a --dut before any --root
    int store_wait_ms = 30000;
    bool quiet = false;
};

int parse_plan_args(const std::vector<std::string> &args, PlanArgs *out) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::string v;
        if (command_option(args, &i, "--root", &v)) {
            out->roots.push_back({v, ""});
        } else if (command_option(args, &i, "--dut", &v)) {
            std::string &dut = out->roots.empty() ? out->every_dut : out->roots.back().second;
            if (!dut.empty())
                return command_usage_error(STATION_PLAN_USAGE, "two --dut for one handset");
            dut = v;
        } else if (command_option(args, &i, "--json", &out->json) ||
                   command_option(args, &i, "--junit", &out->junit) ||
                   command_option(args, &i, "--journal", &out->journal) ||
                   command_option(args, &i, "--record", &out->record) ||
                   command_option(args, &i, "--store", &out->store) ||
                   command_option(args, &i, "--outbox", &out->outbox) ||
                   command_option(args, &i, "--station", &out->station)) {
        } else if (command_option(args, &i, "--store-wait", &v)) {
            if (!command_seconds(v, &out->store_wait_ms))
                return command_usage_error(STATION_PLAN_USAGE, "--store-wait takes seconds");
        } else if (a == "--quiet" || a == "-q") {
            out->quiet = true;
        } else if (a[0] == '-' || !out->file.empty()) {
            return command_usage_error(STATION_PLAN_USAGE, "bad argument " + a);
        } else {
            out->file = a;
        }
    }
    if (out->file.empty()) return command_usage_error(STATION_PLAN_USAGE, "which plan?");
    for (size_t i = 0; i < out->roots.size(); i++)
        for (size_t k = 0; k < i; k++)
            if (command_absolute(out->roots[i].first) == command_absolute(out->roots[k].first))
                return command_usage_error(STATION_PLAN_USAGE,
                                           "--root " + out->roots[i].first + " given twice");
    // Every root is checked before the first run starts: a plan never half runs.
    std::string why;
    for (const auto &root : out->roots)
        if (handset_check_root(root.first.c_str(), &why) != 0) {
            fprintf(stderr, "station: %s\n", why.c_str());
            return PLAN_EXIT_USAGE;
        }
    if (out->journal.empty() && !out->json.empty()) out->journal = out->json + ".journal";
    if (out->journal.empty() && !out->junit.empty()) out->journal = out->junit + ".journal";
    if (out->station.empty()) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        out->station = *host ? host : "station";
    }
    return 0;
}

// The identities the line gives: --dut, or a barcode scanned at the prompt. -1 after a message
// when one is not an identity or two name the same handset.
int line_identities(std::vector<HandsetRun> &runs) {
    for (auto &r : runs) {
        if (r.dut.empty()) continue;
        std::string text = r.dut, error;
        IdentitySource source = IDENTITY_DUT;
        if (r.dut == "ask") {
            printf("scan the barcode of the handset at %s: ", r.root.c_str());
            fflush(stdout);
            if (!std::getline(std::cin, text)) {
                fprintf(stderr, "\nstation: no barcode for the handset at %s\n", r.root.c_str());
                return -1;
            }
            while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
            source = IDENTITY_BARCODE;
        }
        if (identity_parse(text, source, &r.record.handset, &error) != 0) {
            fprintf(stderr, "station: %s: %s\n", r.root.c_str(), error.c_str());
            return -1;
        }
    }
    for (size_t i = 0; i < runs.size(); i++)
        for (size_t k = 0; k < i; k++)
            if (identity_same_handset(runs[i].record.handset, runs[k].record.handset)) {
                fprintf(stderr, "station: the handsets at %s and %s are both %s\n",
                        runs[k].root.c_str(), runs[i].root.c_str(),
                        identity_label(runs[i].record.handset, runs[i].root).c_str());
                return -1;
            }
    return 0;
}

// Two linked handsets that answer one identity: neither runs, as neither can be told apart in
// the records.
void refuse_twins(std::vector<HandsetRun> &runs) {
    for (size_t i = 0; i < runs.size(); i++)
        for (size_t k = 0; k < runs.size(); k++) {
            RunRecord &a = runs[i].record;
            const RunRecord &b = runs[k].record;
            if (i == k || !a.error.empty() || !identity_known(a.handset) ||
                !identity_same_handset(a.handset, b.handset))
                continue;
            a.error = "refused: the handset at " + b.root + " is " +
                      identity_label(b.handset, b.root) + " too";
        }
}

// Every output file can be written, before the first frame. -1 after a message otherwise.
int check_outputs(const PlanArgs &pa) {
    for (const std::string *file : {&pa.json, &pa.junit, &pa.journal, &pa.record}) {
        std::string error;
        if (!file->empty() && results_check_writable(*file, &error) != 0) {
            fprintf(stderr, "station: %s\n", error.c_str());
            return -1;
        }
    }
    return 0;
}

// What happens to the store is a warning: on standard error, the status line out of its way.
void print_store_report(void *ctx, const std::string &line) {
    Screen *s = static_cast<Screen *>(ctx);
    std::lock_guard<std::mutex> hold(s->lock);
    s->clear_status();
    fflush(stdout);
    fprintf(stderr, "station: %s\n", line.c_str());
}

// The files of --json and --junit, from the journal (or, without one, from the records in
// memory). -1 after a message when one could not be written.
int write_results(const PlanArgs &pa, const std::vector<HandsetRun> &runs) {
    if (pa.json.empty() && pa.junit.empty()) return 0;
    std::vector<RunRecord> records;
    std::string error;
    int rc = 0;
    if (!pa.journal.empty()) {
        Plan plan;
        bool closed;
        if (journal_read(pa.journal, &plan, &records, &closed, &error) != 0) {
            fprintf(stderr, "station: %s; the results come from memory\n", error.c_str());
            records.clear();
            rc = -1;
        }
    }
    if (records.empty())
        for (const auto &r : runs) records.push_back(r.record);
    if (!pa.json.empty() &&
        results_write_file(pa.json, results_json_text(results_json(records)), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        rc = -1;
    }
    if (!pa.junit.empty() && results_write_file(pa.junit, results_junit(records), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        rc = -1;
    }
    return rc;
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
        pa.roots.push_back({handset_root(), ""});
    }
    Plan plan;
    std::string error;
    if (plan_load(pa.file, &plan, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    StoreUrl store_url;
    // A store file that cannot be made is a mistake of the command line, not a store that is
    // away for a while.
    if (!pa.store.empty() && (store_url_parse(pa.store, &store_url, &error) != 0 ||
                              (store_url.kind == STORE_SQLITE &&
                               results_check_writable(store_url.target, &error) != 0))) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    if (check_outputs(pa) != 0) return PLAN_EXIT_USAGE;

    std::vector<HandsetRun> runs(pa.roots.size());
    Screen screen;
    screen.tty = command_stdout_is_tty();
    screen.quiet = pa.quiet;
    screen.several = runs.size() > 1;
    screen.total = runs.size();
    RecordFile rec;
    Journal journal;
    Outbox *outbox = nullptr;
    RunRecorder recorder;
    TerminalAsker asker;
    asker.several = screen.several;
    asker.stop = command_interrupted();
    for (size_t i = 0; i < runs.size(); i++) {
        HandsetRun &h = runs[i];
        h.root = pa.roots[i].first;
        h.dut = pa.roots[i].second.empty() ? pa.every_dut : pa.roots[i].second;
        h.index = (int)i + 1;
        h.screen = &screen;
        h.rec = pa.record.empty() ? nullptr : &rec;
        h.recorder = &recorder;
        h.plan = &plan;
        h.record.station = pa.station;
        h.record.root = command_absolute(h.root);
        plan_record_start(plan, &h.record);
        h.opt.connect_ms = connect_ms;
        h.opt.progress = on_progress;
        h.opt.progress_ctx = &h;
        h.opt.step_done = on_step_done;
        h.opt.step_done_ctx = &h;
        h.asker = &asker;
        h.opt.ask = on_ask;
        h.opt.ask_ctx = &h;
        if (h.rec) {
            h.opt.frame = on_frame;
            h.opt.frame_ctx = &h;
        }
        h.opt.stop = command_interrupted();
    }
    if (line_identities(runs) != 0) return PLAN_EXIT_USAGE;
    if ((!pa.record.empty() && record_open(&rec, pa.record, &error) != 0) ||
        (!pa.journal.empty() &&
         journal_open(&journal, pa.journal, plan, pa.station, &error) != 0) ||
        (!pa.store.empty() &&
         outbox_open(pa.outbox.empty() ? outbox_default_file(store_url) : pa.outbox, &outbox,
                     &error) != 0)) {
        fprintf(stderr, "station: %s\n", error.c_str());
        record_close(&rec, nullptr);
        journal_close(&journal, nullptr);
        return PLAN_EXIT_USAGE;
    }
    recorder.journal = pa.journal.empty() ? nullptr : &journal;
    recorder.outbox = outbox;
    bool listening = true;
    for (auto &h : runs)
        if (listen_on(h.root, &h.conn, &error) != 0) {
            fprintf(stderr, "station: %s: %s\n", h.root.c_str(), error.c_str());
            listening = false;
        }
    if (!listening) {
        for (auto &h : runs) station_close(&h.conn);
        record_close(&rec, nullptr);
        journal_close(&journal, nullptr);
        outbox_close(outbox);
        return PLAN_EXIT_LINK;
    }
    // Records left from an earlier run go first, while this one starts.
    std::unique_ptr<StoreSender> sender;
    if (outbox) sender.reset(new StoreSender(outbox, store_url, print_store_report, &screen));
    recorder.sender = sender.get();

    command_catch_interrupt(true);
    if (!screen.several && !pa.quiet)
        printf("plan %s (%s, sha256 %.12s) on %s\n", plan.name.c_str(), plan.file.c_str(),
               plan.sha256.c_str(), runs[0].record.root.c_str());
    else if (screen.several)
        printf("plan %s (%s, sha256 %.12s) on %zu handsets\n", plan.name.c_str(), plan.file.c_str(),
               plan.sha256.c_str(), runs.size());
    fflush(stdout);
    screen.status("  ...  waiting for " +
                  (screen.several ? std::to_string(runs.size()) + " agents" : "the agent") +
                  " to connect (up to " + std::to_string(connect_ms / 1000) + " s)");
    on_every_handset(runs, connect_handset);
    refuse_twins(runs);
    on_every_handset(runs, run_handset);
    command_catch_interrupt(false);

    size_t passed = 0, unreached = 0;
    for (const auto &h : runs) {
        if (h.record.verdict == PLAN_PASSED) passed++;
        if (!h.record.linked) unreached++;
    }
    if (screen.several)
        printf("%zu handsets: %zu passed, %zu failed\n", runs.size(), passed, runs.size() - passed);
    else
        printf("%s\n", results_verdict_line(runs[0].record).c_str());
    fflush(stdout);

    int status = passed == runs.size()               ? PLAN_EXIT_OK
                 : passed + unreached == runs.size() ? PLAN_EXIT_LINK
                                                     : PLAN_EXIT_FAILED;
    bool written = journal_close(&journal, &error) == 0;
    if (!written) fprintf(stderr, "station: %s\n", error.c_str());
    if (write_results(pa, runs) != 0) written = false;
    if (record_close(&rec, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        written = false;
    }
    if (!recorder_error(&recorder).empty()) {
        fprintf(stderr, "station: %s\n", recorder_error(&recorder).c_str());
        written = false;
    }
    if (sender) {
        sender->drain_and_tell(pa.store_wait_ms);
        sender.reset();
    }
    outbox_close(outbox);
    return !written && status == PLAN_EXIT_OK ? PLAN_EXIT_FAILED : status;
}
