// The charging test's own operations, beside its entry test_charge_start (items.h): the
// power-supply readings and the worker that takes them once a second.
#pragma once

#include <cstddef>

#define CHARGE_BATVOL_PATH "/sys/class/power_supply/battery/real_time_voltage"
#define CHARGE_CHRVOL_PATH "/sys/class/power_supply/battery/charger_voltage"
#define CHARGE_USBIN_PATH "/sys/class/power_supply/usb/online"
#define CHARGE_ACIN_PATH "/sys/class/power_supply/ac/online"
#define CHARGE_CURRENT_PATH "/sys/class/power_supply/battery/real_time_current"

enum : int {
    CHARGE_CURRENT_SIZE = 32,  // the current's text, zero-terminated
};

// Battery and charger voltage in volts; 0 when the file cannot be read.
float charge_get_batvol();
float charge_get_chrvol();
// 1 when the USB (mains) charger is present; 0 when absent or unreadable.
int charge_get_usbin();
int charge_get_acin();
// The charging current's text in milliamperes as the kernel gives it (without its line end;
// "" when unreadable) into `buf` of `size` bytes (at most CHARGE_CURRENT_SIZE). Returns its
// decimal value.
int charge_get_chrcur(char *buf, size_t size);
// The worker: one pass a second while the test's screen is up; posts the automatic verdict.
void charge_thread();
// The length of the worker's "second" (1000 ms unless changed; for tests of its counting).
void charge_set_pass_ms(int ms);
