// `station report`: the results files of a journal, made again, for a run whose station was
// stopped before it wrote them (see journal.h), and the runs' ends for the results store, which
// a killed station never sent.
//
// Every record of every run of the journal goes to the store again through the outbox the
// station used (by default the store's own): the store keeps each key once and the first end of
// a run, so what the station did send stays as it was, a report made twice stores nothing
// twice, and records still waiting in that outbox from the killed station go first, in order.
#include <cstdio>

#include "station/command_line.h"
#include "station/journal.h"
#include "station/outbox.h"
#include "station/plan_command.h"
#include "station/results.h"
#include "station/store_sender.h"

namespace {

const char kReportHelp[] =
    "Makes the results of a journal (`station plan --journal`, or the .journal beside its\n"
    "--json or --junit file) again: the summary of each run, and the --json and --junit files\n"
    "as `station plan` makes them. A journal whose station was stopped half-way still gives\n"
    "every step it finished; the steps it never reached are errors, not run.\n"
    "  --store URL    also give the results store every run of the journal with its end (a\n"
    "                 killed station never sent the end): records the store holds already\n"
    "                 are not stored again\n"
    "  --outbox FILE  the outbox the station used, when `station plan` was given one\n"
    "  --wait SEC     how long to try while the store is away (default 10)\n"
    "  --quiet        only the handset lines\n"
    "Exit status: 0 every step of every run passed, 1 otherwise (or records still wait for\n"
    "the store), 2 bad usage or journal.";

void print_store_line(void *, const std::string &line) {
    fprintf(stderr, "station: %s\n", line.c_str());
}

// Every record of the runs into the outbox, then to the store: 0 when the store has them all.
int send_runs(const std::vector<RunRecord> &runs, const StoreUrl &url, const std::string &file,
              int wait_ms) {
    Outbox *outbox = nullptr;
    std::string error;
    if (outbox_open(file.empty() ? outbox_default_file(url) : file, &outbox, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return -1;
    }
    size_t records = 0;
    for (const auto &r : runs) {
        std::vector<StoreRecord> all = {store_record_run(r)};
        for (size_t i = 0; i < r.steps.size(); i++) all.push_back(store_record_step(r, i));
        all.push_back(store_record_end(r));
        for (const auto &record : all) {
            if (outbox_add(outbox, record, &error) != 0) {
                fprintf(stderr, "station: %s\n", error.c_str());
                outbox_close(outbox);
                return -1;
            }
            records++;
        }
    }
    long left;
    {
        StoreSender sender(outbox, url, print_store_line, nullptr);
        left = sender.drain_and_tell(wait_ms);
    }
    if (left == 0)
        printf("%zu runs (%zu records) are in the results store %s\n", runs.size(), records,
               url.shown.c_str());
    outbox_close(outbox);
    return left == 0 ? 0 : -1;
}

}  // namespace

int station_report_main(const std::vector<std::string> &args, int) {
    std::string file, json_file, junit_file, store, outbox_file_name, wait_text;
    int wait_ms = 10000;
    bool quiet = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_REPORT_USAGE, kReportHelp);
            return PLAN_EXIT_OK;
        } else if (command_option(args, &i, "--json", &json_file) ||
                   command_option(args, &i, "--junit", &junit_file) ||
                   command_option(args, &i, "--store", &store) ||
                   command_option(args, &i, "--outbox", &outbox_file_name)) {
        } else if (command_option(args, &i, "--wait", &wait_text)) {
            if (!command_seconds(wait_text, &wait_ms))
                return command_usage_error(STATION_REPORT_USAGE, "--wait takes seconds");
        } else if (a == "--quiet" || a == "-q") {
            quiet = true;
        } else if (a[0] == '-' || !file.empty()) {
            return command_usage_error(STATION_REPORT_USAGE, "bad argument " + a);
        } else {
            file = a;
        }
    }
    if (file.empty()) return command_usage_error(STATION_REPORT_USAGE, "which journal?");
    std::string error;
    StoreUrl url;
    if (!store.empty() &&
        (store_url_parse(store, &url, &error) != 0 ||
         (url.kind == STORE_SQLITE && results_check_writable(url.target, &error) != 0))) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    if (store.empty() && (!outbox_file_name.empty() || !wait_text.empty()))
        return command_usage_error(STATION_REPORT_USAGE, "--outbox and --wait go with --store");
    for (const std::string *out : {&json_file, &junit_file})
        if (!out->empty() && results_check_writable(*out, &error) != 0) {
            fprintf(stderr, "station: %s\n", error.c_str());
            return PLAN_EXIT_USAGE;
        }
    Plan plan;
    std::vector<RunRecord> runs;
    bool closed;
    if (journal_read(file, &plan, &runs, &closed, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    if (!closed) printf("%s: its station stopped before the end of the runs\n", file.c_str());
    bool all = !runs.empty();
    for (const auto &r : runs) {
        printf("%s", quiet ? (results_handset_line(r) + "\n").c_str() : results_summary(r).c_str());
        all = all && r.verdict == PLAN_PASSED;
    }
    if (runs.empty()) printf("%s: no run began\n", file.c_str());
    int status = all ? PLAN_EXIT_OK : PLAN_EXIT_FAILED;
    if (!json_file.empty() &&
        results_write_file(json_file, results_json_text(results_json(runs)), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = PLAN_EXIT_FAILED;
    }
    if (!junit_file.empty() && results_write_file(junit_file, results_junit(runs), &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = PLAN_EXIT_FAILED;
    }
    if (!store.empty() && send_runs(runs, url, outbox_file_name, wait_ms) != 0)
        status = PLAN_EXIT_FAILED;
    return status;
}
