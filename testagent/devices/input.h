// Keypad access: the keypad among the event devices, its input thread and the last key.
//
// `inputOpen` finds the keypad (the event device whose name begins with "quorvin-keypad"),
// takes a kernel test driver reference and starts the input thread, which waits for keypad
// events in 2-second rounds and keeps the last key with its matrix position (from the driver).
// A key stays reported until a round passes without events. The host reads it with
// `inputKPDGetKeyInfo` at any time from the command thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define KPD_DEVICE_NAME "quorvin-keypad"
#define KPD_NO_KEY 0xFFFF

struct KpdKeyInfo {
    uint16_t key;  // key code, KPD_NO_KEY for none
    uint16_t row;
    uint16_t col;
    uint16_t gio;  // GPIO number
};
static_assert(sizeof(KpdKeyInfo) == 8 && offsetof(KpdKeyInfo, row) == 2 &&
                  offsetof(KpdKeyInfo, col) == 4 && offsetof(KpdKeyInfo, gio) == 6,
              "four 16-bit fields: key, row, column, GPIO");

// 0 when the keypad is open and the input thread runs; -1 when no keypad was found.
int inputOpen();
// The input thread's body (started by inputOpen).
void inputThread();
// Waits up to timeout_ms for one batch of keypad events. Returns the key code of the batch's
// last key event (0xFFFF when it held none), -1 when the keypad is not open, -2 when nothing
// came in time or the poll failed, -3 when the read failed, -4 when the read was not a whole
// number of 16-byte event records.
int inputKPDWaitKeyPress(KpdKeyInfo *info, int timeout_ms);
// 0 when `fd` is readable, -2 when poll reported something else, -1 on time-out or error.
int pollInputDev(int fd, int timeout_ms);
// Copies the last key; returns its key code (0xFFFF when none).
uint16_t inputKPDGetKeyInfo(KpdKeyInfo *info);
// Stops the input thread (waiting at most 3 s), closes the keypad and the driver reference.
void inputClose();

// The input thread's wait per round (2000 ms); tests shorten it.
void inputSetWaitMs(int ms);
// For tests, with the keypad closed: forgets the last key, which a close keeps, so that the
// next test finds no key as a fresh process does.
void inputReset();
