// Test mode: turns the running handset into a quiet test platform before the agent serves
// commands, and gives the agent's own resources back on teardown.
//
// Services are driven through init's properties ("ctl.start"/"ctl.stop", "init.svc.NAME");
// processes are found on "/proc" and signalled through platform/process.h. Stopped services are
// never restarted: the handset stays in test mode until it reboots.
//
// Signals run the teardown: SIGHUP and SIGABRT once each (after SIGHUP the agent goes on
// serving), SIGTERM and SIGINT every time, and those then end the process with status 0. The
// stop signals need a handler of ours in any case: as the first process of a PID namespace the
// agent would otherwise never see them, since the kernel drops them there. The handler itself
// only hands the signal number to the teardown thread through a pipe (write is safe in a
// handler; logging, locks and the driver's unload are not); for SIGABRT, after which the
// process usually dies as soon as the handler returns, it also waits a little for the teardown
// to finish.
//
// The teardown gives back what the set-up took, once: a second signal, or a signal after the
// set-up gave up, does not give back a driver reference that a command holds. A stop during
// the set-up waits for it, so that nothing it takes afterwards is left behind.
#include "testagent/core/test_mode.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/properties.h"
#include "testagent/core/agent_log.h"
#include "testagent/core/command_table.h"
#include "testagent/core/dispatch.h"
#include "testagent/devices/driver.h"

namespace {

const char kWakeLock[] = "wl_autotest";
constexpr int SERVICE_ATTEMPTS = 3;
constexpr int SERVICE_PAUSE_MS = 200;
constexpr int ABORT_TEARDOWN_WAIT_MS = 2000;

// The pipes between the signal handler and the teardown thread.
int s_signal_pipe[2] = {-1, -1};
int s_done_pipe[2] = {-1, -1};
std::mutex s_teardown_start;
// The process whose teardown thread reads the pipes: a forked child has none of its own until
// its test_Init starts one (the test programs fork death tests after earlier set-ups).
std::atomic<pid_t> s_teardown_pid{0};

// What the set-up took for the agent itself; the lock keeps set-up and teardown apart.
struct OwnResources {
    std::mutex lock;
    bool driver_ref = false;
};
OwnResources s_own;

bool is_stop_signal(int sig) {
    return sig == SIGTERM || sig == SIGINT;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Requests `ctl` until the service reports `want`: 0 then, -1 after three requests or at once
// when init knows no state for it.
int service_drive(const char *func, const char *name, const char *want, const char *ctl) {
    char key[128];
    snprintf(key, sizeof key, "init.svc.%s", name);
    for (int attempt = 0; attempt < SERVICE_ATTEMPTS; attempt++) {
        char value[PROPERTY_VALUE_MAX];
        if (property_get(key, value, nullptr) <= 0) return -1;
        agentLog(AGENT_LOG_DEBUG, func, "svc '%s' status = %s\n", name, value);
        if (strcmp(value, want) == 0) return 0;
        property_set(ctl, name);
        pause_ms(SERVICE_PAUSE_MS);
    }
    return -1;
}

void teardown_thread() {
    // Signals for the process go to the other threads, whose handler this thread answers.
    sigset_t mine;
    sigemptyset(&mine);
    for (int sig : {SIGHUP, SIGABRT, SIGTERM, SIGINT}) sigaddset(&mine, sig);
    pthread_sigmask(SIG_BLOCK, &mine, nullptr);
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
    std::thread(teardown_thread).detach();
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

void install_signal_handlers() {
    // One delivery each; a second one is fatal.
    install_handler(SIGHUP, SA_RESETHAND | SA_NODEFER);
    install_handler(SIGABRT, SA_RESETHAND | SA_NODEFER);
}

// Without the teardown thread a handler could not end the process: the defaults stay then.
void install_stop_handlers() {
    if (s_teardown_pid.load() != getpid()) return;
    // Kept for every delivery: a repeated request must not cut a teardown under way short.
    install_handler(SIGTERM, SA_RESTART);
    install_handler(SIGINT, SA_RESTART);
}

}  // namespace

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

int utilEnableService(const char *name) {
    return service_drive(__func__, name, "running", "ctl.start");
}

int utilDisableService(const char *name) {
    return service_drive(__func__, name, "stopped", "ctl.stop");
}

int utilGetPidByName(const char *name) {
    DIR *dir = handset_opendir("/proc");
    if (!dir) {
        ERRMSG("opendir '/proc' fail: %s(%d)\n", strerror(errno), errno);
        return -1;
    }
    int pid = -1;
    while (struct dirent *de = readdir(dir)) {
        if (de->d_type != DT_DIR || de->d_name[0] == '.' || de->d_name[0] < '0' ||
            de->d_name[0] > '9')
            continue;
        char path[128];
        if (snprintf(path, sizeof path, "/proc/%s/status", de->d_name) >= (int)sizeof path)
            continue;
        FILE *f = handset_fopen(path, "r");
        if (!f) {
            ERRMSG("Error opening '%s' (%s)", path, strerror(errno));
            continue;
        }
        char line[128];
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        if (!got) {
            ERRMSG("Error fgets '%s' (%s)", path, strerror(errno));
            continue;
        }
        if (strstr(line, name)) {
            pid = atoi(de->d_name);
            break;
        }
    }
    closedir(dir);
    return pid;
}

const char *testGetBanner() {
    static char banner[128];
    // __DATE__ pads a one-digit day with a blank ("Jan  5 2024"); the banner separates the
    // parts by single blanks. Made once: every version answer asks for the banner.
    static const std::string built = [] {
        char month[4] = "";
        int day = 0, year = 0;
        sscanf(__DATE__, "%3s %d %d", month, &day, &year);
        return std::string(month) + " " + std::to_string(day) + " " + std::to_string(year) + " " +
               __TIME__;
    }();
    char release[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", release, "2.3");
    if (snprintf(banner, sizeof banner, "AutoTest for android %s, %s", release, built.c_str()) >=
        (int)sizeof banner)
        banner[sizeof banner - 1] = '\0';
    return banner;
}

const char *testGetVersion() {
    return "v0.3.1";
}

int test_Init() {
    // Stoppable from the start: a stop before the wake lock is taken finds nothing to give back.
    start_teardown_thread();
    install_stop_handlers();
    std::lock_guard<std::mutex> guard(s_own.lock);
    acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock);
    FunTrace trace(__func__);
    char version[256];
    snprintf(version, sizeof version, "Autotest Version: %s %s", testGetBanner(), testGetVersion());
    DBGMSG("%s\n", version);

    utilEnableService("media");  // the audio commands need the media server
    utilDisableService("bootanim");
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    pause_ms(100);
    if (utilDisableService("zygote") >= 0) {
        // The framework's process outlives its service entry; end it once zygote is down.
        int pid = utilGetPidByName("system_server");
        DBGMSG("system_service pid = %d\n", pid);
        if (pid > 0) proc_kill(pid, SIGTERM);
    }
    pause_ms(200);
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    utilDisableService("zygote");
    pause_ms(200);

    install_signal_handlers();

    testClearFun();
    for (const TestCommand &c : testCommands()) testRegisterFun(c.cmd, c.fn);

    // The agent's own reference; commands reopen the driver when this failed.
    s_own.driver_ref = drvOpen() == 0;
    return 0;
}

int test_Deinit() {
    std::lock_guard<std::mutex> guard(s_own.lock);
    FunTrace trace(__func__);
    if (s_own.driver_ref) drvClose();
    s_own.driver_ref = false;
    release_wake_lock(kWakeLock);
    return 0;
}
