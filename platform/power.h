// Power-off, wake locks, screen state and the vibrator.
//
// A host build never powers the machine off: power_off() records "off" in the root's
// "sim/power/state" and returns 0, as the handset would have gone dark. Wake locks, the screen
// state and the vibrator are the handset's sysfs files, which in a root are ordinary files;
// held wake locks are also listed as files under "sim/power/wake_locks/".
#pragma once

#define PARTIAL_WAKE_LOCK 1
#define FULL_WAKE_LOCK 2

// Powers the handset off (a handset build does not return on success). Returns -1 on failure.
int power_off();
int acquire_wake_lock(int lock, const char *id);
int release_wake_lock(const char *id);
// 1 turns the screen on, 0 off.
int set_screen_state(int on);
int vibrator_on(int timeout_ms);
int vibrator_off();
