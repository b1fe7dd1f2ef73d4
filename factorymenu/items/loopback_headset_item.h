// The headset test's own operations, beside the entries of the phone loopback and headset
// tests (items.h): the jack and button it follows and its worker thread. The audio loop they
// switch is the modem's (modem.h).
#pragma once

#define HEADSET_STATE_PATH "/sys/class/switch/h2w/state"
#define HEADSET_BUTTON_DEVICE "headset-keyboard"

// The headset test's worker: follows the jack and the headset button on screen and switches
// the loop to match until the test's running flag drops; the loop is off when it returns.
void headset_check_thread();
