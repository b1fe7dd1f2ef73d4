// Signals inside the handset root: see process.h.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/shell.h"

#ifndef HANDSET_TARGET  // the emulation's helpers
namespace {

// True when the real process `pid` runs in this handset root.
bool in_this_root(pid_t pid, const char *root) {
    std::string file = "/proc/" + std::to_string(pid) + "/environ";
    FILE *f = fopen(file.c_str(), "rb");  // the machine's /proc, deliberately not resolved
    // A process that has ended, or whose environment the caller may not read, counts as outside
    // the root.
    if (!f) return false;
    std::string env;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) env.append(buf, n);
    fclose(f);
    std::string want = std::string("HANDSET_ROOT=") + root;
    // Entries are separated by NUL bytes and compared whole, so with root "/tmp/a" the entry
    // "HANDSET_ROOT=/tmp/ab" does not match.
    for (size_t pos = 0; pos < env.size();) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        if (env.compare(pos, end - pos, want) == 0) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace
#endif

int proc_kill(pid_t pid, int sig) {
#ifdef HANDSET_TARGET
    return kill(pid, sig);
#else
    const char *root = handset_root();
    // kill() takes 0 and negative pids as process groups, and -1 as every process it may signal,
    // so these must stop here.
    if (!root || pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    if (in_this_root(pid, root)) return kill(pid, sig);
    std::string simulated = "/proc/" + std::to_string(pid);
    struct stat st;
    // No real process matched, so the pid must have a folder in the root's own /proc, or the call
    // fails with ESRCH.
    if (handset_stat(simulated.c_str(), &st) != 0) {
        errno = ESRCH;
        return -1;
    }
    handset_mkdirs("/sim");
    FILE *log = handset_fopen("/sim/signals.log", "a");
    if (log) {
        fprintf(log, "%d %d\n", (int)pid, sig);
        fclose(log);
    }
    // Other signals, such as 0 or SIGSTOP, are logged but leave the folder in place.
    if (sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP)
        shell_system(("rm -rf " + simulated).c_str());
    return 0;
#endif
}
