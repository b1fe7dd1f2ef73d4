// What the Bluetooth item keeps beyond its entries in items.h: the list of devices that every
// run adds to, and the time limits of the run's waits.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    BT_MAX_DEVICES = 10,
    BT_ADDRESS_TEXT_SIZE = 18,  // "XX:XX:XX:XX:XX:XX" and the terminating zero
    BT_NAME_SIZE = 249,         // at most 248 bytes of name and the terminating zero
};

// One device found (273 bytes).
struct BtDevice {
    uint8_t address[6];  // in the order the stack reports them
    char address_text[BT_ADDRESS_TEXT_SIZE];
    char name[BT_NAME_SIZE];
};
static_assert(offsetof(BtDevice, address_text) == 6 && offsetof(BtDevice, name) == 24,
              "address, address text, name: bytes only, no padding");

// Copies at most `max` listed devices in list order; returns the list's count.
int bt_device_list(BtDevice *out, int max);

// How long a run waits for each stack event before it gives up (the run then ends as a
// failed run, with the stack cleaned up). Defaults: adapter 10000 ms, discovery pass 20000 ms.
struct BtWaitLimits {
    int adapter_ms;    // for the adapter to report on, and off
    int discovery_ms;  // for a discovery pass to report stopped
};
void bt_set_wait_limits(const BtWaitLimits &limits);
BtWaitLimits bt_default_wait_limits();
// How long the item's verdict stays on the screen before it returns [1000 ms], for tests.
void bt_set_result_pause_ms(int ms);
// The outcome of the last run: 0 when it went through to the end, -1 when it ended early
// (no module, a refused request, an event that never came); 1 before any run.
int bt_last_run_status();
// Forgets the devices found and the last run, and takes the default limits and pause again,
// as at the program's start: for tests, which start each case afresh in one process.
void bt_reset();
