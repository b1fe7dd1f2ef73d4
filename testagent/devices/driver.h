// The kernel test driver ("/dev/autotst", module "/system/lib/modules/autotst.ko"): loaded on
// the first reference, unloaded when the last one is given back, and one thin ioctl wrapper per
// request (I2C register read, GPIO direction/level/release, LCD controller data, MIPI on/off,
// keypad GPIO information).
//
// All return 0 or more (the ioctl result) on success and a negative value on failure. The
// request operations never open the driver on the caller's behalf: without a reference they
// log "uninialize!" and return -1.
#pragma once

#include <cstdint>

#include "platform/autotst_driver.h"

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
// row is 1 for KEY_VOLUMEUP (115) and 0 otherwise, col always 0; only gio comes from the driver.
// Each output may be nullptr. May run on another thread than the open and close calls.
int drvGetKpdInfo(uint16_t key, uint16_t *row, uint16_t *col, uint16_t *gio);

// The number of references held (below 0 after more closes than opens).
int drvOpenCount();
// The pause between unload attempts while the module is busy (500 ms); tests shorten it.
void drvSetRetryPause(int ms);
