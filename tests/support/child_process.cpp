#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/core/emulator.h"

namespace {

// The sandbox's init: starts the program, hands SIGTERM and SIGINT on as SIGTERM, and ends
// with the program's status. (A background command of sh starts with SIGINT ignored, so the
// program is stopped with SIGTERM, never SIGINT.)
const char kInitScript[] =
    "trap 'term=1; [ -n \"$child\" ] && kill -TERM $child 2>/dev/null' TERM INT;"
    " \"$@\" & child=$!; [ -n \"$term\" ] && kill -TERM $child 2>/dev/null; wait $child;"
    " status=$?; while kill -0 $child 2>/dev/null; do wait $child; status=$?; done; exit $status";

std::string read_all(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The first child of a process (the sandbox's init is unshare's only child), or -1.
static pid_t first_child(pid_t pid) {
    std::string list =
        read_all("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return list.empty() ? -1 : (pid_t)atoi(list.c_str());
}

bool sandbox_available() {
    static int state = -1;
    if (state < 0)
        state = system("unshare --user --map-root-user --pid --fork true >/dev/null 2>&1") == 0;
    return state == 1;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, bool sandbox)
    : ChildProcess(argv, env, sandbox ? Sandbox::UNDER_INIT : Sandbox::NONE) {}

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, Sandbox where) {
    char out_tmpl[] = "/tmp/child-out-XXXXXX";
    char err_tmpl[] = "/tmp/child-err-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);
    out_file_ = out_tmpl;
    err_file_ = err_tmpl;

    std::vector<std::string> args;
    where_ = sandbox_available() ? where : Sandbox::NONE;
    if (where_ != Sandbox::NONE)
        args = {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child"};
    if (where_ == Sandbox::UNDER_INIT) {
        // The namespace's first process is its init, which ignores signals it has no handler
        // for: a small shell stays init and hands SIGTERM on, so the program under test gets
        // the same signals it would get anywhere else.
        for (const char *a : {"/bin/sh", "-c", kInitScript, "sandbox-init"}) args.push_back(a);
    }
    // A cross build's programs run through its emulator, as the test program itself does.
    if (!argv.empty()) {
        std::vector<std::string> emulator = sim_emulator_for(argv[0]);
        args.insert(args.end(), emulator.begin(), emulator.end());
    }
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        for (const auto &e : env) putenv(strdup(e.c_str()));
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
}

ChildProcess::~ChildProcess() {
    stop();
    unlink(out_file_.c_str());
    unlink(err_file_.c_str());
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int ChildProcess::wait(int timeout_ms) {
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timeout_ms(timeout_ms));
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::stop(int grace_ms) {
    if (!running()) return status_;
    // In a sandbox the request goes to the namespace's init alone, which hands it on: a
    // SIGTERM to unshare itself would end the namespace with SIGKILL before the program could
    // act on its own SIGTERM.
    pid_t init = where_ != Sandbox::NONE ? first_child(pid_) : -1;
    if (init > 0)
        kill(init, SIGTERM);
    else
        kill(-pid_, SIGTERM);
    int r = wait(grace_ms);
    if (r >= 0) return r;
    kill(-pid_, SIGKILL);
    return wait(5000);
}

pid_t ChildProcess::program() const {
    switch (where_) {
        case Sandbox::NONE:
            return pid_;
        case Sandbox::AS_INIT:
            return first_child(pid_);
        case Sandbox::UNDER_INIT: {
            pid_t init = first_child(pid_);
            return init > 0 ? first_child(init) : -1;
        }
    }
    return -1;
}

bool ChildProcess::send_signal(int sig) {
    if (!running()) return false;
    pid_t p = program();
    return p > 0 && kill(p, sig) == 0;
}

std::string ChildProcess::output() const {
    return read_all(out_file_);
}
std::string ChildProcess::errors() const {
    return read_all(err_file_);
}

bool wait_until_output(ChildProcess &child, const std::string &text, int timeout_ms) {
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test_timeout_ms(timeout_ms));
    while (child.output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ShellRun run_shell(const std::string &command) {
    ShellRun run{-1, ""};
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return run;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) run.output.append(buf, n);
    int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
