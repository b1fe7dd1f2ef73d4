// The first step of bringing the Bluetooth adapter up, which every program that drives it takes
// the same way: load the "bluetooth" hardware module, open its stack device and take the
// stack's operation table from it. What follows (init with the program's callbacks, enable,
// waiting for the adapter's report) each program does itself, since they log those steps and
// judge their statuses differently.
//
// Nothing here logs: each program reports the status in its own words.
#pragma once

#include "platform/hw/bluetooth.h"

// The stack of a loaded module. The device is never closed: the stack's code and its callback
// thread live in the module for the rest of the program.
struct BtStack {
    bluetooth_device_t *device;
    const bt_interface_t *iface;
};

// Loads the module and opens its stack device: 0 with `stack` filled. Otherwise the loader's
// or the open method's error (a negative errno value), -EINVAL when the module has no open
// method, -ENODEV when it opened no device or the device hands out no operation table; `stack`
// is emptied then.
int bt_stack_load(BtStack *stack);
