// Command-line helpers of the station's run commands: see command_line.h.
#include "station/command_line.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the station's commands their common handling of usage errors, Ctrl-C, paths and option
// words. The signal handler stores into one atomic flag, and command_interrupted hands out its
// address so that a run can poll it. Nothing clears the flag, so once set it stays set for the
// life of the process. The assertion demands an atomic that is lock-free in every case (2),
// because a lock taken inside a handler could deadlock.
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

std::string command_state_dir() {
    const char *state = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    return state && *state ? std::string(state) + "/station"
           : home && *home ? std::string(home) + "/.local/state/station"
                           : std::string("/tmp/station-") + std::to_string(getuid());
}

int command_make_folders(const std::string &dir) {
    std::string path = dir + "/";
    // The search starts at 1 to skip the root's slash, and the slash added above makes the last
    // folder count too: "/a/b" makes "/a", then "/a/b".
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return -1;
    // EEXIST also comes back for a plain file of that name, so the end result is checked.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

bool command_seconds(const std::string &text, int *ms) {
    char *end = nullptr;
    double s = strtod(text.c_str(), &end);
    // Written as !(s >= 0) so that "nan", which strtod accepts, is refused too.
    if (text.empty() || *end || !(s >= 0) || s > 86400) return false;
    *ms = (int)(s * 1000);
    return true;
}

bool command_option(const std::vector<std::string> &args, size_t *i, const char *name,
                    std::string *value) {
    // A name that is the last word has no value: false, with *i left where it was.
    if (args[*i] != name || *i + 1 >= args.size()) return false;
    *value = args[++*i];
    return true;
}
