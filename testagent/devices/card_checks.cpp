// SIM and T-card checks.
//
// The SIM channel is the modem's AT channel for the slot; one request, its answer read by the
// channel's reader (modem_channel.h) until the card line is complete, and the channel is closed
// on every way out. The digit that decides is looked for in the card line alone, so that no
// other line's digit (an echo, an unsolicited report) can pass a slot without a card. The
// T-card walk builds two paths side by side: the absolute sysfs folder being read and the
// relative form that "/sys/block" links use for the same folder, so that a link can be matched
// by text.
#include "testagent/devices/card_checks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/modem_channel.h"

namespace {

const char kSimRequest[] = "AT+EUICC?\r\n";  // 11 bytes on the wire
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

// The card line names "EUICC"; the reader leaves out the echo of the request.
bool is_card_line(const char *line, size_t len) {
    return std::string(line, len).find("EUICC") != std::string::npos;
}

const ModemQuery kSimQuery = {"simCheck", kSimRequest, is_card_line};

// Some file systems leave the entry type unknown; ask the link itself then.
bool is_link(const struct dirent *e, const char *path) {
    if (e->d_type == DT_LNK) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return handset_lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int simCheck(int index) {
    int ret = -1;
    char answer[MODEM_ANSWER_MAX + 1];
    UniqueFd channel(modemChannelOpen(index + SIM_CHANNEL_BASE, __func__));
    if (channel.valid()) ret = modemChannelAsk(channel.get(), kSimQuery, answer);
    if (channel.valid() && ret == 0) {
        const char *p = strstr(answer, "EUICC");
        if (!p || p >= answer + strcspn(answer, "\r\n")) {
            ret = -5;
        } else {
            p += strlen("EUICC");
            // Only the card line's own digit counts.
            while (*p && *p != '\r' && *p != '\n' && (*p < '0' || *p > '9')) p++;
            DBGMSG("%s\n", p);
            ret = (*p == '0' || *p == '1') ? 0 : -4;
        }
    }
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
