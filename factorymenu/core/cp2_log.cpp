// Co-processor log capture: see cp2_log.h.
//
// The stream is copied block by block and each block is flushed at once, so a crash loses at
// most the block being written. Files never grow much past the rotation limit: after the limit
// (counted in bytes read) the next block starts a file named by the time of the switch.
#include "factorymenu/core/cp2_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

const char kLogRoot[] = "/data/slog";
const char kLogSub[] = "/factorytestlog";
const size_t kReadBytes = 32768;
const int kOpenAttempts = 6;
// The read waits at most this long, so a stop request is seen promptly.
const int kPollMs = 200;

struct Cp2LogState {
    std::atomic<bool> disabled{false};
    std::atomic<bool> stop{false};
    std::atomic<time_t (*)(time_t *)> clock{time};
    char buf[kReadBytes];
};
Cp2LogState s_cp2;

int cp2_mkdir(const char *dir) {
    if (handset_mkdir(dir, 0777) != 0 && errno != EEXIST) {
        LOGD("mkdir %s failed\n", dir);
        return -1;
    }
    return 0;
}

// Opens the stream's device, trying again while the driver asks for patience.
int cp2_open_device(const char *dev) {
    for (int attempt = 1;; attempt++) {
        int fd;
        if (dev[0] != '/') {
            // Only absolute node paths name a device; this also keeps a host build inside
            // its handset root.
            fd = -1;
            errno = ENOENT;
        } else {
            fd = dev_open(dev, O_RDWR);
        }
        if (fd >= 0) return fd;
        if ((errno != EINTR && errno != EAGAIN) || attempt >= kOpenAttempts) break;
        sleep(1);
    }
    LOGD("Unable to open log device '%s'.\n", dev);
    return -1;
}

// Waits for the next block: its byte count, 0 for nothing yet (or a retryable failure), -1 on
// a read error (no data is written for it; the capture ends).
ssize_t cp2_read_block(int fd) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = dev_poll(&pfd, 1, kPollMs);
    if (ready <= 0) return (ready < 0 && errno != EINTR) ? -1 : 0;
    LOGD("test cp2 log state is on\n");
    memset(s_cp2.buf, 0, sizeof s_cp2.buf);
    ssize_t n = dev_read(fd, s_cp2.buf, sizeof s_cp2.buf);
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    return n;
}

void *cp2_thread_entry(void *) {
    test_get_cp2_log();
    return nullptr;
}

}  // namespace

void cp2_log_request_stop(bool stop) {
    s_cp2.stop = stop;
}

void cp2_log_set_clock(time_t (*clock)(time_t *)) {
    s_cp2.clock = clock ? clock : time;
}

int cp2_log_make_path(char *path, size_t size) {
    if (size == 0) return 0;
    path[0] = '\0';
    char dir[CP2_LOG_PATH_MAX];
    snprintf(dir, sizeof dir, "%s", kLogRoot);
    if (cp2_mkdir(dir) != 0) return 0;
    snprintf(dir, sizeof dir, "%s%s", kLogRoot, kLogSub);
    if (cp2_mkdir(dir) != 0) return 0;

    time_t now = s_cp2.clock.load()(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    snprintf(path, size, "%s/mmi_cp2-20%02d-%02d-%02d-%02d-%02d-%02d.log", dir, tm.tm_year % 100,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    LOGD("the log file name is : %s\n", path);
    return 0;
}

void test_get_cp2_log() {
    static const char op[] = "test_get_cp2_log";
    char path[CP2_LOG_PATH_MAX];
    cp2_log_make_path(path, sizeof path);
    FILE *file = path[0] ? handset_fopen(path, "a+b") : nullptr;
    if (!file) {
        LOGD("%s:open %s failed\n", op, path);
        return;
    }

    char value[PROPERTY_VALUE_MAX];
    property_get("ro.modem.wcn.enable", value, "");
    int enabled = atoi(value);
    LOGD("Init %s state is '%s'.\n", "cp2", enabled ? "enable" : "disable");
    s_cp2.disabled = !enabled;
    if (!enabled) {
        // Nothing will ever be captured: the empty file stays as the record of this run.
        fclose(file);
        return;
    }

    property_get("ro.modem.wcn.diag", value, "not_find");
    int fd = cp2_open_device(value);
    if (fd < 0) {
        fclose(file);
        return;
    }

    size_t total = 0;
    while (!s_cp2.disabled && !s_cp2.stop) {
        ssize_t n = cp2_read_block(fd);
        if (n < 0) {
            LOGD("%s:read %s failed: %s\n", op, value, strerror(errno));
            break;
        }
        if (n == 0) continue;
        if (fwrite(s_cp2.buf, 1, (size_t)n, file) != (size_t)n || fflush(file) != 0) {
            // The block is lost; a fresh handle may get past a passing fault of the file.
            LOGD("%s:write %s failed: %s\n", op, path, strerror(errno));
            fclose(file);
            sleep(1);
            file = handset_fopen(path, "a+b");
            if (!file) {
                LOGD("%s:open %s failed\n", op, path);
                break;
            }
        }
        total += (size_t)n;
        if (total >= CP2_LOG_ROTATE_BYTES) {
            fclose(file);
            cp2_log_make_path(path, sizeof path);
            file = path[0] ? handset_fopen(path, "a+b") : nullptr;
            if (!file) {
                LOGD("%s:open %s failed\n", op, path);
                break;
            }
            total = 0;
        }
    }
    if (file) fclose(file);
    dev_close(fd);
}

void cp2_log_start() {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, cp2_thread_entry, nullptr) != 0)
        LOGD("creat get cp2_bt log thread failed\n\n");
    pthread_attr_destroy(&attr);
    LOGD("creat thread ok\n\n");
}
