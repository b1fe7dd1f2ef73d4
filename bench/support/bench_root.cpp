// Benchmark roots and helpers: see bench_root.h.
#include "bench/support/bench_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "sim/sim.h"

// Makes throw-away handset roots on disk and starts, waits for and ends the child programs that
// run against them. A root's directory exists from construction to destruction; entering it sets
// HANDSET_ROOT here, and programs spawned afterwards inherit that unless given their own entry.
// Each spawned pid is also its process group's id and stays in a shared table until the child is
// reaped, which lets a signal handler kill what still runs. Failed set-up of a root ends the
// benchmark with status 2, while a failed spawn returns -1.
extern char **environ;

namespace {

// The process groups spawn_program made, so that an interrupted benchmark still ends them
// (an agent left behind would go on reconnecting for ever).
const int kMaxGroups = 16;
volatile pid_t s_groups[kMaxGroups];

void end_groups_and_exit(int sig) {
    for (int i = 0; i < kMaxGroups; i++)
        if (s_groups[i] > 0) kill(-s_groups[i], SIGKILL);
    // With the default action restored, raising the signal again ends this process by that signal,
    // so its parent sees an interruption and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

void remember_group(pid_t pid, bool add) {
    static bool handlers = false;
    if (!handlers) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, end_groups_and_exit);
        handlers = true;
    }
    for (int i = 0; i < kMaxGroups; i++) {
        // Zero marks a free slot: adding takes the first one, removing looks for the pid itself.
        // Removing -1 after a failed spawn matches nothing.
        if (add ? s_groups[i] == 0 : s_groups[i] == pid) {
            s_groups[i] = add ? pid : 0;
            return;
        }
    }
}

void must(bool ok, const char *what) {
    if (ok) return;
    fprintf(stderr, "bench: %s: %s\n", what, strerror(errno));
    exit(2);
}

}  // namespace

BenchRoot::BenchRoot() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-root-XXXXXX";
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
    // afterwards.
    must(mkdtemp(&pattern[0]) != nullptr, "mkdtemp");
    path_ = pattern;
}

BenchRoot::~BenchRoot() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "bench: could not remove %s\n", path_.c_str());
}

BenchRoot *BenchRoot::framebuffer(int width, int height, int bpp) {
    BenchRoot *root = new BenchRoot();
    std::string cmd = "mkdir -p '" + root->path_ + "/dev/graphics' '" + root->path_ +
                      "/sim/dev/graphics/fb0' && touch '" + root->path_ + "/dev/tty0'";
    must(system(cmd.c_str()) == 0, "making a framebuffer root");
    must(handset_mark_root(root->path_.c_str()) == 0, "marking the root");
    int fd = open(root->host("/dev/graphics/fb0").c_str(), O_RDWR | O_CREAT, 0644);
    // Two frames, one per display half: 480 x 854 at 32 bits gives 480 * 854 * 4 * 2 = 3279360
    // bytes, all reading as zero in a new file. The cast comes first so that the whole product is
    // computed as off_t.
    must(fd >= 0 && ftruncate(fd, (off_t)width * height * (bpp / 8) * 2) == 0, "framebuffer file");
    close(fd);
    root->write("/sim/dev/graphics/fb0/xres", std::to_string(width) + "\n");
    root->write("/sim/dev/graphics/fb0/yres", std::to_string(height) + "\n");
    root->write("/sim/dev/graphics/fb0/bits_per_pixel", std::to_string(bpp) + "\n");
    return root;
}

BenchRoot *BenchRoot::scenario(const std::string &name) {
    BenchRoot *root = new BenchRoot();
    std::string error;
    if (sim_init_root(root->path_, sim_scenario_path(name), &error) != 0) {
        fprintf(stderr, "bench: sim_init_root: %s\n", error.c_str());
        exit(2);
    }
    return root;
}

void BenchRoot::enter() const {
    setenv("HANDSET_ROOT", path_.c_str(), 1);
}

void BenchRoot::write(const std::string &handset_path, const std::string &text) const {
    FILE *f = fopen(host(handset_path).c_str(), "w");
    must(f != nullptr, handset_path.c_str());
    fputs(text.c_str(), f);
    fclose(f);
}

void *fresh_memory(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    must(p != MAP_FAILED, "mmap");
    return p;
}

void release_memory(void *p, size_t bytes) {
    munmap(p, bytes);
}

pid_t spawn_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &log_file) {
    // An entry given replaces the one of its name: the first of a name is the one a program
    // reads.
    auto given = [&](const char *entry) {
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            // The compared length includes the '=', so "HANDSET_ROOT=" matches on 13 characters
            // and a longer name with the same beginning is kept.
            if (eq != std::string::npos && strncmp(entry, e.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        if (!given(*e)) envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    // These arrays only borrow the strings' buffers, so envs must be complete before its pointers
    // are taken.
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The actions run in the order added: output is opened first, then error shares that same open
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A group of its own, so that the helpers it starts (log capture, stand-in tools) end
    // with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so any nonzero value means there is no child
    // to remember.
    if (rc != 0) return -1;
    remember_group(pid, true);
    return pid;
}

void end_program(pid_t pid) {
    // Without this check a pid of 0 would make the kill below hit the caller's own group.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);  // the group spawn_program made for it
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    remember_group(pid, false);
}

// Returns -1 when there was no child to wait for, so callers check the pid before decoding the
// status.
int wait_program(pid_t pid) {
    int status = -1;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    remember_group(pid, false);
    return status;
}

// Children inherit the affinity mask, so this must run before they are spawned. Failure is at most
// reported, and the benchmark goes on unpinned.
void stay_on_this_processor() {
    int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) perror("bench: sched_setaffinity");
}
