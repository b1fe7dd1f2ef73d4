// Peripheral commands: the agent's version text and log mirror switch, the sensors, the
// charger, the SIM card, the memory card and the handset's identity. Each but the identity
// decodes payload byte 0, calls one or two device operations and answers with a status; the
// version and the identity have response bytes, and the sensor check reports its verdict in a
// response byte (the station reads that byte). Every payload of a command that reads byte 0
// holds it: the dispatcher refuses shorter ones (see core/command_table.cpp).
#include <algorithm>
#include <cstring>

#include "platform/properties.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/battery.h"
#include "testagent/devices/card_checks.h"
#include "testagent/devices/modem_identity.h"
#include "testagent/devices/sensors.h"
#include "testagent/handlers/banner.h"
#include "testagent/handlers/handlers.h"

namespace {

enum { RESERVED_VERSION = 0x00, RESERVED_LOG_ON = 0x01, RESERVED_LOG_OFF = 0x02 };
enum { CHARGER_ON = 0x01, CHARGER_STATUS = 0x02, CHARGER_OFF = 0x03 };

constexpr size_t VERSION_TEXT_MAX = 256;

}  // namespace

int testReserved(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = 0;
    switch (data[0]) {
        case RESERVED_VERSION: {
            char text[VERSION_TEXT_MAX];
            int n = testFormatVersionText(text, sizeof text);
            // The length is what was actually placed in the response area, never more.
            n = std::max(0, std::min({n, (int)sizeof text - 1, rsp_size}));
            memcpy(rsp, text, (size_t)n);
            ret = n;
            break;
        }
        case RESERVED_LOG_ON:
            dbgMsg2FileEnable(1);
            break;
        case RESERVED_LOG_OFF:
            dbgMsg2FileEnable(0);
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}

int testSensor(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    if (rsp_size < 1) {
        trace.skipExit();
        return -1;
    }
    INFMSG("data[0] = %d\n", data[0]);
    bool ok = sensorOpen() >= 0 && sensorActivate(data[0]) >= 0;
    sensorClose();
    rsp[0] = ok ? 0 : 1;
    return 1;
}

int testCharger(const uint8_t *data, int, uint8_t *, int) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = 0;
    switch (data[0]) {
        case CHARGER_ON:
            ret = batEnableCharger(1) < 0 ? -1 : 0;
            break;
        case CHARGER_STATUS:
            ret = batStatus() < 0 ? -1 : 0;
            break;
        case CHARGER_OFF:
            ret = batEnableCharger(0) < 0 ? -1 : 0;
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}

int testSIM(const uint8_t *data, int, uint8_t *, int) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    int ret = simCheck(data[0]) < 0 ? -1 : 0;
    return ret;
}

int testTCard(const uint8_t *data, int, uint8_t *, int) {
    FunTrace trace(__func__);
    INFMSG("data[0] = %d\n", data[0]);
    // The card's path is only meaningful after a successful walk.
    int ret = (tcardOpen() >= 0 && tcardIsPresent() >= 0) ? 0 : -1;
    return ret;
}

// SERIAL 0x00 IMEI, either part empty when it is not known; -1 when neither is. The IMEI is
// asked of the modem each time: a modem that is missing or silent costs its time limit and
// leaves the serial number to name the handset.
int testIdentity(const uint8_t *, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    char serial[PROPERTY_VALUE_MAX];
    char imei[IMEI_DIGITS_MAX + 1];
    int serial_len = std::max(0, identityReadSerial(serial, sizeof serial));
    int imei_len = std::max(0, modemReadImei(imei, sizeof imei));
    INFMSG("serial = '%s', imei = '%s'\n", serial, imei);
    int n = serial_len + 1 + imei_len;
    if ((serial_len == 0 && imei_len == 0) || n > rsp_size) return -1;
    memcpy(rsp, serial, (size_t)serial_len);
    rsp[serial_len] = 0;
    memcpy(rsp + serial_len + 1, imei, (size_t)imei_len);
    return n;
}
