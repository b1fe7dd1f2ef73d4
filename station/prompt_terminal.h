// Asking the operator at the station's terminal: the prompts of a plan's steps for `station
// plan` and `station replay`. Only a terminal can be asked: a station whose standard input is a
// file or a pipe has no operator in front of it, and its prompt steps end in an error that says
// so rather than waiting for an answer that never comes.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "station/plan_runner.h"

// "y", "yes", "n", "no" in any case, blanks around them ignored: 1 yes, 0 no, -1 neither.
int prompt_parse_answer(const std::string &word);

// Writes `question` to `out` and reads lines from in_fd until one is an answer, the time
// limit passes, the terminal closes (PROMPT_UNASKED) or *stop is set.
PromptAnswer prompt_terminal_ask(int in_fd, FILE *out, const std::string &question, int timeout_ms,
                                 const std::atomic<bool> *stop);

// PlanRunOptions::ask of a command at the terminal. The handsets of one call run side by side
// and their questions take turns; when several run, each question names its handset.
struct TerminalAsker {
    int in_fd = 0;
    FILE *out = stdout;
    bool several = false;
    const std::atomic<bool> *stop = nullptr;
    std::mutex turn;
};
PromptAnswer prompt_terminal_plan_ask(void *asker, const Plan &plan, size_t step,
                                      const RunRecord &record, int timeout_ms, std::string *by,
                                      std::string *why);
