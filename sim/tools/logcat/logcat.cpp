// logcat for a simulated handset: prints the root's Android log ("sim/log/main.log", already
// in the "time" form) and then follows it, like the handset's tool does with its buffer.
//
//   logcat [-v FORMAT] [-f FILE] [-d]
// -f writes to FILE instead of standard output, -d dumps what is there and exits. FORMAT is
// accepted for compatibility: every line already carries its time stamp.
//
// Started through the shell by a program, it follows only for as long as that program lives:
// it ends when that program goes away (its parent, or the parent of the shell that `system`
// put in between), so a simulated handset never leaves a follower behind.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "sim/tools/tool_support.h"

namespace {

volatile sig_atomic_t s_stop = 0;

void on_signal(int) {
    s_stop = 1;
}

// Field values of /proc/ENTRY/status (ENTRY a pid or "self"): the command name and the
// parent; false when it is gone or a zombie. "status" rather than "stat": a user-mode emulator
// answers a program's reads of its own "stat" itself, with the pids of the program's PID
// namespace.
bool process_info(const std::string &entry, std::string *comm, pid_t *ppid) {
    FILE *f = fopen(("/proc/" + entry + "/status").c_str(), "r");
    if (!f) return false;
    char line[256], name[64] = "", state = '?';
    int parent = -1;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "Name: %63[^\n]", name) == 1) continue;
        if (sscanf(line, "State: %c", &state) == 1) continue;
        if (sscanf(line, "PPid: %d", &parent) == 1) break;
    }
    fclose(f);
    if (parent < 0) return false;
    if (comm) *comm = name;
    if (ppid) *ppid = (pid_t)parent;
    return state != 'Z' && state != 'X';
}

bool process_info(pid_t pid, std::string *comm, pid_t *ppid) {
    return process_info(std::to_string(pid), comm, ppid);
}

// The program that started us: the parent, or the shell's parent when a shell sits between.
// Every pid here is as /proc numbers it: in a PID namespace of its own (a test's sandbox)
// getppid() counts in the namespace while /proc may be the machine's, and a pid of the one
// read in the other names some unrelated process.
pid_t owner_process() {
    pid_t parent = 0, grandparent = 0;
    std::string comm;
    if (!process_info("self", nullptr, &parent)) parent = getppid();
    if (process_info(parent, &comm, &grandparent) &&
        (comm == "sh" || comm == "dash" || comm == "bash") && grandparent > 1)
        return grandparent;
    return parent;
}

int usage() {
    fprintf(stderr, "usage: logcat [-v FORMAT] [-f FILE] [-d]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *out_path = nullptr;
    bool dump = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-v") == 0 && i + 1 < argc) {
            i++;
        } else if (strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (strcmp(argv[i], "-d") == 0) {
            dump = true;
        } else {
            return usage();
        }
    }
    if (tool_require_root("logcat") != 0) return tool_exit_code;
    FILE *out = out_path ? fopen(out_path, "a") : stdout;
    if (!out) {
        fprintf(stderr, "logcat: cannot open %s\n", out_path);
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    std::string log = handset_path("/sim/log/main.log");
    pid_t owner = owner_process();

    FILE *in = nullptr;
    ino_t inode = 0;
    long offset = 0;
    char buf[65536];
    while (!s_stop) {
        struct stat st;
        if (stat(log.c_str(), &st) == 0 && (!in || st.st_ino != inode || st.st_size < offset)) {
            // A new log (rotated or recreated): start from its beginning, after the lines the
            // old one got since the last read (a rotated log is still open here).
            if (in && st.st_ino != inode) {
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
            }
            if (in) fclose(in);
            in = fopen(log.c_str(), "r");
            inode = st.st_ino;
            offset = 0;
        }
        size_t n = 0;
        while (in && (n = fread(buf, 1, sizeof buf, in)) > 0) {
            fwrite(buf, 1, n, out);
            offset += (long)n;
        }
        if (in) clearerr(in);
        fflush(out);
        if (dump) break;
        if (owner <= 1 || !process_info(owner, nullptr, nullptr)) break;
        usleep(100000);
    }
    if (in) fclose(in);
    if (out != stdout) fclose(out);
    return 0;
}
