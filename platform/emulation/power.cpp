// Power control of a host build: powering off is recorded in the root, never done, and held
// wake locks are listed there for the simulator (see power.h).
#include "platform/power.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/log.h"
#include "platform/paths.h"

int power_off() {
    sync();
    handset_mkdirs("/sim/power");
    FILE *f = handset_fopen("/sim/power/state", "w");
    if (!f) return -1;
    fputs("off\n", f);
    fclose(f);
    android_log_write(ANDROID_LOG_INFO, "power", "power off (recorded in the simulated handset)");
    return 0;
}

void power_wake_lock_recorded(const char *id, bool held) {
    std::string entry = std::string("/sim/power/wake_locks/") + id;
    if (!held) {
        handset_unlink(entry.c_str());
        return;
    }
    handset_mkdirs("/sim/power/wake_locks");
    FILE *f = handset_fopen(entry.c_str(), "w");
    if (f) fclose(f);
}
