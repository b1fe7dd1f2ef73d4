/* The accelerometer driver's requests on its character device, as the driver's own header gives
 * them to the programs (the factory menu's acceleration item and the host emulation of the
 * driver, platform/emulation/accelerometer.cpp). Plain C, like a driver's header. */
#pragma once

#include "platform/driver_types.h"

#define GSENSOR_INFO_SIZE 32

#define GSENSOR_IOC_TYPE 'M'
#define GSENSOR_IOCTL_ENABLE _IOW(GSENSOR_IOC_TYPE, 0x02, int32_t) /* int32: 1 on, 0 off */
/* int32[3] filled: x, y, z (about 1000 for 1 g). The number says one int32, written. */
#define GSENSOR_IOCTL_GET_XYZ _IOW(GSENSOR_IOC_TYPE, 0x06, int32_t)
/* char[GSENSOR_INFO_SIZE] filled, zero-terminated */
#define GSENSOR_IOCTL_GET_INFO _IOR(GSENSOR_IOC_TYPE, 0xFF, char[GSENSOR_INFO_SIZE])

DRIVER_STATIC_ASSERT(GSENSOR_IOCTL_ENABLE == 0x40044D02u && GSENSOR_IOCTL_GET_XYZ == 0x40044D06u &&
                         GSENSOR_IOCTL_GET_INFO == 0x80204DFFu,
                     "the request numbers are the driver's");
