// `station report`: the results files of a journal, made again, for a run whose station was
// stopped before it wrote them (see journal.h).
#include <cstdio>

#include "station/command_line.h"
#include "station/journal.h"
#include "station/plan_command.h"
#include "station/results.h"

namespace {

const char kReportHelp[] =
    "Makes the results of a journal (`station plan --journal`, or the .journal beside its\n"
    "--json or --junit file) again: the summary of each run, and the --json and --junit files\n"
    "as `station plan` makes them. A journal whose station was stopped half-way still gives\n"
    "every step it finished; the steps it never reached are errors, not run.\n"
    "  --quiet   only the handset lines\n"
    "Exit status: 0 every step of every run passed, 1 otherwise, 2 bad usage or journal.";

}  // namespace

int station_report_main(const std::vector<std::string> &args, int) {
    std::string file, json_file, junit_file;
    bool quiet = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n%s\n", STATION_REPORT_USAGE, kReportHelp);
            return PLAN_EXIT_OK;
        } else if (command_option(args, &i, "--json", &json_file) ||
                   command_option(args, &i, "--junit", &junit_file)) {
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
    return status;
}
