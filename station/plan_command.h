// The station's commands of whole runs: `station plan`, `replay`, `report`, `yield` and
// `outbox`, each given the words after its name and the connect time-out of the station's own
// options. They return the exit status.
#pragma once

#include <string>
#include <vector>

// Exit status: 0 every step passed (every answer the same), 1 a step failed or did not run
// (an answer differed), 2 bad usage or a bad plan or record, 3 no agent, or no store.
enum { PLAN_EXIT_OK = 0, PLAN_EXIT_FAILED = 1, PLAN_EXIT_USAGE = 2, PLAN_EXIT_LINK = 3 };

#define STATION_PLAN_USAGE                                                                \
    "plan FILE [--root ROOT [--dut ID|ask]] ... [--json FILE] [--junit FILE] [--journal " \
    "FILE] [--record FILE] [--store URL] [--station NAME] [--quiet]"
#define STATION_REPLAY_USAGE \
    "replay FILE [--root ROOT] [--run N] [--bytes] [--plan FILE] [--verbose]"
#define STATION_REPORT_USAGE                                                                  \
    "report JOURNAL [--json FILE] [--junit FILE] [--store URL [--outbox FILE] [--wait SEC]] " \
    "[--quiet]"
#define STATION_YIELD_USAGE "yield --store URL [--since TIME] [--plan NAME] [--json|--csv]"
#define STATION_OUTBOX_USAGE "outbox --store URL [--outbox FILE] [--wait SEC]"

int station_plan_main(const std::vector<std::string> &args, int connect_ms);
int station_replay_main(const std::vector<std::string> &args, int connect_ms);
int station_report_main(const std::vector<std::string> &args, int connect_ms);
int station_yield_main(const std::vector<std::string> &args, int connect_ms);
int station_outbox_main(const std::vector<std::string> &args, int connect_ms);
