// `station yield` and `station outbox`: the line's results store as its engineers read it, and
// the records a station still holds for it.
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "station/command_line.h"
#include "station/outbox.h"
#include "station/plan_command.h"
#include "station/results_store.h"
#include "station/store_sender.h"
#include "station/yield_report.h"

namespace {

// Printed below the usage line by station_yield_main, which adds the final newline. The options
// and exit statuses listed here have to follow that function's argument loop and returns.
const char kYieldHelp[] =
    "The yield of the line from its results store (`station plan --store`), per plan: the\n"
    "handsets that passed at their first run (first-pass yield) and at their last (final\n"
    "yield), the steps that fail most with their counts, the handsets tested again, and the\n"
    "figures of each station.\n"
    "  --store URL    a SQLite file or postgresql://USER@HOST/DB\n"
    "  --since TIME   runs from then: 8h, 2d, 30m ago, 2024-05-01, 2024-05-01T08:00 (local\n"
    "                 time) or 2024-05-01T06:00:00Z (default: every run)\n"
    "  --plan NAME    one plan only (its name, as the results show it)\n"
    "  --json, --csv  for machines, instead of the table\n"
    "Exit status: 0, 2 bad usage, 3 the store cannot be read.";

// The default of 10 seconds repeats the initial wait_ms in station_outbox_main; change both
// together.
const char kOutboxHelp[] =
    "Shows how many records this station still holds for the results store, and sends them.\n"
    "  --store URL    the store (as `station plan --store` was given it)\n"
    "  --outbox FILE  the outbox, when `station plan` was given one\n"
    "  --wait SEC     how long to try while the store is away (default 10)\n"
    "Exit status: 0 nothing left to send, 1 records still wait, 2 bad usage.";

// The --store of a command: 0, or the usage status after a message.
int store_of(const std::string &text, const char *usage, StoreUrl *url) {
    std::string error;
    // An empty text covers both a missing --store and one given an empty value.
    if (text.empty()) return command_usage_error(usage, "which store?");
    if (store_url_parse(text, url, &error) != 0) return command_usage_error(usage, error);
    return 0;
}

}  // namespace

int station_yield_main(const std::vector<std::string> &args, int) {
    // The early default for `since` lets every run through when --since is absent, so the query
    // needs no separate form without a time limit.
    std::string store, since = "1970-01-01T00:00:00Z", since_text, plan, format = "table";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::string error;
        // Help ends the command as soon as it is met, before the store is required or opened. A
        // bad argument ahead of it is still reported first.
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_YIELD_USAGE, kYieldHelp);
            return PLAN_EXIT_OK;
        } else if (command_option(args, &i, "--store", &store) ||
                   command_option(args, &i, "--plan", &plan)) {
        } else if (command_option(args, &i, "--since", &since_text)) {
            // The current time is passed in as the base for relative forms such as 8h. `since`
            // then holds the parsed result, while since_text keeps the user's words.
            if (yield_parse_since(since_text, time(nullptr), &since, &error) != 0)
                return command_usage_error(STATION_YIELD_USAGE, error);
        } else if (a == "--json" || a == "--csv") {
            // Dropping the two dashes leaves "json" or "csv", the words compared when printing. If
            // both are given, the later one wins.
            format = a.substr(2);
        } else {
            return command_usage_error(STATION_YIELD_USAGE, "bad argument " + a);
        }
    }
    StoreUrl url;
    std::string error;
    if (store_of(store, STATION_YIELD_USAGE, &url) != 0) return PLAN_EXIT_USAGE;
    // Only a SQLite store is a file that can be tested beforehand; trouble with a database server
    // shows when it is opened. The target is the path to test, and `shown` is the form for
    // messages.
    if (url.kind == STORE_SQLITE && access(url.target.c_str(), R_OK) != 0) {
        fprintf(stderr, "station: results store %s: no such file\n", url.shown.c_str());
        return PLAN_EXIT_LINK;
    }
    ResultsStore *db = nullptr;
    std::vector<StoredRun> runs;
    // The runs are read only if the open succeeded. Both failures share this exit, so the close
    // also runs after a failed open, and `error` holds the message of the call that failed.
    if (results_store_open(url, &db, &error, RESULTS_STORE_READ_ONLY) != 0 ||
        results_store_runs(db, since, plan, &runs, &error) != 0) {
        results_store_close(db);
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_LINK;
    }
    // The report is computed from `runs` alone, so the store need not stay open during the
    // computing and printing.
    results_store_close(db);
    YieldReport report;
    // The filters travel with the report, so that its output can say which runs it covers.
    report.since = since;
    report.plan = plan;
    report.store = url.shown;
    yield_compute(runs, &report);
    // The JSON text gets its newline here, while the CSV and the table are printed as they come.
    // Passing them through "%s" keeps a percent sign in a plan name from being read as a format.
    if (format == "json")
        printf("%s\n", yield_json(report).dump(2).c_str());
    else if (format == "csv")
        printf("%s", yield_csv(report).c_str());
    else
        printf("%s", yield_table(report).c_str());
    return PLAN_EXIT_OK;
}

namespace {

// Callback for StoreSender's messages. They go to stderr, which leaves stdout to the summary; the
// unused pointer is the context, passed as nullptr below.
void print_report(void *, const std::string &line) {
    fprintf(stderr, "station: %s\n", line.c_str());
}

}  // namespace

int station_outbox_main(const std::vector<std::string> &args, int) {
    std::string store, file, wait_text;
    int wait_ms = 10000;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_OUTBOX_USAGE, kOutboxHelp);
            return PLAN_EXIT_OK;
        } else if (command_option(args, &i, "--store", &store) ||
                   command_option(args, &i, "--outbox", &file)) {
        } else if (command_option(args, &i, "--wait", &wait_text)) {
            if (!command_seconds(wait_text, &wait_ms))
                return command_usage_error(STATION_OUTBOX_USAGE, "--wait takes seconds");
        } else {
            return command_usage_error(STATION_OUTBOX_USAGE, "bad argument " + a);
        }
    }
    StoreUrl url;
    std::string error;
    if (store_of(store, STATION_OUTBOX_USAGE, &url) != 0) return PLAN_EXIT_USAGE;
    // The default file is derived from the store's URL, so --store has to be given as it was to
    // the plan for the same outbox to be found.
    if (file.empty()) file = outbox_default_file(url);
    // Without a file there is nothing to send, which counts as success. Testing first keeps this
    // ordinary case away from outbox_open, whose failure is an error.
    if (access(file.c_str(), F_OK) != 0) {
        printf("no outbox for %s (%s): nothing waits\n", url.shown.c_str(), file.c_str());
        return PLAN_EXIT_OK;
    }
    Outbox *outbox = nullptr;
    if (outbox_open(file, &outbox, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_USAGE;
    }
    // Counted before the sender starts, because draining lowers the number and the summary needs
    // the earlier one.
    long before = outbox_pending(outbox), left;
    {
        // The inner block destroys the sender before outbox_close, since the sender was given the
        // outbox pointer and must not outlive it.
        StoreSender sender(outbox, url, print_report, nullptr);
        left = sender.drain(wait_ms);
    }
    outbox_close(outbox);
    // With 12 records before and 5 left, this reports 7 sent and 5 still waiting, and the command
    // returns PLAN_EXIT_FAILED.
    printf("%ld records were waiting for %s, %ld sent, %ld still wait (%s)\n", before,
           url.shown.c_str(), before - left, left, file.c_str());
    return left == 0 ? PLAN_EXIT_OK : PLAN_EXIT_FAILED;
}
