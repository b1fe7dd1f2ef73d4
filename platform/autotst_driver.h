/* The kernel test driver's interface: its device node, module, request numbers and request
 * structures, as the agent (testagent/devices/driver.*), the host emulation of the driver
 * (platform/emulation/autotst.cpp) and the driver module itself use them. Plain C, so that the
 * kernel module includes it too.
 *
 * Request numbers are _IOC(dir, 'A', nr, size of the request). The structures are in native
 * (little-endian) byte order; their natural alignment already puts every field where the
 * driver reads it, so they need no packing. What the driver does with the widths of the I2C
 * request and the mode and direction bytes of the GPIO request is the driver's business. */
#pragma once

#include "platform/driver_types.h"

#define AUTOTST_MODULE_PATH "/system/lib/modules/autotst.ko"
#define AUTOTST_MODULE_NAME "autotst"
#define AUTOTST_DEVICE_PATH "/dev/autotst"

/* Reads register `reg` of device `addr` on bus `bus`; the driver answers in data[]. */
struct AutotstI2CRequest { /* 26 bytes */
    uint8_t bus;
    uint8_t pad1;
    uint16_t addr;
    uint16_t reg;
    uint8_t reg_width; /* 8 */
    uint8_t pad7[2];
    uint8_t data_width; /* 4 */
    uint8_t data[2];    /* out: the bytes read */
    uint8_t pad12[14];
};

/* One request for every GPIO operation; each reads the fields it needs. */
struct AutotstGpioRequest { /* 8 bytes */
    uint16_t gpio;
    uint8_t mode;    /* direction request: the caller's mode */
    uint8_t level;   /* get: out; set: the level to drive; direction: 0 */
    uint8_t dir_out; /* direction request: 1 when the pin becomes an output */
    uint8_t pad5;
    uint8_t dir_in; /* direction request: 1 when the pin becomes an input */
    uint8_t pad7;
};

/* The GPIO behind a key of the keypad. */
struct AutotstKpdRequest { /* 8 bytes */
    uint16_t key;
    uint16_t row;
    uint16_t col;
    uint16_t gio; /* out: the key's GPIO number */
};

#define AUTOTST_IOC_TYPE 'A'
#define AUTOTST_IOCTL_I2C_READ _IOWR(AUTOTST_IOC_TYPE, 0x00, struct AutotstI2CRequest)
#define AUTOTST_IOCTL_GPIO_DIR _IOWR(AUTOTST_IOC_TYPE, 0x10, struct AutotstGpioRequest)
#define AUTOTST_IOCTL_GPIO_GET _IOWR(AUTOTST_IOC_TYPE, 0x11, struct AutotstGpioRequest)
#define AUTOTST_IOCTL_GPIO_SET _IOW(AUTOTST_IOC_TYPE, 0x12, struct AutotstGpioRequest)
#define AUTOTST_IOCTL_GPIO_CLOSE _IOW(AUTOTST_IOC_TYPE, 0x13, struct AutotstGpioRequest)
/* The LCD and MIPI requests carry a 32-bit value itself as their argument, not its address. */
#define AUTOTST_IOCTL_LCD_DATA _IOW(AUTOTST_IOC_TYPE, 0x30, uint32_t)
#define AUTOTST_IOCTL_MIPI_ON _IOW(AUTOTST_IOC_TYPE, 0x31, uint32_t)
#define AUTOTST_IOCTL_MIPI_OFF _IOW(AUTOTST_IOC_TYPE, 0x32, uint32_t)
#define AUTOTST_IOCTL_KPD_INFO _IOWR(AUTOTST_IOC_TYPE, 0x40, struct AutotstKpdRequest)

DRIVER_STATIC_ASSERT(sizeof(struct AutotstI2CRequest) == 26, "the I2C request is 26 bytes");
DRIVER_STATIC_ASSERT(sizeof(struct AutotstGpioRequest) == 8, "the GPIO request is 8 bytes");
DRIVER_STATIC_ASSERT(sizeof(struct AutotstKpdRequest) == 8, "the keypad request is 8 bytes");
DRIVER_STATIC_ASSERT(offsetof(struct AutotstI2CRequest, addr) == 2 &&
                         offsetof(struct AutotstI2CRequest, reg) == 4 &&
                         offsetof(struct AutotstI2CRequest, reg_width) == 6 &&
                         offsetof(struct AutotstI2CRequest, data_width) == 9 &&
                         offsetof(struct AutotstI2CRequest, data) == 10,
                     "the I2C request's fields sit where the driver reads them");
DRIVER_STATIC_ASSERT(offsetof(struct AutotstGpioRequest, mode) == 2 &&
                         offsetof(struct AutotstGpioRequest, level) == 3 &&
                         offsetof(struct AutotstGpioRequest, dir_out) == 4 &&
                         offsetof(struct AutotstGpioRequest, dir_in) == 6,
                     "the GPIO request's fields sit where the driver reads them");
DRIVER_STATIC_ASSERT(offsetof(struct AutotstKpdRequest, gio) == 6,
                     "the driver answers the GPIO at offset 6");
/* The numbers the driver was built with: a change of a structure must not move them. */
DRIVER_STATIC_ASSERT(
    AUTOTST_IOCTL_I2C_READ == 0xC01A4100u && AUTOTST_IOCTL_GPIO_DIR == 0xC0084110u &&
        AUTOTST_IOCTL_GPIO_GET == 0xC0084111u && AUTOTST_IOCTL_GPIO_SET == 0x40084112u &&
        AUTOTST_IOCTL_GPIO_CLOSE == 0x40084113u && AUTOTST_IOCTL_LCD_DATA == 0x40044130u &&
        AUTOTST_IOCTL_MIPI_ON == 0x40044131u && AUTOTST_IOCTL_MIPI_OFF == 0x40044132u &&
        AUTOTST_IOCTL_KPD_INFO == 0xC0084140u,
    "the request numbers are the driver's");
