// The signal teardown: see signal_teardown.h.
//
// The stop signals need a handler of ours in any case: as the first process of a PID namespace
// the agent would otherwise never see them, since the kernel drops them there. The handler
// itself only hands the signal number to the teardown thread through a pipe (write is safe in
// a handler; logging, locks and the driver's unload are not); for SIGABRT, after which the
// process usually dies as soon as the handler returns, it also waits a little for the teardown
// to finish.
#include "testagent/core/signal_teardown.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "testagent/core/agent_log.h"
#include "testagent/core/test_mode.h"

namespace {

constexpr int ABORT_TEARDOWN_WAIT_MS = 2000;

// The pipes between the signal handler and the teardown thread.
int s_signal_pipe[2] = {-1, -1};
int s_done_pipe[2] = {-1, -1};
std::mutex s_teardown_start;
// The process whose teardown thread reads the pipes: a forked child has none of its own until
// its test_Init starts one (the test programs fork death tests after earlier set-ups).
std::atomic<pid_t> s_teardown_pid{0};

bool is_stop_signal(int sig) {
    return sig == SIGTERM || sig == SIGINT;
}

// The signals whose handler the teardown thread answers. The thread never takes them itself:
// it is started with them blocked, so they go to the other threads.
sigset_t teardown_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGABRT, SIGTERM, SIGINT}) sigaddset(&set, sig);
    return set;
}

void teardown_thread() {
    for (;;) {
        unsigned char sig = 0;
        ssize_t n = read(s_signal_pipe[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        agentLog(AGENT_LOG_WARNING, "signalProcess", "On signal: %d\n", sig);
        test_Deinit();
        // Everything of ours is given back and every log line is written: the other threads
        // are left as they are, since nothing of them outlives the process.
        if (is_stop_signal(sig)) _exit(0);
        if (sig != SIGABRT) continue;  // only its handler waits for the answer
        unsigned char done = 1;
        while (write(s_done_pipe[1], &done, 1) < 0 && errno == EINTR) {
        }
    }
}

void close_pipe(int fds[2]) {
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

void start_teardown_thread() {
    std::lock_guard<std::mutex> guard(s_teardown_start);
    if (s_teardown_pid.load() == getpid()) return;
    close_pipe(s_signal_pipe);  // a parent's, whose teardown thread did not come along
    close_pipe(s_done_pipe);
    if (pipe2(s_signal_pipe, O_CLOEXEC) != 0 || pipe2(s_done_pipe, O_CLOEXEC) != 0) {
        ERRMSG("teardown pipes: %s\n", strerror(errno));
        close_pipe(s_signal_pipe);
        close_pipe(s_done_pipe);
        return;
    }
    // Blocked from its first instruction. Blocked only once it runs, a signal could reach it
    // first; where handlers run late (under the thread sanitizer, at the thread's next call)
    // the mask it then sets would hold that signal back for good.
    const sigset_t blocked = teardown_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    std::thread(teardown_thread).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    s_teardown_pid.store(getpid());
}

void install_handler(int sig, int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = signalProcess;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void teardownStart() {
    start_teardown_thread();
    if (s_teardown_pid.load() != getpid()) return;
    // Kept for every delivery: a repeated request must not cut a teardown under way short.
    install_handler(SIGTERM, SA_RESTART);
    install_handler(SIGINT, SA_RESTART);
}

void teardownInstallSignalHandlers() {
    // One delivery each; a second one is fatal.
    install_handler(SIGHUP, SA_RESETHAND | SA_NODEFER);
    install_handler(SIGABRT, SA_RESETHAND | SA_NODEFER);
}

void signalProcess(int sig) {
    int saved = errno;
    unsigned char byte = (unsigned char)sig;
    // A forked child shares its parent's pipe until it sets up its own: its signal is not the
    // parent's to act on.
    if (s_teardown_pid.load() != getpid() || write(s_signal_pipe[1], &byte, 1) != 1) {
        errno = saved;
        return;
    }
    if (sig == SIGABRT) {
        // The process ends when this returns: give the teardown its chance first. A bounded
        // wait, in case the interrupted thread holds what the teardown needs.
        struct pollfd p = {s_done_pipe[0], POLLIN, 0};
        if (poll(&p, 1, ABORT_TEARDOWN_WAIT_MS) > 0) {
            unsigned char done;
            ssize_t n = read(s_done_pipe[0], &done, 1);
            (void)n;
        }
    }
    errno = saved;
}
