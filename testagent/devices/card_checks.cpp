// SIM and T-card checks.
//
// The SIM channel is the modem's AT channel for the slot (a socket in a simulated root); one
// request, its answer read until the card line is complete (a channel may deliver it in
// pieces), and the channel is closed on every way out. A channel also carries lines that are
// not the answer: what it held before the request (a late answer, a report), the echo of the
// request, and reports the modem sends unasked. Those are dropped with a log line; the digit
// that decides is looked for in the card line alone, so that no other line's digit can pass
// a slot without a card. The T-card walk builds two paths side by side: the
// absolute sysfs folder being read and the relative form that "/sys/block" links use for the
// same folder, so that a link can be matched by text.
#include "testagent/devices/card_checks.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>

#include "platform/device.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"

namespace {

const char kSimRequest[] = "AT+EUICC?\r\n";
constexpr size_t SIM_REQUEST_LEN = sizeof kSimRequest - 1;  // 11 bytes, no terminating zero
constexpr size_t SIM_ANSWER_MAX = 63;
constexpr size_t DEVICE_NAME_SIZE = 32;
constexpr size_t WORK_PATH_SIZE = 128;
constexpr size_t MMC_HOST_NAME_MAX = 15;
constexpr size_t LINK_NAME_MAX = 64;
constexpr size_t LINK_TARGET_MAX = 255;

const char kDevicesDir[] = "/sys/devices";
const char kBlockDir[] = "/sys/block";

char TCARD_DEV_NAME[TCARD_DEV_NAME_SIZE];

// Appends a formatted text to a path buffer of `size` bytes; false (buffer unchanged) when the
// result would not fit, which ends the walk as not found.
bool path_append(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool path_append(char *buf, size_t size, const char *fmt, ...) {
    size_t used = strlen(buf);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + used, size - used, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= size - used) {
        buf[used] = '\0';
        return false;
    }
    return true;
}

bool name_begins(const char *name, const char *prefix) {
    return strncmp(name, prefix, strlen(prefix)) == 0;
}
bool name_contains(const char *name, const char *part) {
    return strstr(name, part) != nullptr;
}

// Opens a folder of the walk, logging under tcard_get_dev_path's name as its own steps do.
DIR *walk_open(const char *path) {
    DIR *dir = handset_opendir(path);
    if (!dir) agentLog(AGENT_LOG_DEBUG, "tcard_get_dev_path", "%s open fail\n", path);
    return dir;
}

// The first entry of `dir` that `match` accepts with `key`, copied into `out`; false if none.
bool find_entry(DIR *dir, bool (*match)(const char *, const char *), const char *key, char *out,
                size_t out_size) {
    while (struct dirent *e = readdir(dir)) {
        if (!match(e->d_name, key)) continue;
        snprintf(out, out_size, "%s", e->d_name);
        return true;
    }
    return false;
}

// One step down the walk: the first entry of the folder `work` that `match` accepts with `key`
// goes into `name` and onto both paths, after `dest_part` in the relative one. 1 then, 0 when
// no entry matches, -1 when the folder cannot be read or a path would not fit.
int walk_down(char *work, char *dest, const char *dest_part,
              bool (*match)(const char *, const char *), const char *key, char *name,
              size_t name_size) {
    UniqueDir dir(walk_open(work));
    if (!dir.valid()) return -1;
    if (!find_entry(dir.get(), match, key, name, name_size)) return 0;
    if (!path_append(work, WORK_PATH_SIZE, "/%s", name) ||
        !path_append(dest, TCARD_DEV_NAME_SIZE, "%s/%s", dest_part, name))
        return -1;
    return 1;
}

// The request as the modem echoes it, without its line end.
constexpr size_t SIM_ECHO_LEN = SIM_REQUEST_LEN - 2;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The card line names "EUICC" (and is not the echo); a final line holds "OK" or "ERROR".
bool is_card_line(const char *line, size_t len) {
    std::string text(line, len);
    return text.find("EUICC") != std::string::npos &&
           text.compare(0, SIM_ECHO_LEN, kSimRequest, SIM_ECHO_LEN) != 0;
}
bool is_final_line(const char *line, size_t len) {
    std::string text(line, len);
    return text.find("OK") != std::string::npos || text.find("ERROR") != std::string::npos;
}

// Drops, from the front of the answer, the whole lines that are neither the card line nor a
// final line. True when the answer now begins with one of those, complete or not yet ended.
bool skip_other_lines(char *answer, size_t *have) {
    for (;;) {
        size_t start = 0;
        while (start < *have && is_line_end(answer[start])) start++;
        size_t end = start;
        while (end < *have && !is_line_end(answer[end])) end++;
        const char *line = answer + start;
        size_t len = end - start;
        bool decides = is_card_line(line, len) || is_final_line(line, len);
        if (decides || end == *have) {
            memmove(answer, answer + start, *have - start);
            *have -= start;
            answer[*have] = '\0';
            return decides;
        }
        bool echo = len == SIM_ECHO_LEN && memcmp(line, kSimRequest, SIM_ECHO_LEN) == 0;
        agentLog(AGENT_LOG_DEBUG, "simCheck", "%s: %.*s\n", echo ? "skip echo" : "skip unsolicited",
                 (int)len, line);
        memmove(answer, answer + end, *have - end);
        *have -= end;
        answer[*have] = '\0';
    }
}

// Whether the answer holds what decides: a card line or a final line, ended.
bool answer_complete(char *answer, size_t *have) {
    return skip_other_lines(answer, have) && strpbrk(answer, "\r\n") != nullptr;
}

// What the channel held before the request belongs to no question of ours.
void drop_unread(int fd) {
    char stale[SIM_ANSWER_MAX + 1];
    for (int reads = 0; reads < 64; reads++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (dev_poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        ssize_t n = dev_read(fd, stale, SIM_ANSWER_MAX);
        if (n <= 0) return;
        agentLog(AGENT_LOG_DEBUG, "simCheck", "drop unread: %.*s\n", (int)n, stale);
    }
}

// Some file systems leave the entry type unknown; ask the link itself then.
bool is_link(const struct dirent *e, const char *path) {
    if (e->d_type == DT_LNK) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return handset_lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int simCheck(int index) {
    int channel = index + SIM_CHANNEL_BASE;
    char device[DEVICE_NAME_SIZE];
    snprintf(device, sizeof device, "%s%d", SIM_CHANNEL_DEVICE, channel);
    int ret = -1;
    char answer[SIM_ANSWER_MAX + 1];
    // A tty channel must not become the agent's controlling terminal: a hang-up would end it.
    UniqueFd channel_fd(dev_open(device, O_RDWR | O_NOCTTY));
    if (!channel_fd.valid()) {
        ERRMSG("open w %s fail: %s\n", device, strerror(errno));
        snprintf(device, sizeof device, "%s%d", SIM_CHANNEL_DEVICE_ALT, channel);
        channel_fd.reset(dev_open(device, O_RDWR | O_NOCTTY));
        if (!channel_fd.valid()) ERRMSG("open t %s fail: %s\n", device, strerror(errno));
    }
    const int fd = channel_fd.get();
    if (fd < 0) goto out;

    // On a tty the kernel's line discipline would echo the request back to the modem and
    // turn the answer's line ends around: raw mode passes the bytes as they are.
    if (dev_set_raw_mode(fd) < 0) ERRMSG("set raw mode %s fail: %s\n", device, strerror(errno));

    drop_unread(fd);
    if (dev_write(fd, kSimRequest, SIM_REQUEST_LEN) != (ssize_t)SIM_REQUEST_LEN) {
        ERRMSG("write fail: %s\n", strerror(errno));
        goto out;
    }
    {
        errno = 0;
        struct pollfd p = {fd, POLLIN, 0};
        int n = dev_poll(&p, 1, SIM_ANSWER_TIMEOUT_MS);
        if (n < 0) {
            ERRMSG("poll() error: %s\n", strerror(errno));
            goto out;
        }
        if (n == 0) {
            WRNMSG("poll() timeout: %d ms\n", SIM_ANSWER_TIMEOUT_MS);
            goto out;
        }
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLIN)) {
            ERRMSG("poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n",
                   n, (unsigned)p.revents);
            ret = -2;
            goto out;
        }
    }
    {
        ssize_t got = dev_read(fd, answer, SIM_ANSWER_MAX);
        if (got < 0) {
            ERRMSG("read fail: %s\n", strerror(errno));
            ret = -3;
            goto out;
        }
        answer[got] = '\0';
        // A modem channel may hand the answer over in pieces, and lines that are not the
        // answer may come first: read on until the card line is complete, for at most the
        // answer's own wait once more.
        size_t have = (size_t)got;
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(SIM_ANSWER_TIMEOUT_MS);
        while (got > 0 && !answer_complete(answer, &have) && have < SIM_ANSWER_MAX) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            struct pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || dev_poll(&p, 1, (int)left) <= 0 || !(p.revents & POLLIN)) break;
            got = dev_read(fd, answer + have, SIM_ANSWER_MAX - have);
            if (got > 0) have += (size_t)got;
            answer[have] = '\0';
        }
        skip_other_lines(answer, &have);
        DBGMSG("read OK: %s\n", answer);
        const char *p = strstr(answer, "EUICC");
        if (!p || p >= answer + strcspn(answer, "\r\n")) {
            ret = -5;
            goto out;
        }
        p += strlen("EUICC");
        // Only the card line's own digit counts.
        while (*p && !is_line_end(*p) && (*p < '0' || *p > '9')) p++;
        DBGMSG("%s\n", p);
        ret = (*p == '0' || *p == '1') ? 0 : -4;
    }
out:
    DBGMSG("simCheck: ret = %d\n", ret);
    return ret;
}

int tcard_get_dev_path(char *dest) {
    char work[WORK_PATH_SIZE];
    char name[256];
    snprintf(dest, TCARD_DEV_NAME_SIZE, "%s", "../devices");
    snprintf(work, sizeof work, "%s", kDevicesDir);

    // The SD host sits directly in the devices folder on some kernels, under platform on others.
    int found = walk_down(work, dest, "", name_begins, TCARD_HOST_NAME, name, sizeof name);
    if (found == 0) {
        if (!path_append(work, sizeof work, "/platform")) return -1;
        found = walk_down(work, dest, "/platform", name_begins, TCARD_HOST_NAME, name, sizeof name);
        if (found == 0) DBGMSG("%s is not found \n", TCARD_HOST_NAME);
    }
    if (found <= 0) return -1;

    if (!path_append(work, sizeof work, "/mmc_host")) return -1;
    found = walk_down(work, dest, "/mmc_host", name_contains, "mmc", name, sizeof name);
    if (found == 0) DBGMSG("the tcard dir is not found \n");
    if (found <= 0) return -1;
    char host[MMC_HOST_NAME_MAX + 1];
    snprintf(host, sizeof host, "%.*s", (int)MMC_HOST_NAME_MAX, name);  // cut to 15

    int card = walk_down(work, dest, "", name_contains, host, name, sizeof name);
    if (card < 0) return -1;

    // Without a card entry there is no block folder: the usual way a missing card shows.
    if (!path_append(work, sizeof work, "/block")) return -1;
    if (walk_down(work, dest, "/block", name_contains, "mmcblk", name, sizeof name) < 0) return -1;

    if (card == 0) {
        DBGMSG("the tcard dir is not found \n");
        return -1;
    }
    DBGMSG("the tcard dir is %s \n", dest);
    return 0;
}

int tcardOpen() {
    int ret = tcard_get_dev_path(TCARD_DEV_NAME);
    DBGMSG("ret %d \n", ret);
    return ret;
}

const char *tcardGetDevName() {
    return TCARD_DEV_NAME;
}

int tcardIsPresent() {
    UniqueDir dir(handset_opendir(kBlockDir));
    if (!dir.valid()) {
        int err = errno;
        ERRMSG("opendir '%s' fail: %s(%d)\n", kBlockDir, strerror(err), err);
        return -1;
    }
    while (struct dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        char link[sizeof kBlockDir + 1 + LINK_NAME_MAX];
        snprintf(link, sizeof link, "%s/%.*s", kBlockDir, (int)LINK_NAME_MAX, e->d_name);
        if (!is_link(e, link)) continue;
        char target[LINK_TARGET_MAX + 1];
        ssize_t n = handset_readlink(link, target, sizeof target);
        if (n < 0) {
            int err = errno;
            ERRMSG("readlink error: %s(%d)\n", strerror(err), err);
            continue;
        }
        target[n] = '\0';
        DBGMSG("link name = %s, real name = %s, TCARD_DEV_NAME=%s\n", link, target, TCARD_DEV_NAME);
        // An empty name would match every link: only a completed walk names the card.
        if (TCARD_DEV_NAME[0] && strstr(target, TCARD_DEV_NAME)) {
            DBGMSG("TCard is present.\n");
            return 1;
        }
    }
    return -2;
}
