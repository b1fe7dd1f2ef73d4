// The soaks' handset and processes. The programs run as plain child processes: a soak is run
// by a developer or CI on purpose, against a root of its own, and must see the program's real
// descriptors and memory from outside.
#include "fuzz/soak/soak_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/sim.h"

namespace {

// The handler does nothing but set this flag. The soak loops poll it through soak_interrupted and
// leave normally, so the destructors still stop the programs and remove the root.
volatile sig_atomic_t s_interrupted = 0;

void on_interrupt(int) {
    s_interrupted = 1;
}

}  // namespace

bool soak_interrupted() {
    return s_interrupted != 0;
}

SoakRoot::SoakRoot(const char *scenario) {
    signal(SIGINT, on_interrupt);
    signal(SIGTERM, on_interrupt);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/soak-root-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place. On failure path_ stays empty, which
    // tells the destructor there is nothing to remove.
    if (!mkdtemp(&pattern[0])) {
        perror("soak: mkdtemp");
        return;
    }
    // Set before the root is built, so that a half-built one is removed as well.
    path_ = pattern;
    std::string error;
    if (sim_init_root(path_, sim_scenario_path(scenario), &error) != 0) {
        fprintf(stderr, "soak: cannot build the root: %s\n", error.c_str());
        return;
    }
    setenv("HANDSET_ROOT", path_.c_str(), 1);
    server_ = sim_serve_start(path_, &error);
    if (!server_) fprintf(stderr, "soak: cannot serve the root: %s\n", error.c_str());
}

// The server stops before the tree it serves is deleted. Setting KEEP_SOAK_ROOT, even to an empty
// value, leaves the tree for inspection.
SoakRoot::~SoakRoot() {
    if (server_) sim_serve_stop(server_);
    if (path_.empty() || getenv("KEEP_SOAK_ROOT")) return;
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "soak: could not remove %s\n", path_.c_str());
}

std::string SoakRoot::read(const std::string &handset_path) const {
    std::ifstream in(host(handset_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SoakProgram::SoakProgram(const std::string &binary, const SoakRoot &root,
                         const std::string &log_file) {
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        setenv("HANDSET_ROOT", root.path().c_str(), 1);
        execl(binary.c_str(), binary.c_str(), (char *)nullptr);
        // Reached only when execl fails. _exit skips the atexit handlers and stream flushing
        // inherited from the parent, which sees a program that ended with 127.
        _exit(127);
    }
}

SoakProgram::~SoakProgram() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    // Up to 100 waits of 20 ms, about 2 seconds, before SIGKILL; running() reaps the child if it
    // ends in time.
    for (int i = 0; i < 100 && running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
}

bool SoakProgram::running() {
    if (pid_ <= 0) return false;
    // -1 means not yet reaped. The call that finds the child ended stores its status, and later
    // calls answer from that without waiting on the pid again.
    if (status_ != -1) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    status_ = st;
    return false;
}

ProcessSample sample_process(pid_t pid) {
    ProcessSample s;
    std::string dir = "/proc/" + std::to_string(pid);
    if (DIR *d = opendir((dir + "/fd").c_str())) {
        s.descriptors = 0;
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') s.descriptors++;
        closedir(d);
    }
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) s.rss_kb = atol(line.c_str() + 6);
    return s;
}

std::string describe_change(long before, long after, const char *unit) {
    char buf[96];
    // The sign is always printed: 12 and 14 with an empty unit give "12 -> 14 (+2)".
    snprintf(buf, sizeof buf, "%ld%s -> %ld%s (%+ld)", before, unit, after, unit, after - before);
    return buf;
}
