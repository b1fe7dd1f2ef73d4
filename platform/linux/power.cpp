// Power control of a handset: the kernel powers off (see power.h).
#include "platform/power.h"

#include <sys/reboot.h>
#include <unistd.h>

#include "platform/backend.h"

int power_off() {
    sync();
    return reboot(RB_POWER_OFF);
}

// The kernel's own list of wake locks is the handset's record.
void power_wake_lock_recorded(const char *, bool) {}
