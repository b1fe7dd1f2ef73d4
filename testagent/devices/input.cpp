// Keypad access: see input.h.
//
// Relies on platform/device.h for the event devices (in a root, FIFOs with a "name" sidecar),
// on the kernel test driver (devices/driver.h) for the key positions, and on the agent's logs.
//
// Threads: the input thread writes the last key and the command thread reads it, under a lock
// so a reader never sees half of one key and half of another; the running flag is atomic; the
// thread's end is a flag under the exit mutex, so inputClose never misses an end that came
// before it started waiting. A wake pipe, polled beside the keypad, lets inputClose end the
// thread's 2-second wait at once instead of waiting it out.
#include "testagent/devices/input.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/device.h"
#include "platform/input_event.h"
#include "platform/paths.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/driver.h"

namespace {

constexpr int kMaxEventDevices = 16;
constexpr int kCloseWaitS = 3;
constexpr size_t kReadBytes = 1024;

struct InputState {
    std::atomic<int> fd{-1};
    std::atomic<bool> running{false};
    std::atomic<int> wait_ms{2000};
    std::mutex key_lock;
    KpdKeyInfo last{KPD_NO_KEY, 0, 0, 0};
    std::mutex exit_lock;
    std::condition_variable exit_cond;
    bool thread_done = true;
    std::thread thread;
    int wake[2] = {-1, -1};    // read end polled with the keypad; inputClose writes the other
    int stale_fd = -1;         // the keypad of a thread that did not end in time
    bool driver_held = false;  // the kernel test driver reference taken by inputOpen

    // A program that ends with the keypad open stops the thread rather than leave it running
    // into the destruction of what it uses.
    ~InputState() {
        if (!thread.joinable()) return;
        running.store(false);
        if (wake[1] >= 0) {
            char byte = 1;
            ssize_t n = write(wake[1], &byte, 1);
            (void)n;
        }
        thread.join();
    }
};

InputState s_input;

void setLastKeyCode(uint16_t key) {
    std::lock_guard<std::mutex> guard(s_input.key_lock);
    s_input.last.key = key;
}

// The scan of "/dev/input/event0" onwards, logged under this name.
int openInputDev(const char *devName) {
    char path[32];
    for (int i = 0; i < kMaxEventDevices; i++) {
        snprintf(path, sizeof path, "/dev/input/event%c", (char)('0' + i));
        DBGMSG("input evt name = %s\n", path);
        struct stat st;
        if (handset_stat(path, &st) != 0) {
            ERRMSG("stat '%s' error!\n", path);
            return -1;
        }
        int fd = dev_open(path, O_RDONLY);
        if (fd < 0) {
            WRNMSG("Failed to open %s, %s\n", path, strerror(errno));
            continue;
        }
        char name[32] = {0};
        if (dev_ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0 &&
            strncmp(name, devName, strlen(devName)) == 0) {
            INFMSG("open '%s' OK\n", path);
            int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
                ERRMSG("fcntl: set to nonblock error: %s!\n", strerror(errno));
            return fd;
        }
        name[sizeof name - 1] = '\0';
        WRNMSG("input evt name = %s, dev name = %s\n", path, name);
        dev_close(fd);
    }
    return -1;
}

void closeWakePipe() {
    for (int &fd : s_input.wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// A keypad that went away (hung up, or at its end) answers every poll at once: a round that
// failed early is waited out, on the wake pipe alone so that inputClose still ends it, rather
// than polled again at once for ever.
void waitOutRound(std::chrono::steady_clock::time_point start, int wait_ms) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    if (spent >= wait_ms) return;
    struct pollfd p = {s_input.wake[0], POLLIN, 0};
    if (p.fd >= 0)
        dev_poll(&p, 1, (int)(wait_ms - spent));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms - spent));
}

}  // namespace

int inputOpen() {
    FunTrace trace(__func__);
    AT_ASSERT(s_input.fd.load() == -1);
    if (s_input.fd.load() != -1) {
        // Already open: keep the one input thread there is.
        return 0;
    }
    setLastKeyCode(KPD_NO_KEY);
    int fd = openInputDev(KPD_DEVICE_NAME);
    if (fd < 0) {
        ERRMSG("open keypad '%s' fail!\n", KPD_DEVICE_NAME);
        return -1;
    }
    // A thread left behind by a close that timed out must be gone before a new one starts.
    if (s_input.thread.joinable()) s_input.thread.join();
    if (s_input.stale_fd >= 0) dev_close(s_input.stale_fd);
    s_input.stale_fd = -1;
    closeWakePipe();
    if (pipe2(s_input.wake, O_CLOEXEC | O_NONBLOCK) != 0) s_input.wake[0] = s_input.wake[1] = -1;
    s_input.fd.store(fd);
    drvOpen();
    s_input.driver_held = true;
    {
        std::lock_guard<std::mutex> guard(s_input.exit_lock);
        s_input.thread_done = false;
    }
    s_input.running.store(true);
    s_input.thread = std::thread(inputThread);
    return 0;
}

void inputThread() {
    FunTrace trace(__func__);
    while (s_input.running.load()) {
        KpdKeyInfo info;
        const int wait_ms = s_input.wait_ms.load();
        auto round_start = std::chrono::steady_clock::now();
        int ret = inputKPDWaitKeyPress(&info, wait_ms);
        if (!s_input.running.load()) break;
        if (ret < 0) {
            setLastKeyCode(KPD_NO_KEY);
            waitOutRound(round_start, wait_ms);
        } else {
            std::lock_guard<std::mutex> guard(s_input.key_lock);
            s_input.last = info;
        }
    }
    {
        std::lock_guard<std::mutex> guard(s_input.exit_lock);
        s_input.thread_done = true;
    }
    s_input.exit_cond.notify_all();
}

int pollInputDev(int fd, int timeout_ms) {
    struct pollfd fds[2];
    fds[0] = {fd, POLLIN, 0};
    nfds_t count = 1;
    // The wake pipe only ever goes with the keypad's own descriptor.
    if (fd >= 0 && fd == s_input.fd.load() && s_input.wake[0] >= 0) {
        fds[1] = {s_input.wake[0], POLLIN, 0};
        count = 2;
    }
    int n = dev_poll(fds, count, timeout_ms);
    if (n < 0) {
        ERRMSG("poll error: %s\n", strerror(errno));
        return -1;
    }
    if (fds[0].revents & POLLIN) return 0;
    if (fds[0].revents) return -2;
    if (n == 0) WRNMSG("poll timeout (%d ms)\n", timeout_ms);
    return -1;  // timed out, or woken by inputClose
}

int inputKPDWaitKeyPress(KpdKeyInfo *info, int timeout_ms) {
    info->key = KPD_NO_KEY;
    info->row = 0xFFFF;
    info->col = 0xFFFF;
    info->gio = 0;
    int fd = s_input.fd.load();
    if (fd < 0) {
        ERRMSG("keypad '%s' unopened!\n", KPD_DEVICE_NAME);
        return -1;
    }
    if (pollInputDev(fd, timeout_ms) < 0) return -2;

    InputEvent events[kReadBytes / sizeof(InputEvent)];
    ssize_t n = dev_read(fd, events, sizeof events);
    if (n == 0) {
        WRNMSG("keypad '%s' gone: no more events\n", KPD_DEVICE_NAME);
        return -3;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) WRNMSG("could not get event (errno=%d)", errno);
        return -3;
    }
    if (n % (ssize_t)sizeof(InputEvent) != 0) {
        ERRMSG("could not get event (wrong size: %d)", (int)n);
        return -4;
    }
    for (ssize_t i = 0; i < n / (ssize_t)sizeof(InputEvent); i++) {
        if (events[i].type != EV_KEY) continue;
        info->key = events[i].code;
        drvGetKpdInfo(info->key, &info->row, &info->col, &info->gio);
        DBGMSG("row = %d, col = %d, gio = %d\n", info->row, info->col, info->gio);
    }
    INFMSG("KPD: key = %d\n", info->key);
    return info->key;
}

void inputSetWaitMs(int ms) {
    s_input.wait_ms.store(ms);
}

void inputReset() {
    std::lock_guard<std::mutex> guard(s_input.key_lock);
    s_input.last = KpdKeyInfo{KPD_NO_KEY, 0, 0, 0};
}

uint16_t inputKPDGetKeyInfo(KpdKeyInfo *info) {
    std::lock_guard<std::mutex> guard(s_input.key_lock);
    *info = s_input.last;
    return info->key;
}

void inputClose() {
    if (s_input.running.exchange(false)) {
        if (s_input.wake[1] >= 0) {
            char byte = 1;
            ssize_t n = write(s_input.wake[1], &byte, 1);
            (void)n;
        }
        std::unique_lock<std::mutex> lock(s_input.exit_lock);
        bool ended = s_input.exit_cond.wait_for(lock, std::chrono::seconds(kCloseWaitS),
                                                [] { return s_input.thread_done; });
        lock.unlock();
        if (ended) {
            s_input.thread.join();
        } else {
            WRNMSG("wait thread exit timeout!\n");
        }
    }
    int fd = s_input.fd.exchange(-1);
    bool thread_gone = !s_input.thread.joinable();
    if (fd >= 0) {
        // A thread that did not end in time may still poll the descriptor: it stays open until
        // the next open has joined that thread, so its number is never reused under it.
        if (thread_gone)
            dev_close(fd);
        else
            s_input.stale_fd = fd;
    }
    if (thread_gone) closeWakePipe();
    // Only the reference inputOpen took: a close without an open must not take away one that
    // another command holds.
    if (s_input.driver_held) drvClose();
    s_input.driver_held = false;
    agentLogExit(__func__);  // the close logs its end only
}
