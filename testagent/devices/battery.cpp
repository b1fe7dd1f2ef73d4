// Battery and charger access. The current files hold a signed decimal number (negative while
// the battery discharges); a sample is read through a fresh open each time because sysfs
// produces the value at open/read time, so a kept descriptor would repeat the first reading.
#include "testagent/devices/battery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/paths.h"
#include "testagent/core/agent_log.h"

namespace {

constexpr int CURRENT_SAMPLES = 20;
constexpr useconds_t SAMPLE_PAUSE_US = 25000;
constexpr int MIN_CHARGE_CURRENT = 50;  // the average must be above this
constexpr useconds_t SWITCH_PAUSE_US = 300000;
constexpr size_t VALUE_MAX = 63;

int open_handset(const char *path, int flags) {
    return open(handset_path(path).c_str(), flags | O_CLOEXEC);
}

// Reads at most VALUE_MAX bytes of an open file into a zeroed buffer; the read's result.
ssize_t read_value(int fd, char (&buf)[VALUE_MAX + 1]) {
    memset(buf, 0, sizeof buf);
    return read(fd, buf, VALUE_MAX);
}

// The leading decimal number (0 when none), kept within int so that a garbled file cannot
// overflow the sum of the samples.
int to_int(const char *text) {
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

}  // namespace

int batEnableCharger(int enable) {
    FunTrace trace(__func__);
    int fd = open_handset(BAT_STOP_CHARGE_PATH, O_WRONLY);
    if (fd < 0) {
        ERRMSG("open '%s' error: %s\n", BAT_STOP_CHARGE_PATH, strerror(errno));
        trace.skipExit();
        return -1;
    }
    // The switch says "stop": '1' stops the charger, '0' lets it charge.
    const char cmd[2] = {enable ? '0' : '1', '\0'};
    int ret = 0;
    if (write(fd, cmd, sizeof cmd) != (ssize_t)sizeof cmd) {
        ERRMSG("write error: %s\n", strerror(errno));
        ret = -1;
    }
    close(fd);
    usleep(SWITCH_PAUSE_US);
    return ret;
}

int batGetRealTimeCurrent() {
    FunTrace trace(__func__);
    long long sum = 0;
    for (int i = 0; i < CURRENT_SAMPLES; i++) {
        int fd = open_handset(BAT_REAL_TIME_CURRENT_PATH, O_RDONLY);
        if (fd < 0) {
            ERRMSG("open '%s' error: %s\n", BAT_REAL_TIME_CURRENT_PATH, strerror(errno));
            trace.skipExit();
            return -1;
        }
        char buf[VALUE_MAX + 1];
        ssize_t n = read_value(fd, buf);
        int err = errno;
        close(fd);
        if (n < 0) {
            // The samples taken so far still count, over the full divisor below.
            ERRMSG("read RealTimeCurrent error: %s\n", strerror(err));
            break;
        }
        DBGMSG("RealTimeCurrent buf = %s\n", buf);
        sum += to_int(buf);
        usleep(SAMPLE_PAUSE_US);
    }
    DBGMSG("curr = %d,num = %d\n", (int)sum, CURRENT_SAMPLES);
    int average = (int)(sum / CURRENT_SAMPLES);
    int ret = 0;
    if (average <= MIN_CHARGE_CURRENT) {
        ERRMSG("curr = %d, min = %d\n", average, MIN_CHARGE_CURRENT);
        ret = -1;
    }
    return ret;
}

int batGetFGUCurrent() {
    FunTrace trace(__func__);
    int fd = open_handset(BAT_FGU_CURRENT_PATH, O_RDONLY);
    if (fd < 0) {
        ERRMSG("open '%s' error: %s\n", BAT_FGU_CURRENT_PATH, strerror(errno));
        trace.skipExit();
        return -1;
    }
    char buf[VALUE_MAX + 1];
    ssize_t n = read_value(fd, buf);
    int err = errno;
    close(fd);
    if (n < 0) {
        ERRMSG("read batGetFGUCurrent error: %s\n", strerror(err));
        trace.skipExit();
        return -1;
    }
    DBGMSG("charger buf = %s\n", buf);
    int current = to_int(buf);
    DBGMSG("fgu_current = %d\n", current);
    int ret = current > 0 ? 0 : -1;
    return ret;
}

int batStatus() {
    FunTrace trace(__func__);
    // The fuel gauge is only asked when the real-time current did not show charging.
    int ret = (batGetRealTimeCurrent() == 0 || batGetFGUCurrent() == 0) ? 0 : -1;
    return ret;
}
