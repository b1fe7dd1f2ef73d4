// The kernel test driver ("/dev/autotst", module "/system/lib/modules/autotst.ko"): loaded on
// the first reference, unloaded when the last one is given back, and one thin ioctl wrapper per
// request (I2C register read, GPIO direction/level/release, LCD controller data, MIPI on/off,
// keypad GPIO information).
//
// All return 0 or more (the ioctl result) on success and a negative value on failure. The
// request operations never open the driver on the caller's behalf: without a reference they
// log "uninialize!" and return -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/ioctl.h>

#define AUTOTST_MODULE_PATH "/system/lib/modules/autotst.ko"
#define AUTOTST_MODULE_NAME "autotst"
#define AUTOTST_DEVICE_PATH "/dev/autotst"

// Request numbers: _IOC(dir, 'A', nr, size).
#define AUTOTST_IOCTL_I2C_READ 0xC01A4100UL
#define AUTOTST_IOCTL_GPIO_DIR 0xC0084110UL
#define AUTOTST_IOCTL_GPIO_GET 0xC0084111UL
#define AUTOTST_IOCTL_GPIO_SET 0x40084112UL
#define AUTOTST_IOCTL_GPIO_CLOSE 0x40084113UL
#define AUTOTST_IOCTL_LCD_DATA 0x40044130UL
#define AUTOTST_IOCTL_MIPI_ON 0x40044131UL
#define AUTOTST_IOCTL_MIPI_OFF 0x40044132UL
#define AUTOTST_IOCTL_KPD_INFO 0xC0084140UL

// Request structures as the driver reads them (native, little-endian byte order).
#pragma pack(push, 1)
struct AutotstI2CRequest {  // 26 bytes
    uint8_t bus;
    uint8_t pad1;
    uint16_t addr;
    uint16_t reg;
    uint8_t reg_width;  // 8
    uint8_t pad7[2];
    uint8_t data_width;  // 4
    uint8_t data[2];     // out: the bytes read
    uint8_t pad12[14];
};
struct AutotstGpioRequest {  // 8 bytes
    uint16_t gpio;
    uint8_t mode;     // direction request: the caller's mode
    uint8_t level;    // get: out; set: the level to drive; direction: 0
    uint8_t dir_out;  // direction request: 1 when dir is 1
    uint8_t pad5;
    uint8_t dir_in;  // direction request: 1 when dir is 0
    uint8_t pad7;
};
struct AutotstKpdRequest {  // 8 bytes
    uint16_t key;
    uint16_t row;
    uint16_t col;
    uint16_t gio;  // out: the key's GPIO number
};
#pragma pack(pop)
static_assert(sizeof(AutotstI2CRequest) == 26, "I2C request is 26 bytes");
static_assert(sizeof(AutotstGpioRequest) == 8, "GPIO request is 8 bytes");
static_assert(sizeof(AutotstKpdRequest) == 8, "keypad request is 8 bytes");
static_assert(offsetof(AutotstI2CRequest, addr) == 2 && offsetof(AutotstI2CRequest, reg) == 4 &&
                  offsetof(AutotstI2CRequest, reg_width) == 6 &&
                  offsetof(AutotstI2CRequest, data_width) == 9 &&
                  offsetof(AutotstI2CRequest, data) == 10,
              "the I2C request's fields sit where the driver reads them");
static_assert(offsetof(AutotstGpioRequest, mode) == 2 && offsetof(AutotstGpioRequest, level) == 3 &&
                  offsetof(AutotstGpioRequest, dir_out) == 4 &&
                  offsetof(AutotstGpioRequest, dir_in) == 6,
              "the GPIO request's fields sit where the driver reads them");
static_assert(offsetof(AutotstKpdRequest, gio) == 6, "the driver answers the GPIO at offset 6");
// Each request number carries the size of what it points to.
static_assert(_IOC_SIZE(AUTOTST_IOCTL_I2C_READ) == sizeof(AutotstI2CRequest) &&
                  _IOC_SIZE(AUTOTST_IOCTL_GPIO_DIR) == sizeof(AutotstGpioRequest) &&
                  _IOC_SIZE(AUTOTST_IOCTL_KPD_INFO) == sizeof(AutotstKpdRequest),
              "request numbers and request sizes agree");

int drvOpen();
int drvClose();
int drvI2CRead(uint8_t bus, uint16_t addr, uint16_t reg, uint8_t *data);
int drvGIODir(uint16_t gpio, uint8_t dir, uint8_t mode);
int drvGIOGet(uint16_t gpio, uint8_t *level);
int drvGIOSet(uint16_t gpio, uint8_t level);
int drvGIOClose(uint16_t gpio);
int drvLcdSendData(uint32_t word);
int drvLcd_mipi_on();
int drvLcd_mipi_off();
// row is 1 for KEY_VOLUMEUP (115) and 0 otherwise, col always 0; only gio comes from the driver. Each
// output may be nullptr. May run on another thread than the open and close calls.
int drvGetKpdInfo(uint16_t key, uint16_t *row, uint16_t *col, uint16_t *gio);

// The number of references held (below 0 after more closes than opens).
int drvOpenCount();
// The pause between unload attempts while the module is busy (500 ms); tests shorten it.
void drvSetRetryPause(int ms);
