// Keypad, light, vibrator, flashlight and headset command handlers: testKPD reports the last
// key with its matrix position; testLKBV sets the backlights, runs the vibrator and the flash,
// and reads the headset jack.
//
// Relies on devices/input.h, devices/lights.h and devices/audio.h (headset state). The
// dispatcher hands over only payloads that hold every byte of a known action (see
// core/command_table.cpp), so the switches here read them unchecked.
#include "testagent/core/agent_log.h"
#include "testagent/devices/audio.h"
#include "testagent/devices/input.h"
#include "testagent/devices/lights.h"
#include "testagent/handlers/handlers.h"

namespace {

enum { KPD_OPEN = 0x01, KPD_READ = 0x02, KPD_CLOSE = 0x03 };
enum {
    LKBV_LCD = 0x00,
    LKBV_BUTTONS = 0x02,
    LKBV_VIBRATOR = 0x03,
    LKBV_FLASH = 0x04,
    LKBV_HEADSET = 0x06,
};
constexpr int kKeyResponseBytes = 6;

}  // namespace

int testKPD(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = 0;
    switch (data[0]) {
        case KPD_OPEN:
            ret = inputOpen() == 0 ? 0 : -1;
            break;
        case KPD_READ: {
            if (!rsp || rsp_size < kKeyResponseBytes) {
                ret = -1;
                break;
            }
            KpdKeyInfo info;
            inputKPDGetKeyInfo(&info);
            rsp[0] = (uint8_t)(info.col & 0xFF);
            rsp[1] = (uint8_t)(info.row & 0xFF);
            rsp[2] = (uint8_t)(info.key >> 8);
            rsp[3] = (uint8_t)(info.key & 0xFF);
            rsp[4] = (uint8_t)(info.gio >> 8);
            rsp[5] = (uint8_t)(info.gio & 0xFF);
            ret = kKeyResponseBytes;
            break;
        }
        case KPD_CLOSE:
            inputClose();
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}

int testLKBV(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    // The headset query comes without byte 1.
    uint8_t value = data_len > 1 ? data[1] : 0;
    INFMSG("data[0] = %d,data[1] = %d\n", data[0], value);
    int ret = 0;
    switch (data[0]) {
        case LKBV_LCD:
            lightOpen();
            lightSetLCD(value);
            if (value == 0) lightClose();
            break;
        case LKBV_BUTTONS:
            lightOpen();
            lightSetButtons(value);
            if (value == 0) lightClose();
            break;
        case LKBV_VIBRATOR:
            if (value > 0)
                vibTurnOn(value);
            else
                vibTurnOff();
            break;
        case LKBV_FLASH:
            ret = flashlightSetValue(value) == 0 ? 0 : -1;
            break;
        case LKBV_HEADSET:
            if (!rsp || rsp_size < 1) {
                ret = -1;
                break;
            }
            rsp[0] = headsetPlugState();
            ret = 1;
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}
