/* The drivers' interface headers compiled as C, as a kernel module of ours includes them: a
 * construct that only C++ takes fails the build here, not in the module's. */
#include "platform/accel_driver.h"
#include "platform/autotst_driver.h"
#include "platform/fm_driver.h"

/* One use of each, so the headers are read with everything they declare. */
unsigned long driver_headers_requests[] = {
    AUTOTST_IOCTL_I2C_READ,
    AUTOTST_IOCTL_KPD_INFO,
    FM_IOCTL_SEEK,
    GSENSOR_IOCTL_GET_INFO,
};
