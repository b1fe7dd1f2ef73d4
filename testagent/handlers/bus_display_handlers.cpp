// Bus and display commands: GPIO pins, I2C registers and the LCD controller with its MIPI link,
// all through the kernel test driver.
//
// Driver references: the GPIO read and write paths and MIPI-on keep the reference they take
// (the pin or the link stays configured between commands); GPIO release and MIPI-off give one
// back. The agent's own reference from test_Init keeps the module loaded in between.
//
// The dispatcher hands over only payloads that hold every byte of a known sub-command (see
// core/command_table.cpp), so the handlers read them unchecked.
#include "testagent/handlers/handlers.h"

#include "testagent/core/agent_log.h"
#include "testagent/devices/driver.h"

namespace {

enum { GPIO_READ = 0x00, GPIO_WRITE = 0x01, GPIO_RELEASE = 0x02 };
enum { LCD_SEND_DATA = 0x01, LCD_NOP = 0x02, LCD_MIPI_ON = 0x11, LCD_MIPI_OFF = 0x12 };

}  // namespace

int testGpio(const uint8_t *data, int, uint8_t *rsp, int) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = -1;
    switch (data[0]) {
        case GPIO_READ:
            if (drvOpen() < 0 || drvGIODir(data[1], data[2], 0) < 0 ||
                drvGIOGet(data[1], &rsp[0]) < 0)
                break;
            ret = 1;
            break;
        case GPIO_WRITE:
            if (drvOpen() < 0 || drvGIODir(data[1], data[2], 1) < 0 ||
                drvGIOSet(data[1], data[2]) < 0)
                break;
            ret = 0;
            break;
        case GPIO_RELEASE: {
            int ok = drvOpen() >= 0 && drvGIOClose(data[1]) >= 0;
            drvClose();
            ret = ok ? 0 : -1;
            break;
        }
        default:
            ERRMSG("invalid gpio data[0]\n");
            break;
    }
    return ret;
}

int testIIC(const uint8_t *data, int, uint8_t *rsp, int) {
    FunTrace trace(__func__);
    INFMSG("addr = %02X, reg = %02X, bus = %02X, ack = %d\n", data[0], data[1], data[2], data[3]);
    uint8_t value = 0;
    int ok = drvOpen() >= 0 && drvI2CRead(data[2], data[0], data[1], &value) >= 0;
    drvClose();
    int ret = -1;
    if (ok) {
        rsp[0] = 0x00;
        rsp[1] = value;
        ret = 2;
    }
    return ret;
}

int testLCD(const uint8_t *data, int, uint8_t *, int) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = -1;
    switch (data[0]) {
        case LCD_SEND_DATA: {
            uint32_t word = ((uint32_t)data[1] << 16) | ((uint32_t)data[2] << 8) | data[3];
            int ok = drvOpen() >= 0 && drvLcdSendData(word) >= 0;
            drvClose();
            ret = ok ? 0 : -1;
            break;
        }
        case LCD_NOP:
            ret = 0;
            break;
        case LCD_MIPI_ON:
            ret = drvOpen() >= 0 && drvLcd_mipi_on() >= 0 ? 0 : -1;
            break;
        case LCD_MIPI_OFF:
            ret = drvLcd_mipi_off() >= 0 ? 0 : -1;
            drvClose();
            break;
        default:
            break;
    }
    return ret;
}
