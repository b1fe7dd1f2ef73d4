// The FM receiver hardware module's interface: the device that the "fm" module opens for the
// device id "fm", and the control ids of the receiver.
//
// The frequency is in the device's own unit, kHz (87.5 MHz is 87500). The programs name the
// operations by their place after the device header, so nothing here may be reordered.
#pragma once

#include <cstdint>

#include "platform/hw_module.h"

#define FM_HARDWARE_MODULE_ID "fm"
#define FM_HARDWARE_DEVICE_ID "fm"

// The receiver's controls, numbered as its kernel driver numbers them.
#define V4L2_CID_BASE 0x00980900
#define V4L2_CID_AUDIO_VOLUME (V4L2_CID_BASE + 5)
#define V4L2_CID_AUDIO_MUTE (V4L2_CID_BASE + 9)
#define V4L2_CID_PRIVATE_BASE 0x08000000
#define FM_CID_POWER (V4L2_CID_PRIVATE_BASE + 4)  // 1 switches the receiver on, 0 off

struct fm_device_t {
    hw_device_t common;
    // The frequency the receiver is tuned to (kHz); 0 or a negative errno value.
    int (*get_frequency)(fm_device_t *dev, int *freq);
    // Tunes to `freq` (kHz); 0, or a negative errno value (-EINVAL outside the band, -EIO
    // when the receiver is off or fails).
    int (*tune)(fm_device_t *dev, int freq);
    int (*set_control)(fm_device_t *dev, int id, int value);
    int (*get_control)(fm_device_t *dev, int id, int *value);
    // Searches from `freq` upwards (`direction` 1) or downwards (0) for a station; stores its
    // frequency in `found`. 0, or -EAGAIN when none was found within `timeout_ms`.
    int (*seek)(fm_device_t *dev, int freq, int direction, int timeout_ms, int *found);
    // The signal strength at the tuned frequency, dBm (negative).
    int (*get_rssi)(fm_device_t *dev, int *rssi);
};
