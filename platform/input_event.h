// The input event record as the programs see it, and reading one from an input device.
//
// The handsets' kernels deliver 16-byte records (32-bit seconds and microseconds). A kernel
// whose own record is larger (64-bit time) is read through input_event_read, which converts,
// so program logic only ever sees these 16 bytes. The simulator writes the same 16 bytes into
// its event FIFOs. Type, code and value are the kernel's, by the names of <linux/input.h>
// (EV_KEY, KEY_POWER, EV_ABS, ABS_MT_POSITION_X, SYN_REPORT...), which this header brings along
// with the device queries (EVIOCGNAME, EVIOCGABS, EVIOCGBIT) that go through dev_ioctl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/input.h>
#include <sys/types.h>

struct InputEvent {
    uint32_t sec;   // time stamp: seconds
    uint32_t usec;  // time stamp: microseconds
    uint16_t type;  // EV_*
    uint16_t code;  // KEY_*, ABS_*, SYN_*, by type
    int32_t value;
};
static_assert(sizeof(InputEvent) == 16, "input records are 16 bytes on the handset");
static_assert(offsetof(InputEvent, type) == 8 && offsetof(InputEvent, code) == 10 &&
                  offsetof(InputEvent, value) == 12,
              "type, code and value follow the 8-byte time stamp");
static_assert(sizeof(input_event::type) == sizeof(InputEvent::type) &&
                  sizeof(input_event::code) == sizeof(InputEvent::code) &&
                  sizeof(input_event::value) == sizeof(InputEvent::value),
              "type, code and value are as wide as the kernel's");

// Reads one record from `fd` (opened with dev_open). Returns sizeof(InputEvent) for a whole
// record, or what read returned (0, a short count, -1 with errno) otherwise.
ssize_t input_event_read(int fd, InputEvent *ev);
