// The AT command channels: the start-up thread that opens them and reads the modem's texts,
// and the exchange.
//
// The modem answers a command with zero or more intermediate lines and a final line. Each
// exchange has a line reader of its own and begins by dropping (and logging) whatever the
// channel holds unread: a late answer to a command that timed out, or a report the modem sent
// after its last final line, belongs to no question asked now, and must never be taken as the
// answer to this one, on this channel or on the other. Within the exchange only the lines the
// command answers with are collected (at_answers.h); echoes and unsolicited lines are logged
// and skipped. Exchanges take no lock: callers keep them apart in time. Relies on
// platform/device.h and platform/terminal.h for the channel devices, platform/properties.h for
// the channel count and the program's log.
#include "factorymenu/modem/modem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/modem/at_answers.h"
#include "factorymenu/modem/at_reader.h"
#include "platform/device.h"
#include "platform/properties.h"
#include "platform/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeoutS = 5;
constexpr int kStartupTimeoutS = 30;       // "AT+SFUN=2" may take the modem a while
constexpr unsigned kOpenRetryS = 1000;     // a missing channel device is not coming back soon
constexpr int kGoOnCheckMs = 50;           // how soon a caller that gives up is noticed
constexpr size_t kDrainLimit = 64 * 1024;  // a modem that never stops talking still gets asked
constexpr const char *kCountProperty = "ro.modem.w.count";

// What a wait tells besides readable (1), time-out (0) and error (-1).
constexpr int kGivenUp = -2;

const char *const kChannelDevices[MODEM_MAX_CHANNELS] = {MODEM_CHANNEL0_DEV, MODEM_CHANNEL1_DEV};

// Written by the information thread, read by the main thread and the SIM worker.
std::atomic<int> s_channel_count{0};
std::atomic<int> s_channel_fd[MODEM_MAX_CHANNELS] = {{-1}, {-1}};

// Filled once by the information thread; the flags publish the finished texts.
char s_version[MODEM_VERSION_SIZE];
char s_calibration[MODEM_CALI_SIZE];
std::atomic<bool> s_version_ready{false};
std::atomic<bool> s_calibration_ready{false};

// Waits until fd is readable: 1 readable, 0 time-out, -1 error, kGivenUp when go_on turned
// false. Interrupted waits start over with the full time-out. With a go_on the wait is cut
// into short slices, so that the caller's change of mind ends it at once.
int wait_readable(int fd, int timeout_s, ModemGoOn go_on) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        if (go_on && !go_on()) return kGivenUp;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int left_ms = static_cast<int>(left.count() > 0 ? left.count() : 0);
        int slice_ms = go_on && left_ms > kGoOnCheckMs ? kGoOnCheckMs : left_ms;
        struct pollfd pfd = {fd, POLLIN, 0};
        int ret = dev_poll(&pfd, 1, slice_ms);
        if (ret > 0) return 1;
        if (ret == 0) {
            if (slice_ms == left_ms) return 0;
            continue;
        }
        LOGD("[%s], select err:%s \n\n", "modem_send_at", strerror(errno));
        if (errno != EINTR && errno != EAGAIN) return -1;
        deadline = Clock::now() + std::chrono::seconds(timeout_s);
    }
}

// One read from fd into the reader: the count of bytes read, 0 at end of data, -1 on error.
ssize_t read_into(int fd, AtReader *r) {
    size_t room;
    char *at = at_reader_space(r, &room);
    ssize_t n;
    do {
        n = dev_read(fd, at, room);
    } while (n < 0 && errno == EINTR);
    if (n > 0) at_reader_commit(r, static_cast<size_t>(n));
    return n;
}

// The next line from fd, or nullptr when the read fails, the device reports end of data,
// nothing arrives for timeout_s seconds (a modem that falls silent mid-answer must not hang
// the caller), or the caller gave up.
char *read_line(int fd, AtReader *r, int timeout_s, ModemGoOn go_on) {
    for (;;) {
        if (char *line = at_reader_next_line(r)) return line;
        int ready = wait_readable(fd, timeout_s, go_on);
        if (ready == 0) LOGD("[%s], read time out\n\n", "modem_send_at");
        if (ready == kGivenUp) LOGD("[%s], given up\n\n", "modem_send_at");
        if (ready <= 0 || read_into(fd, r) <= 0) return nullptr;
    }
}

// Logs and forgets every line the reader still holds.
void drop_unread(int fd, AtReader *r) {
    while (char *line = at_reader_next_line(r)) LOGD("[fd:%d] drop unread: %s\n\n", fd, line);
    if (char *rest = at_reader_take_rest(r)) LOGD("[fd:%d] drop unread: %s\n\n", fd, rest);
}

// Takes everything the channel holds now, without waiting, and drops it.
void drain_channel(int fd, AtReader *r) {
    size_t total = 0;
    while (total < kDrainLimit) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (dev_poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
        ssize_t n = read_into(fd, r);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        while (char *line = at_reader_next_line(r)) LOGD("[fd:%d] drop unread: %s\n\n", fd, line);
    }
    drop_unread(fd, r);
}

bool is_final(AtLineKind kind) {
    return kind == AT_LINE_OK || kind == AT_LINE_ERROR;
}

// After an overflow the rest of the answer is still on its way; read it up to its final line
// so that it is not left to arrive in the middle of the next exchange.
void drain_answer(int fd, const char *cmd, AtReader *r, int timeout_s, ModemGoOn go_on) {
    while (char *line = read_line(fd, r, timeout_s, go_on)) {
        LOGD("[fd:%d] <<<< at_rsp: %s\n\n", fd, line);
        if (is_final(at_line_kind(cmd, line))) return;
    }
}

int open_channel(int channel) {
    for (;;) {
        // A tty channel must not become the program's controlling terminal: a hang-up of the
        // modem would end the program.
        int fd = dev_open(kChannelDevices[channel], O_RDWR | O_NOCTTY);
        LOGD("open %s fd=%d\n\n", kChannelDevices[channel], fd);
        if (fd >= 0) {
            // A tty's line discipline would echo the answers back to the modem and rewrite
            // its line ends.
            if (dev_set_raw_mode(fd) < 0)
                LOGD("[%s], set raw mode err:%s \n\n", kChannelDevices[channel], strerror(errno));
            return fd;
        }
        sleep(kOpenRetryS);
    }
}

}  // namespace

int modem_send_at(int fd, const char *cmd, char *rsp, int size, int timeout_s) {
    return modem_send_at_while(fd, cmd, rsp, size, timeout_s, nullptr);
}

int modem_send_at_while(int fd, const char *cmd, char *rsp, int size, int timeout_s,
                        ModemGoOn go_on) {
    if (fd < 0 && s_channel_fd[0].load() >= 0) fd = s_channel_fd[0].load();
    if (!cmd) {
        LOGD("[%s], error param\n\n", "modem_send_at");
        return -1;
    }
    if (timeout_s <= 0) timeout_s = kDefaultTimeoutS;

    AtReader reader;
    drain_channel(fd, &reader);

    LOGD("[fd:%d] >>>> at_cmd: %s\n\n", fd, cmd);
    int cmd_len = static_cast<int>(strlen(cmd));
    int ret = static_cast<int>(dev_write(fd, cmd, cmd_len));
    if (ret != cmd_len) {
        LOGD("[%s], write err, ret=%d, cmd_len=%d\n\n", "modem_send_at", ret, cmd_len);
        return -1;
    }
    (void)!dev_write(fd, "\r", 1);

    int ready = wait_readable(fd, timeout_s, go_on);
    if (ready == 0) LOGD("[%s], select time out\n\n", "modem_send_at");
    if (ready == kGivenUp) LOGD("[%s], given up\n\n", "modem_send_at");
    if (ready <= 0) return -1;

    // Whatever the way out, what was read past the answer is logged, not silently lost.
    auto done = [fd, &reader](int result) {
        drop_unread(fd, &reader);
        return result;
    };
    int total = 0;
    for (;;) {
        char *line = read_line(fd, &reader, timeout_s, go_on);
        if (!line) return done(-1);
        LOGD("[fd:%d] <<<< at_rsp: %s\n\n", fd, line);
        AtLineKind kind = at_line_kind(cmd, line);
        if (is_final(kind)) return done(kind == AT_LINE_OK ? total : -1);
        if (kind == AT_LINE_ECHO) {
            LOGD("[fd:%d] skip echo: %s\n\n", fd, line);
            continue;
        }
        if (kind == AT_LINE_UNSOLICITED) {
            LOGD("[fd:%d] skip unsolicited: %s\n\n", fd, line);
            continue;
        }
        if (!rsp || size <= 0) continue;
        int len = static_cast<int>(strlen(line));
        if (total + len > size - 1) {
            LOGD("[%s], recv too many word, (%d) > (%d)\n\n", "modem_send_at", total + len, size);
            drain_answer(fd, cmd, &reader, timeout_s, go_on);
            return done(-1);
        }
        memcpy(rsp + total, line, len);
        total += len;
    }
}

void *modem_info_thread(void *) {
    char value[PROPERTY_VALUE_MAX];
    property_get(kCountProperty, value, "");
    int count = atoi(value);
    LOGD("get %s = %d\n\n", kCountProperty, count);
    // Only the channels opened and the texts read below exist, whatever a run before left.
    modem_reset();
    s_channel_count = count;
    if (count != 1 && count != 2) return nullptr;

    for (int i = 0; i < count; i++) s_channel_fd[i] = open_channel(i);
    int ch0 = s_channel_fd[0];

    if (modem_send_at(ch0, "AT", nullptr, 0, 0) < 0) return nullptr;
    if (count == 2 && modem_send_at(ch0, "AT+SMMSWAP=0", nullptr, 0, 0) < 0) return nullptr;
    for (int i = 0; i < count; i++) {
        if (modem_send_at(s_channel_fd[i], "AT+SFUN=2", nullptr, 0, kStartupTimeoutS) < 0)
            return nullptr;
    }

    int len = modem_send_at(ch0, "AT+CGMR", s_version, sizeof s_version, 0);
    if (len < 0) return nullptr;
    s_version[len] = '\0';
    s_version_ready = true;
    LOGD("get modem version[%d]: %s\n\n", len, s_version);

    len = modem_send_at(ch0, "AT+SGMR=0,0,3", s_calibration, sizeof s_calibration, 0);
    if (len >= 0) {
        s_calibration[len] = '\0';
        s_calibration_ready = true;
        LOGD("get cali info[%d]: %s\n\n", len, s_calibration);
    }
    return nullptr;
}

void modem_reset() {
    s_channel_count = 0;
    s_version_ready = false;
    s_calibration_ready = false;
    for (auto &fd : s_channel_fd) {
        int old = fd.exchange(-1);
        if (old >= 0) dev_close(old);
    }
}

int modem_channel_count() {
    return s_channel_count;
}

int modem_channel_fd(int channel) {
    if (channel < 0 || channel >= MODEM_MAX_CHANNELS) return -1;
    return s_channel_fd[channel];
}

const char *modem_get_version() {
    return s_version_ready ? s_version : "";
}
const char *modem_get_calibration() {
    return s_calibration_ready ? s_calibration : "";
}
