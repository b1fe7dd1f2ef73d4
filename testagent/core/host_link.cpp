// The agent's entry loop and its link to the engineering daemon.
//
// Everything on the link runs on the main thread: receiving, dispatching, handling and
// answering, one frame at a time. A frame is what one read delivers; a frame longer than the
// receive area arrives as several reads and is dispatched piece by piece, as the daemon
// expects. The daemon is trusted only when the socket's peer credentials show an allowed user.
// Writes never raise SIGPIPE: a daemon that went away is found by the next receive step and
// must not end the agent.
#include "testagent/core/host_link.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/properties.h"
#include "platform/socket_local.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"
#include "testagent/core/dispatch.h"
#include "testagent/core/test_mode.h"

namespace {

constexpr int POLL_ERROR_MASK = POLLERR | POLLHUP | POLLNVAL;  // 0x38
constexpr int DEFAULT_POLL_MS = 30000;
constexpr int LENGTH_TIMEOUT_MS = 3000;
constexpr int DATA_TIMEOUT_MS = 4000;
constexpr int RETRY_PAUSE_MS = 1000;
constexpr int MAX_ALLOWED_UIDS = 16;

std::atomic<bool> s_stop{false};

struct LinkSettings {
    int poll_ms;
    int uids[MAX_ALLOWED_UIDS];
    int uid_count;
};

LinkSettings read_settings() {
    LinkSettings s;
    char value[PROPERTY_VALUE_MAX];
    property_get("debug.autotst.poll_ms", value, "");
    s.poll_ms = atoi(value) > 0 ? atoi(value) : DEFAULT_POLL_MS;
    char defaults[64] = "0,1000";  // root and the system user, the daemon's owners
#ifndef HANDSET_TARGET
    // A simulated handset's daemon is the station, run by whoever runs the agent.
    snprintf(defaults, sizeof defaults, "0,1000,%d", (int)getuid());
#endif
    property_get("persist.autotst.peer_uids", value, defaults);
    s.uid_count = 0;
    for (char *p = value; *p && s.uid_count < MAX_ALLOWED_UIDS;) {
        char *end = nullptr;
        long uid = strtol(p, &end, 10);
        if (end == p) break;
        s.uids[s.uid_count++] = (int)uid;
        p = *end == ',' ? end + 1 : end;
    }
    return s;
}

// True when the daemon end of `fd` runs as an allowed user.
bool peer_allowed(int fd, const LinkSettings &s) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        agentLog(AGENT_LOG_ERROR, "autotest_main", "peer credentials: %s\n", strerror(errno));
        return false;
    }
    for (int i = 0; i < s.uid_count; i++)
        if ((int)cred.uid == s.uids[i]) return true;
    agentLog(AGENT_LOG_ERROR, "autotest_main", "peer pid %d uid %d not allowed, dropped\n",
             (int)cred.pid, (int)cred.uid);
    return false;
}

// Sleeps, but wakes up early when a test stops the loop.
void pause_unless_stopped(int ms) {
    for (int left = ms; left > 0 && !s_stop.load(); left -= 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 50 ? left : 50));
}

// poll for one event: 1 ready, 0 time-out, negative failure (each logged under `func`).
int wait_for(const char *func, int fd, short event, int timeout_ms) {
    errno = 0;
    struct pollfd p = {fd, event, 0};
    int ret = poll(&p, 1, timeout_ms);
    if (ret < 0) {
        agentLog(AGENT_LOG_ERROR, func, "poll() error: %s\n", strerror(errno));
        return ret;
    }
    if (ret == 0) {
        agentLog(AGENT_LOG_INFO, func, "poll() timeout: %d ms\n", timeout_ms);
        return 0;
    }
    if (p.revents & POLL_ERROR_MASK) {
        agentLog(AGENT_LOG_ERROR, func,
                 "poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n",
                 ret, p.revents);
        return -1;
    }
    return 1;
}

// A connected, greeted descriptor, or none (logged; the caller pauses and retries).
UniqueFd connect_daemon(const LinkSettings &s) {
    UniqueFd fd(
        socket_local_client(AUTOTST_SOCKET_NAME, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    if (fd.valid() && !peer_allowed(fd.get(), s)) return UniqueFd();
    ssize_t sent = -1;
    if (fd.valid()) sent = send(fd.get(), AUTOTST_GREETING, strlen(AUTOTST_GREETING), MSG_NOSIGNAL);
    if (!fd.valid() || sent < 0) {
        agentLog(AGENT_LOG_ERROR, "autotest_main", "error: sck = %d, errno = %d\n", fd.get(),
                 errno);
        return UniqueFd();
    }
    agentLog(AGENT_LOG_DEBUG, "autotest_main", "aha, im connect to server.\n");
    return fd;
}

// Serves one connection until it fails (or a test stops the loop).
void serve_connection(int fd, uint8_t *cmd_buf, const LinkSettings &s) {
    uint8_t *rsp = cmd_buf + AUTOTST_RX_MAX;
    while (!s_stop.load()) {
        errno = 0;
        int rcv = asynRead(fd, cmd_buf, AUTOTST_RX_MAX, s.poll_ms);
        agentLog(AGENT_LOG_DEBUG, "autotest_main", "autotest_main rcv_cnt=%d,errno=%d\n", rcv,
                 errno);
        if (rcv == 0) continue;
        if (rcv < 0) return;
        agentLog(AGENT_LOG_DEBUG, "autotest_main", "rcv cnt = %d\n", rcv);
        int len = test_DoTest(cmd_buf, rcv, rsp, AUTOTST_RX_MAX);
        uint8_t wire[4] = {(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)(len >> 16),
                           (uint8_t)(len >> 24)};
        asynWrite(fd, wire, 4, LENGTH_TIMEOUT_MS);
        if (len > 0) asynWrite(fd, rsp, len, DATA_TIMEOUT_MS);
    }
}

}  // namespace

int asynRead(int fd, void *buf, int len, int timeout_ms) {
    int ready = wait_for(__func__, fd, POLLIN, timeout_ms);
    if (ready <= 0) return ready;
    ssize_t n;
    do {
        n = read(fd, buf, (size_t)len);
    } while (n < 0 && errno == EINTR);
    DBGMSG("read %d bytes\n", (int)n);
    return (int)n;
}

int asynWrite(int fd, const void *data, int len, int timeout_ms) {
    const char *p = static_cast<const char *>(data);
    int done = 0;
    // A short write is completed, so the daemon never waits for bytes that were dropped.
    while (done < len) {
        // A socket with room takes the bytes at once, and asking poll first only costs a system
        // call per answer. Only when it has no room (or fails) is it waited for as before, so
        // a full socket waits out the timeout and a broken one is reported as poll sees it.
        ssize_t n = -1;
        if (done == 0) n = send(fd, p, (size_t)len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            int ready = wait_for(__func__, fd, POLLOUT, timeout_ms);
            if (ready <= 0) return done > 0 ? done : ready;
            do {
                n = send(fd, p + done, (size_t)(len - done), MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
        }
        DBGMSG("write %d bytes\n", (int)n);
        if (n < 0) return done > 0 ? done : (int)n;
        done += (int)n;
    }
    return done;
}

void autotestServe(uint8_t *cmd_buf) {
    while (!s_stop.load()) {
        LinkSettings s = read_settings();
        UniqueFd fd = connect_daemon(s);
        if (!fd.valid()) {
            pause_unless_stopped(RETRY_PAUSE_MS);
            continue;
        }
        serve_connection(fd.get(), cmd_buf, s);
        // The connection closes here; the next round reconnects at once.
    }
    s_stop.store(false);  // a later call serves again
}

void autotestStop() {
    s_stop.store(true);
}

int autotest_main() {
    DBGMSG("........ autotest_main enter ........\n");
    uint8_t *cmd_buf = nullptr;
    if (test_Init() >= 0) cmd_buf = new (std::nothrow) uint8_t[AUTOTST_CMD_BUF_SIZE];
    if (!cmd_buf) {
        test_Deinit();
        return -1;
    }
    autotestServe(cmd_buf);  // returns only when stopped
    delete[] cmd_buf;
    return 0;
}
