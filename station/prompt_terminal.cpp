// Prompts at the terminal: see prompt_terminal.h. The terminal is read in its ordinary line
// mode, a byte at a time, so nothing typed after the answer is taken from the next question.
#include "station/prompt_terminal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

#include "station/handset_identity.h"
#include "station/measurement.h"

namespace {

using Clock = std::chrono::steady_clock;

// One line from the terminal: 1 read, 0 the time ran out or a stop came, -1 the terminal closed.
int read_line(int fd, Clock::time_point end, const std::atomic<bool> *stop, std::string *line) {
    line->clear();
    for (;;) {
        // Looked at again on each turn of the loop, so once for each byte read or slice waited.
        if (stop && stop->load()) return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // This also keeps a negative timeout from reaching poll, which would then wait without
        // limit.
        if (left.count() <= 0) return 0;
        // Short slices, so that a stop is seen at once.
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)std::min<long long>(left.count(), 100));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes is the end of the input; a line begun without its newline is not taken as an
        // answer.
        if (n <= 0) return -1;
        if (c == '\n') return 1;
        // Characters past 256 are read but dropped, so the rest of an overlong line is not taken
        // as the next one.
        if (line->size() < 256) *line += c;
    }
}

}  // namespace

int prompt_parse_answer(const std::string &word) {
    size_t a = word.find_first_not_of(" \t\r"), b = word.find_last_not_of(" \t\r");
    // A line of blanks has no first character to cut from, and substr would throw on npos.
    if (a == std::string::npos) return -1;
    std::string w = word.substr(a, b - a + 1);
    // tolower is undefined for negative values, which a plain char can hold.
    for (auto &c : w) c = (char)tolower((unsigned char)c);
    if (w == "y" || w == "yes") return 1;
    if (w == "n" || w == "no") return 0;
    return -1;
}

PromptAnswer prompt_terminal_ask(int in_fd, FILE *out, const std::string &question, int timeout_ms,
                                 const std::atomic<bool> *stop) {
    // One deadline covers the whole question: a reply that is neither yes nor no does not start
    // the time again.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    fprintf(out, "%s [y/n, %s s] ", question.c_str(),
            measurement_number_text(timeout_ms / 1000.0).c_str());
    // The question ends without a newline, so it might otherwise stay in the buffer while the
    // operator is waited for.
    fflush(out);
    for (;;) {
        std::string line;
        int rc = read_line(in_fd, end, stop, &line);
        if (rc < 0) {
            fprintf(out, "\n");
            return PROMPT_UNASKED;
        }
        if (rc == 0) {
            // read_line returns 0 both for a stop and for the time limit, so the flag is read
            // again to tell them apart.
            bool stopped = stop && stop->load();
            fprintf(out, stopped ? "\n  interrupted\n" : "\n  no answer in time\n");
            fflush(out);
            return stopped ? PROMPT_INTERRUPTED : PROMPT_NO_ANSWER;
        }
        int yes = prompt_parse_answer(line);
        if (yes >= 0) return yes ? PROMPT_YES : PROMPT_NO;
        fprintf(out, "  answer y or n: ");
        fflush(out);
    }
}

PromptAnswer prompt_terminal_plan_ask(void *ctx, const Plan &plan, size_t step,
                                      const RunRecord &record, int timeout_ms, std::string *by,
                                      std::string *why) {
    TerminalAsker *t = static_cast<TerminalAsker *>(ctx);
    if (!isatty(t->in_fd)) {
        *why =
            "this station has no terminal to ask at (its standard input is not one): run it "
            "at a terminal, or on a station server (`station serve --plan`), whose dashboard "
            "asks";
        return PROMPT_UNASKED;
    }
    // Held until the answer is in, so that two handsets' questions do not mix. The deadline is set
    // inside prompt_terminal_ask, so waiting for a turn uses up none of the question's time.
    std::lock_guard<std::mutex> hold(t->turn);
    // Steps are indexed from 0 and shown from 1.
    std::string question = "  ?   " + std::to_string(step + 1) + " " + plan.steps[step].name;
    if (t->several) question += " on " + identity_label(record.handset, record.root);
    question += ": " + plan.steps[step].prompt;
    PromptAnswer a = prompt_terminal_ask(t->in_fd, t->out, question, timeout_ms, t->stop);
    if (a == PROMPT_UNASKED) *why = "the terminal closed while it was asked";
    // On a timeout or an interruption neither *by nor *why is written.
    if (a == PROMPT_YES || a == PROMPT_NO) *by = "terminal";
    return a;
}
