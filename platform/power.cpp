// Power control: see power.h.
#include "platform/power.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/log.h"
#include "platform/paths.h"

#ifdef HANDSET_TARGET
#include <sys/reboot.h>
#endif

namespace {

bool valid_lock_name(const char *id) {
    if (!id || !*id) return false;
    for (const char *p = id; *p; p++)
        if (*p == '/' || *p == ' ' || *p == '\n') return false;
    return true;
}

}  // namespace

int power_off() {
    sync();
#ifdef HANDSET_TARGET
    return reboot(RB_POWER_OFF);
#else
    handset_mkdirs("/sim/power");
    FILE *f = handset_fopen("/sim/power/state", "w");
    if (!f) return -1;
    fputs("off\n", f);
    fclose(f);
    android_log_write(ANDROID_LOG_INFO, "power", "power off (recorded in the simulated handset)");
    return 0;
#endif
}

int acquire_wake_lock(int, const char *id) {
    if (!valid_lock_name(id)) return -1;
    if (handset_write_file("/sys/power/wake_lock", id) < 0) return -1;
#ifndef HANDSET_TARGET
    handset_mkdirs("/sim/power/wake_locks");
    FILE *f = handset_fopen((std::string("/sim/power/wake_locks/") + id).c_str(), "w");
    if (f) fclose(f);
#endif
    return 0;
}

int release_wake_lock(const char *id) {
    if (!valid_lock_name(id)) return -1;
    if (handset_write_file("/sys/power/wake_unlock", id) < 0) return -1;
#ifndef HANDSET_TARGET
    handset_unlink((std::string("/sim/power/wake_locks/") + id).c_str());
#endif
    return 0;
}

int set_screen_state(int on) {
    return handset_write_file("/sys/power/state", on ? "on" : "mem") < 0 ? -1 : 0;
}

int vibrator_on(int timeout_ms) {
    return handset_write_file("/sys/class/timed_output/vibrator/enable",
                              std::to_string(timeout_ms).c_str()) < 0
               ? -1
               : 0;
}

int vibrator_off() { return vibrator_on(0); }
