/* What the drivers' interface headers (autotst_driver.h, fm_driver.h, accel_driver.h) share, so
 * that a program, the host emulation of the driver and a kernel module of ours include the same
 * header: the fixed-width types, offsetof and the request-number macros from wherever the
 * including side has them, and a layout check that C and C++ both take. */
#pragma once

#ifdef __KERNEL__
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif
#include <linux/ioctl.h>

#ifdef __cplusplus
#define DRIVER_STATIC_ASSERT(what, why) static_assert(what, why)
#else
#define DRIVER_STATIC_ASSERT(what, why) _Static_assert(what, why)
#endif
