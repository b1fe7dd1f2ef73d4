// One AT exchange on an agent's modem channel: see modem_channel.h.
#include "testagent/devices/modem_channel.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>

#include "platform/device.h"
#include "platform/terminal.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"

namespace {

constexpr size_t DEVICE_NAME_SIZE = 32;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The request as the modem echoes it: without its line end.
size_t echo_len(const ModemQuery &q) {
    return strcspn(q.request, "\r\n");
}

bool begins_with_echo(const ModemQuery &q, const char *line, size_t len) {
    size_t n = echo_len(q);
    return len >= n && memcmp(line, q.request, n) == 0;
}

bool decides(const ModemQuery &q, const char *line, size_t len) {
    return (q.is_answer(line, len) && !begins_with_echo(q, line, len)) ||
           modemIsFinalLine(line, len);
}

// Drops, from the front of the answer, the whole lines that neither answer nor end the
// exchange. True when the answer now begins with one that does, complete or not yet ended.
bool skip_other_lines(const ModemQuery &q, char *answer, size_t *have) {
    for (;;) {
        size_t start = 0;
        while (start < *have && is_line_end(answer[start])) start++;
        size_t end = start;
        while (end < *have && !is_line_end(answer[end])) end++;
        const char *line = answer + start;
        size_t len = end - start;
        bool decisive = decides(q, line, len);
        if (decisive || end == *have) {
            memmove(answer, answer + start, *have - start);
            *have -= start;
            answer[*have] = '\0';
            return decisive;
        }
        bool echo = len == echo_len(q) && begins_with_echo(q, line, len);
        agentLog(AGENT_LOG_DEBUG, q.func, "%s: %.*s\n", echo ? "skip echo" : "skip unsolicited",
                 (int)len, line);
        memmove(answer, answer + end, *have - end);
        *have -= end;
        answer[*have] = '\0';
    }
}

// Whether the answer holds what decides, ended.
bool answer_complete(const ModemQuery &q, char *answer, size_t *have) {
    return skip_other_lines(q, answer, have) && strpbrk(answer, "\r\n") != nullptr;
}

// What the channel held before the request belongs to no question of ours.
void drop_unread(int fd, const char *func) {
    char stale[MODEM_ANSWER_MAX + 1];
    for (int reads = 0; reads < 64; reads++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (dev_poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        ssize_t n = dev_read(fd, stale, MODEM_ANSWER_MAX);
        if (n <= 0) return;
        agentLog(AGENT_LOG_DEBUG, func, "drop unread: %.*s\n", (int)n, stale);
    }
}

// Waits for the first bytes of the answer: 0 when they are there, else the exchange's result.
int wait_answer(int fd, const char *func) {
    errno = 0;
    struct pollfd p = {fd, POLLIN, 0};
    int n = dev_poll(&p, 1, MODEM_ANSWER_TIMEOUT_MS);
    if (n < 0) {
        agentLog(AGENT_LOG_ERROR, func, "poll() error: %s\n", strerror(errno));
        return -1;
    }
    if (n == 0) {
        agentLog(AGENT_LOG_WARNING, func, "poll() timeout: %d ms\n", MODEM_ANSWER_TIMEOUT_MS);
        return -1;
    }
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLIN)) {
        agentLog(AGENT_LOG_ERROR, func,
                 "poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n", n,
                 (unsigned)p.revents);
        return -2;
    }
    return 0;
}

}  // namespace

bool modemIsFinalLine(const char *line, size_t len) {
    std::string text(line, len);
    return text.find("OK") != std::string::npos || text.find("ERROR") != std::string::npos;
}

int modemChannelOpen(int channel, const char *func) {
    char device[DEVICE_NAME_SIZE];
    snprintf(device, sizeof device, "%s%d", MODEM_CHANNEL_DEVICE, channel);
    // A tty channel must not become the agent's controlling terminal: a hang-up would end it.
    UniqueFd fd(dev_open(device, O_RDWR | O_NOCTTY));
    if (!fd.valid()) {
        agentLog(AGENT_LOG_ERROR, func, "open w %s fail: %s\n", device, strerror(errno));
        snprintf(device, sizeof device, "%s%d", MODEM_CHANNEL_DEVICE_ALT, channel);
        fd.reset(dev_open(device, O_RDWR | O_NOCTTY));
        if (!fd.valid()) {
            agentLog(AGENT_LOG_ERROR, func, "open t %s fail: %s\n", device, strerror(errno));
            return -1;
        }
    }
    // On a tty the kernel's line discipline would echo the request back to the modem and
    // turn the answer's line ends around: raw mode passes the bytes as they are.
    if (dev_set_raw_mode(fd.get()) < 0)
        agentLog(AGENT_LOG_ERROR, func, "set raw mode %s fail: %s\n", device, strerror(errno));
    return fd.release();
}

int modemChannelAsk(int fd, const ModemQuery &q, char *answer) {
    answer[0] = '\0';
    drop_unread(fd, q.func);
    size_t request_len = strlen(q.request);
    if (dev_write(fd, q.request, request_len) != (ssize_t)request_len) {
        agentLog(AGENT_LOG_ERROR, q.func, "write fail: %s\n", strerror(errno));
        return -1;
    }
    if (int rc = wait_answer(fd, q.func)) return rc;
    ssize_t got = dev_read(fd, answer, MODEM_ANSWER_MAX);
    if (got < 0) {
        agentLog(AGENT_LOG_ERROR, q.func, "read fail: %s\n", strerror(errno));
        return -3;
    }
    answer[got] = '\0';
    // Read on until the deciding line is complete, for at most the answer's own wait once more.
    size_t have = (size_t)got;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(MODEM_ANSWER_TIMEOUT_MS);
    while (got > 0 && !answer_complete(q, answer, &have) && have < MODEM_ANSWER_MAX) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || dev_poll(&p, 1, (int)left) <= 0 || !(p.revents & POLLIN)) break;
        got = dev_read(fd, answer + have, MODEM_ANSWER_MAX - have);
        if (got > 0) have += (size_t)got;
        answer[have] = '\0';
    }
    skip_other_lines(q, answer, &have);
    agentLog(AGENT_LOG_DEBUG, q.func, "read OK: %s\n", answer);
    return 0;
}
