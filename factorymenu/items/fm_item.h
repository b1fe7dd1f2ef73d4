// The FM radio test's own operations, beside its entry test_fm_start (items.h): the headset
// check and switching the receiver off. The receiver is the FM driver's character device; the
// test loads the driver's module itself.
#pragma once

#define FM_DEVICE_PATH "/dev/Verrin_FM"
#define FM_HEADSET_STATE_PATH "/sys/class/switch/h2w/state"
#define FM_INSMOD_COMMAND "insmod /system/lib/modules/verrin_fm.ko"

// Reads the headset switch and shows what it found at row 3: 0 when a headset is plugged in
// (the search line is shown below it), -1 when none is (or the switch cannot be opened).
int fm_check_headset();
// Powers the receiver off and closes the device: 0, or -1 (the device stays open when the
// power-off fails).
int fm_close();
