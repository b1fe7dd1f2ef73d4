// Operator input: the event devices under "/dev/input", the input thread that turns their
// events into key codes in the key queue, trackball motion into arrow keys, and taps on a
// touch panel's virtual keys (the kernel's virtual key map) into those keys' codes.
#pragma once

#include <cstdint>
#include <linux/input.h>

#include "platform/input_event.h"

enum : int {
    INPUT_MAX_DEVICES = 16,
    TOUCH_MAX_DEVICES = 8,
    TOUCH_MAX_VIRTUAL_KEYS = 8,
    INPUT_KEY_CODE_LIMIT = KEY_CNT,  // codes from here on are never queued
    KEY_TRACKBALL_UP = KEY_UP,       // what trackball motion is queued as
    KEY_TRACKBALL_DOWN = KEY_DOWN,
};

struct VirtualKey {
    int32_t code;
    int32_t center_x;
    int32_t center_y;
    int32_t width;
    int32_t height;
};

// Touch tracking of one input device, kept from its first event for the whole run.
struct TouchDevice {
    int32_t fd;  // -1 while the record is free
    bool touch_capable;
    int32_t tracked_slot;  // always 0
    int32_t current_slot;
    int32_t active_touches;
    int32_t last_tracking_id;
    bool x_seen;
    bool y_seen;
    bool mt_report_seen;
    bool tracking_id_seen;
    bool pressed;
    int32_t x_min, x_max, y_min, y_max;
    int32_t x, y;  // screen pixels
    VirtualKey virtual_keys[TOUCH_MAX_VIRTUAL_KEYS];
    int32_t virtual_key_count;
};

// Opens the event devices (at most 16); always 0.
int input_open_devices();
// The descriptor of the device that delivered the next event, or -1: with dont_wait when
// nothing is pending, and when the input thread is asked to stop.
int input_get_event(InputEvent *ev, int dont_wait);
// Starts the input thread (detached) on the devices opened. In the program it runs for the
// life of the handset.
void input_start_thread();
// Asks a running input thread to end and returns once it has: true then (or when none ran),
// false at once for a thread that cannot be asked. The devices stay open. For tests, which
// give each case a root of its own.
bool input_stop_thread();
// The input thread's body: returns only when input_stop_thread asks it to.
void key_input_thread();
// One turn of the input thread: gets an event (or returns -1 when dont_wait and none is
// pending, or when the thread is asked to stop), tracks touches and the trackball, queues key
// presses. Returns the descriptor.
int key_input_step(int dont_wait);
void touch_process_event(int fd, InputEvent *ev);
int touch_load_virtual_keys(TouchDevice *dev);
void touch_release(TouchDevice *dev, InputEvent *ev);

// The first device under "/dev/input" whose evdev name equals `name`, opened with `flags`
// (dev_open); -1 when none matches. For the test items that read a device of their own.
int open_input_by_name(int flags, const char *name);

// For tests: the touch record of a descriptor (nullptr if none), and a reset that closes the
// devices and forgets the touch records and the trackball sum.
const TouchDevice *touch_device_of(int fd);
void input_reset();
