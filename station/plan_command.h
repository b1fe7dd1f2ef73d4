// The `station plan` and `station replay` command lines: the words after the command name,
// with the connect time-out of the station's own options. They return the exit status.
#pragma once

#include <string>
#include <vector>

// Exit status of both: 0 every step passed (every answer the same), 1 a step failed (an answer
// differed), 2 bad usage or a bad plan or record, 3 no agent.
enum { PLAN_EXIT_OK = 0, PLAN_EXIT_FAILED = 1, PLAN_EXIT_USAGE = 2, PLAN_EXIT_LINK = 3 };

#define STATION_PLAN_USAGE \
    "plan FILE [--root ROOT ...] [--json FILE] [--junit FILE] [--record FILE] [--quiet]"
#define STATION_REPLAY_USAGE "replay FILE [--root ROOT] [--run N] [--verbose]"

int station_plan_main(const std::vector<std::string> &args, int connect_ms);
int station_replay_main(const std::vector<std::string> &args, int connect_ms);
