// The FM receiver driver's requests on its character device, as the driver's own header gives
// them to the programs (ioctl numbers in the usual encoding, group letter R).
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/ioctl.h>

enum : unsigned long {
    FM_IOCTL_POWER = 0x40045200UL,    // int32: 1 on, 0 off
    FM_IOCTL_TUNE = 0x40045202UL,     // FmSeekRecord: its frequency is tuned
    FM_IOCTL_SEEK = 0x40105204UL,     // FmSeekRecord, answered in place
    FM_IOCTL_MUTE = 0x40045207UL,     // int32: 0 mute, 1 unmute
    FM_IOCTL_GETRSSI = 0x4004520AUL,  // int32 filled: lowest byte the dBm as an unsigned byte
};

// The seek record; the driver puts the found frequency into `reserve` (and `freq`).
struct FmSeekRecord {
    int32_t freq;  // 100 kHz units
    int32_t direction;
    int32_t timeout;  // ms
    int32_t reserve;
};
static_assert(sizeof(FmSeekRecord) == 16 && offsetof(FmSeekRecord, reserve) == 12,
              "four 32-bit fields");
static_assert(_IOC_SIZE(FM_IOCTL_SEEK) == sizeof(FmSeekRecord),
              "the seek request number carries the record's size");
