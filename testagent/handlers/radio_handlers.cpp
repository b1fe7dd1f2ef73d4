// Radio command handlers: Bluetooth (0x0F), Wi-Fi (0x10), FM (0x0D) and GPS (0x16).
//
// A radio test is a sequence of commands from the host: switch on, start a search, poll until
// something was found, fetch, switch off. The handlers never wait for a search: they start it
// and answer -1 until the device layer has a result, so the host polls (a result that is not
// ready yet and a failure are both -1). Payload byte 0 selects the sub-command; the dispatcher
// hands over only payloads that hold every byte of a known one (see core/command_table.cpp).
#include <cstring>

#include "testagent/core/agent_log.h"
#include "testagent/devices/bt.h"
#include "testagent/devices/fm.h"
#include "testagent/devices/gps.h"
#include "testagent/devices/wifi.h"
#include "testagent/handlers/handlers.h"

namespace {

// Sub-commands of every radio.
enum { RADIO_ON = 0x01, RADIO_SEARCH = 0x02, RADIO_FETCH = 0x03, RADIO_OFF = 0x04 };
enum { WIFI_FETCH_WITH_LEVELS = 0x05 };
enum { FM_PLAY = 0x01, FM_STOP = 0x02 };

void put_le32(uint8_t *p, int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(u >> (8 * i));
}

// The six address bytes from the last to the first.
void put_reversed(uint8_t *p, const uint8_t addr[6]) {
    for (int i = 0; i < 6; i++) p[i] = addr[5 - i];
}

int bt_search() {
    BtDeviceRecord list[BT_DEVICE_MAX];
    memset(list, 0, sizeof list);
    btGetInquireResult(list, BT_DEVICE_MAX);
    switch (btGetInquireStatus()) {
        case BT_INQ_IDLE:
            // The stack has not reported an inquiry start yet: ask again.
            agentLog(AGENT_LOG_DEBUG, "testBT", "BT IRQ:Begin to Search!");
            btAsyncInquire();
            return -1;
        case BT_INQ_RUNNING:
        case BT_INQ_FINISHED:
            return btGetInquireResult(list, BT_DEVICE_MAX) > 0 ? 0 : -1;
        default:
            return -1;
    }
}

// Copies at most 10 access points of the last scan: 6 address bytes each, and the level when
// `with_levels`. The response length, or -1 when the scan found nothing.
int wifi_fetch(uint8_t *rsp, int rsp_size, bool with_levels) {
    WifiAp aps[10];
    int num = wifiGetAPs(aps, 10);
    if (num <= 0) return -1;
    int entry = with_levels ? 10 : 6;
    if (rsp_size < entry) return -1;
    if (num > rsp_size / entry) num = rsp_size / entry;
    for (int i = 0; i < num; i++) {
        put_reversed(rsp + entry * i, aps[i].addr);
        if (with_levels) put_le32(rsp + entry * i + 6, aps[i].sig);
    }
    return entry * num;
}

}  // namespace

int testBT(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    int cmd = data[0];
    INFMSG("BT Test CMD:%d\n", cmd);
    int ret = 0;
    switch (cmd) {
        case RADIO_ON:
            if (btGetAdapterState() == 0 && btOpen() != 0) ret = -1;
            break;
        case RADIO_SEARCH:
            ret = bt_search();
            break;
        case RADIO_FETCH: {
            BtDeviceRecord first;
            memset(&first, 0, sizeof first);
            int num = btGetInquireResult(&first, 1);
            if (num <= 0 || rsp_size < 6) {
                ret = -1;
                break;
            }
            DBGMSG("BT get inquire:num = %d, pb = %p\n", num, (void *)&first);
            put_reversed(rsp, first.addr);
            ret = 6 * num;
            break;
        }
        case RADIO_OFF:
            btClose();
            break;
        default:
            ret = -1;
            break;
    }
    DBGMSG("Return Value:%d", ret);
    return ret;
}

int testWIFI(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    int cmd = data[0];
    INFMSG("data[0] = %d\n", cmd);
    int status = wifiGetStatus();
    int ret = 0;
    switch (cmd) {
        case RADIO_ON:
            if (!(status & WIFI_STATUS_OPEN) && wifiOpen() != 0) ret = -1;
            break;
        case RADIO_SEARCH:
            if (status & WIFI_STATUS_RESULTS) break;
            if (!(status & WIFI_STATUS_SCANNING)) wifiAsyncScanAP();
            ret = -1;  // not ready yet, also right after starting the scan
            break;
        case RADIO_FETCH:
            ret = wifi_fetch(rsp, rsp_size, false);
            break;
        case RADIO_OFF:
            wifiClose();
            break;
        case WIFI_FETCH_WITH_LEVELS:
            ret = wifi_fetch(rsp, rsp_size, true);
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}

int testFM(const uint8_t *data, int, uint8_t *, int) {
    FunTrace trace(__func__);
    int cmd = data[0];
    INFMSG("data[0] = %d\n", cmd);
    int ret = 0;
    if (cmd == FM_PLAY) {
        int freq = (data[1] << 16) | (data[2] << 8) | data[3];
        if (fmOpen() != 0 || fmPlay(freq) != 0) ret = -1;
    } else if (cmd == FM_STOP) {
        fmStop();
        fmClose();
    } else {
        ret = -1;
    }
    return ret;
}

int testGps(const uint8_t *data, int, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    int cmd = data[0];
    INFMSG("data[0] = %d\n", cmd);
    int ret;
    switch (cmd) {
        case RADIO_ON:
            ret = gpsOpen() != 0 ? -1 : 0;
            break;
        case RADIO_SEARCH:
            ret = gpsStart() < 0 ? -1 : 0;
            break;
        case RADIO_FETCH:
            if (rsp_size < 1) {
                ret = -1;
                break;
            }
            rsp[0] = (uint8_t)(gpsGetSvNum() & 0xff);
            ret = 1;
            break;
        case RADIO_OFF:
            gpsStop();
            gpsClose();
            ret = 0;
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}
