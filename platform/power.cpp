// Power control shared by both builds: wake locks, the screen state and the vibrator are the
// handset's sysfs files (see power.h). Powering off is the backend's.
#include "platform/power.h"

#include <string>

#include "platform/backend.h"
#include "platform/paths.h"

namespace {

bool valid_lock_name(const char *id) {
    if (!id || !*id) return false;
    for (const char *p = id; *p; p++)
        if (*p == '/' || *p == ' ' || *p == '\n') return false;
    return true;
}

}  // namespace

int acquire_wake_lock(int, const char *id) {
    if (!valid_lock_name(id)) return -1;
    if (handset_write_file("/sys/power/wake_lock", id) < 0) return -1;
    power_wake_lock_recorded(id, true);
    return 0;
}

int release_wake_lock(const char *id) {
    if (!valid_lock_name(id)) return -1;
    if (handset_write_file("/sys/power/wake_unlock", id) < 0) return -1;
    power_wake_lock_recorded(id, false);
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

int vibrator_off() {
    return vibrator_on(0);
}
