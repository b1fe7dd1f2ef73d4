// Command-line helpers of the station's run commands: see command_line.h.
#include "station/command_line.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag is set from a signal handler");
std::atomic<bool> s_interrupted(false);

void on_interrupt(int) {
    s_interrupted.store(true);
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the station at once
}

}  // namespace

int command_usage_error(const char *usage, const std::string &message) {
    fprintf(stderr, "station: %s\nusage: station %s\n", message.c_str(), usage);
    return 2;
}

void command_catch_interrupt(bool on) {
    signal(SIGINT, on ? on_interrupt : SIG_DFL);
}

const std::atomic<bool> *command_interrupted() {
    return &s_interrupted;
}

bool command_stdout_is_tty() {
    return isatty(STDOUT_FILENO) == 1;
}

std::string command_absolute(const std::string &path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

bool command_seconds(const std::string &text, int *ms) {
    char *end = nullptr;
    double s = strtod(text.c_str(), &end);
    if (text.empty() || *end || !(s >= 0) || s > 86400) return false;
    *ms = (int)(s * 1000);
    return true;
}

bool command_option(const std::vector<std::string> &args, size_t *i, const char *name,
                    std::string *value) {
    if (args[*i] != name || *i + 1 >= args.size()) return false;
    *value = args[++*i];
    return true;
}
