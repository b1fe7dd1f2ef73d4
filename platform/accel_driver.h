// The accelerometer driver's requests on its character device, as the driver's own header gives
// them to the programs (ioctl numbers in the usual encoding, group letter M).
#pragma once

enum : unsigned long {
    GSENSOR_IOCTL_ENABLE = 0x40044D02UL,    // int32: 1 on, 0 off
    GSENSOR_IOCTL_GET_XYZ = 0x40044D06UL,   // int32[3] filled: x, y, z
    GSENSOR_IOCTL_GET_INFO = 0x80204DFFUL,  // char[GSENSOR_INFO_SIZE] filled, zero-terminated
};

enum : int { GSENSOR_INFO_SIZE = 32 };
