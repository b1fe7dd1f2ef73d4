/* The FM receiver driver's requests on its character device, as the driver's own header gives
 * them to the programs (the factory menu's FM item and the host emulation of the driver,
 * platform/emulation/fm_driver.cpp). Plain C, like a driver's header. */
#pragma once

#include "platform/driver_types.h"

/* The seek record; the driver puts the found frequency into `reserve` (and `freq`). */
struct FmSeekRecord {
    int32_t freq; /* 100 kHz units */
    int32_t direction;
    int32_t timeout; /* ms */
    int32_t reserve;
};

#define FM_IOC_TYPE 'R'
#define FM_IOCTL_POWER _IOW(FM_IOC_TYPE, 0x00, int32_t) /* int32: 1 on, 0 off */
/* FmSeekRecord: its frequency is tuned. The number says an int32, the driver reads the record. */
#define FM_IOCTL_TUNE _IOW(FM_IOC_TYPE, 0x02, int32_t)
#define FM_IOCTL_SEEK _IOW(FM_IOC_TYPE, 0x04, struct FmSeekRecord) /* answered in place */
#define FM_IOCTL_MUTE _IOW(FM_IOC_TYPE, 0x07, int32_t)             /* int32: 0 mute, 1 unmute */
/* int32 filled: its lowest byte is the dBm as an unsigned byte (the number says write). */
#define FM_IOCTL_GETRSSI _IOW(FM_IOC_TYPE, 0x0A, int32_t)

DRIVER_STATIC_ASSERT(sizeof(struct FmSeekRecord) == 16 &&
                         offsetof(struct FmSeekRecord, reserve) == 12,
                     "four 32-bit fields");
DRIVER_STATIC_ASSERT(FM_IOCTL_POWER == 0x40045200u && FM_IOCTL_TUNE == 0x40045202u &&
                         FM_IOCTL_SEEK == 0x40105204u && FM_IOCTL_MUTE == 0x40045207u &&
                         FM_IOCTL_GETRSSI == 0x4004520Au,
                     "the request numbers are the driver's");
