// Battery and charger access. The current files hold a signed decimal number (negative while
// the battery discharges); a sample is read through a fresh open each time because sysfs
// produces the value at open/read time, so a kept descriptor would repeat the first reading.
#include "testagent/devices/battery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/paths.h"
#include "testagent/core/agent_log.h"

namespace {

constexpr int CURRENT_SAMPLES = 20;
constexpr useconds_t SAMPLE_PAUSE_US = 25000;
constexpr int MIN_CHARGE_CURRENT = 50;  // the average must be above this
constexpr useconds_t SWITCH_PAUSE_US = 300000;
constexpr size_t VALUE_MAX = 63;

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
    // The switch says "stop": '1' stops the charger, '0' lets it charge.
    const char cmd[2] = {enable ? '0' : '1', '\0'};
    bool opened;
    int n = handset_write_file(BAT_STOP_CHARGE_PATH, cmd, sizeof cmd, &opened);
    if (!opened) {
        ERRMSG("open '%s' error: %s\n", BAT_STOP_CHARGE_PATH, strerror(errno));
        trace.skipExit();
        return -1;
    }
    int ret = 0;
    if (n != (int)sizeof cmd) {
        ERRMSG("write error: %s\n", strerror(errno));
        ret = -1;
    }
    usleep(SWITCH_PAUSE_US);
    return ret;
}

int batGetRealTimeCurrent() {
    FunTrace trace(__func__);
    long long sum = 0;
    for (int i = 0; i < CURRENT_SAMPLES; i++) {
        char buf[VALUE_MAX + 1];
        bool opened;
        int n = handset_read_file(BAT_REAL_TIME_CURRENT_PATH, buf, sizeof buf, &opened);
        if (!opened) {
            ERRMSG("open '%s' error: %s\n", BAT_REAL_TIME_CURRENT_PATH, strerror(errno));
            trace.skipExit();
            return -1;
        }
        if (n < 0) {
            // The samples taken so far still count, over the full divisor below.
            ERRMSG("read RealTimeCurrent error: %s\n", strerror(errno));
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
    char buf[VALUE_MAX + 1];
    bool opened;
    int n = handset_read_file(BAT_FGU_CURRENT_PATH, buf, sizeof buf, &opened);
    if (!opened) {
        ERRMSG("open '%s' error: %s\n", BAT_FGU_CURRENT_PATH, strerror(errno));
        trace.skipExit();
        return -1;
    }
    if (n < 0) {
        ERRMSG("read batGetFGUCurrent error: %s\n", strerror(errno));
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
