// The AT command channels: the start-up thread that opens them and reads the modem's texts,
// the exchange, the line reader shared by every channel, and the answer-line tokenizer.
//
// The modem answers a command with zero or more intermediate lines and a final line; lines end
// in CR and/or LF, and the input prompt "> " ends without one. The line reader keeps what it
// read past the line it returned, and the next exchange (on whatever channel) starts with it.
// Exchanges take no lock: callers keep them apart in time. Relies on platform/device.h for the
// channel devices, platform/properties.h for the channel count and platform/log.h.
#include "factorymenu/modem/modem.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/properties.h"

#define LOG_TAG "FACTORY"
#define LOGD(...) android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)

namespace {

constexpr int kDefaultTimeoutS = 5;
constexpr int kStartupTimeoutS = 30;    // "AT+SFUN=2" may take the modem a while
constexpr unsigned kOpenRetryS = 1000;  // a missing channel device is not coming back soon
constexpr const char *kCountProperty = "ro.modem.w.count";

const char *const kChannelDevices[MODEM_MAX_CHANNELS] = {MODEM_CHANNEL0_DEV, MODEM_CHANNEL1_DEV};

// Written by the information thread, read by the main thread and the SIM worker.
std::atomic<int> s_channel_count{0};
std::atomic<int> s_channel_fd[MODEM_MAX_CHANNELS] = {{-1}, {-1}};

// Filled once by the information thread; the flags publish the finished texts.
char s_version[MODEM_VERSION_SIZE];
char s_calibration[MODEM_CALI_SIZE];
std::atomic<bool> s_version_ready{false};
std::atomic<bool> s_calibration_ready{false};

// The line reader: one buffer for every channel and caller. Data lies in [s_pos, s_end).
struct LineReader {
    char buf[2048];
    size_t pos = 0;
    size_t end = 0;
};
LineReader s_reader;

// Waits until fd is readable. 1 readable, 0 time-out, -1 error; interrupted waits start over
// with the full time-out.
int wait_readable(int fd, int timeout_s) {
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int ret = dev_poll(&pfd, 1, timeout_s * 1000);
        if (ret > 0) return 1;
        if (ret == 0) return 0;
        LOGD("[%s], select err:%s \n\n", "modem_send_at", strerror(errno));
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

void skip_line_breaks() {
    while (s_reader.pos < s_reader.end &&
           (s_reader.buf[s_reader.pos] == '\r' || s_reader.buf[s_reader.pos] == '\n'))
        s_reader.pos++;
}

// The next line from fd, or nullptr when the read fails, the device reports end of data, or
// nothing arrives for timeout_s seconds (a modem that falls silent mid-answer must not hang
// the caller).
char *read_line(int fd, int timeout_s) {
    LineReader &r = s_reader;
    char *line_end = nullptr;
    if (r.pos >= r.end) {
        r.pos = r.end = 0;
        r.buf[0] = '\0';
    } else {
        skip_line_breaks();
        line_end = at_find_line_end(r.buf + r.pos);
        if (!line_end) {
            memmove(r.buf, r.buf + r.pos, r.end - r.pos);
            r.end -= r.pos;
            r.pos = 0;
            r.buf[r.end] = '\0';
        }
    }
    while (!line_end) {
        if (r.end >= sizeof r.buf - 1) {
            // A line longer than the buffer cannot be returned whole: drop it and go on.
            r.pos = r.end = 0;
        }
        int ready = wait_readable(fd, timeout_s);
        if (ready == 0) LOGD("[%s], read time out\n\n", "modem_send_at");
        if (ready <= 0) return nullptr;
        ssize_t n;
        do {
            n = dev_read(fd, r.buf + r.end, sizeof r.buf - 1 - r.end);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return nullptr;
        r.end += static_cast<size_t>(n);
        r.buf[r.end] = '\0';
        skip_line_breaks();
        line_end = at_find_line_end(r.buf + r.pos);
    }
    char *line = r.buf + r.pos;
    *line_end = '\0';
    // The prompt's line end is the data's terminator itself: never step past the data.
    r.pos = static_cast<size_t>(line_end - r.buf) + 1;
    if (r.pos > r.end) r.pos = r.end;
    return line;
}

bool is_final_ok(const char *line) {
    return strstr(line, "OK") != nullptr;
}
bool is_final_error(const char *line) {
    return strstr(line, "ERROR") != nullptr;
}

// After an overflow the rest of the answer is still on its way; read it up to its final line
// so that its "OK" does not end the next exchange as if it were that exchange's answer.
void drain_answer(int fd, int timeout_s) {
    while (char *line = read_line(fd, timeout_s)) {
        LOGD("[fd:%d] <<<< at_rsp: %s\n\n", fd, line);
        if (is_final_ok(line) || is_final_error(line)) return;
    }
}

int open_channel(int channel) {
    for (;;) {
        int fd = dev_open(kChannelDevices[channel], O_RDWR);
        LOGD("open %s fd=%d\n\n", kChannelDevices[channel], fd);
        if (fd >= 0) return fd;
        sleep(kOpenRetryS);
    }
}

}  // namespace

int modem_send_at(int fd, const char *cmd, char *rsp, int size, int timeout_s) {
    if (fd < 0 && s_channel_fd[0].load() >= 0) fd = s_channel_fd[0].load();
    if (!cmd) {
        LOGD("[%s], error param\n\n", "modem_send_at");
        return -1;
    }
    if (timeout_s <= 0) timeout_s = kDefaultTimeoutS;

    LOGD("[fd:%d] >>>> at_cmd: %s\n\n", fd, cmd);
    int cmd_len = static_cast<int>(strlen(cmd));
    int ret = static_cast<int>(dev_write(fd, cmd, cmd_len));
    if (ret != cmd_len) {
        LOGD("[%s], write err, ret=%d, cmd_len=%d\n\n", "modem_send_at", ret, cmd_len);
        return -1;
    }
    (void)!dev_write(fd, "\r", 1);

    int ready = wait_readable(fd, timeout_s);
    if (ready == 0) LOGD("[%s], select time out\n\n", "modem_send_at");
    if (ready <= 0) return -1;

    int total = 0;
    for (;;) {
        char *line = read_line(fd, timeout_s);
        if (!line) return -1;
        LOGD("[fd:%d] <<<< at_rsp: %s\n\n", fd, line);
        if (is_final_ok(line)) return total;
        if (is_final_error(line)) return -1;
        if (!rsp || size <= 0) continue;
        int len = static_cast<int>(strlen(line));
        if (total + len > size - 1) {
            LOGD("[%s], recv too many word, (%d) > (%d)\n\n", "modem_send_at", total + len, size);
            drain_answer(fd, timeout_s);
            return -1;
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

int at_skip_prefix(char **cursor) {
    if (!cursor || !*cursor) return -1;
    char *colon = strchr(*cursor, ':');
    if (!colon) return -1;
    *cursor = colon + 1;
    return 0;
}

char *at_next_token(char **cursor) {
    if (!cursor || !*cursor) return nullptr;
    char *p = *cursor;
    while (*p && isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p) {
        *cursor = nullptr;
        return nullptr;
    }
    char *comma = strchr(p, ',');
    if (comma) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = nullptr;
    }
    return p;
}

int at_next_int(char **cursor, int *value) {
    char *token = at_next_token(cursor);
    if (!token) return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(token, &end, 10);
    if (end == token || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
    if (value) *value = static_cast<int>(v);
    return 0;
}

char *at_find_line_end(char *text) {
    if (!text) return nullptr;
    if (text[0] == '>' && text[1] == ' ' && text[2] == '\0') return text + 2;
    for (char *p = text; *p; p++) {
        if (*p == '\r' || *p == '\n') return p;
    }
    return nullptr;
}
