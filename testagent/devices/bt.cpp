// Bluetooth access: see bt.h. Relies on the stack's reports arriving in order (adapter on
// after enable, discovery started, devices, discovery stopped) on the stack's thread.
#include "testagent/devices/bt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/hw/bluetooth_bringup.h"
#include "testagent/core/agent_log.h"

namespace {

struct BtState {
    // Written by btOpen and read by the other operations, all on the main thread.
    bluetooth_device_t *device = nullptr;
    const bt_interface_t *iface = nullptr;

    std::atomic<int> adapter_state{0};
    std::atomic<int> inq_status{BT_INQ_IDLE};

    std::mutex list_lock;  // the list and its count
    int found = 0;
    BtDeviceRecord list[BT_DEVICE_MAX] = {};
};
BtState s_bt;

bt_callbacks_t s_callbacks = {
    sizeof(bt_callbacks_t),
    btAdapterStateChangedCallback,
    nullptr,  // adapter properties
    nullptr,  // remote device properties
    btDeviceFoundCallback,
    btDiscoveryStateChangedCallback,
    nullptr,  // PIN request
    nullptr,  // SSP request
    nullptr,  // bond state changed
    nullptr,  // ACL state changed
    nullptr,  // thread event
    nullptr,  // DUT mode receive
    nullptr,  // LE test mode
};

}  // namespace

int btCheckRtnVal(int status) {
    if (status == BT_STATUS_SUCCESS)
        DBGMSG("HAL REQUEST SUCCESS");
    else
        DBGMSG("HAL REQUEST FAILED ");
    return status;
}

int btHalLoad() {
    INFMSG("Loading HAL lib + extensions");
    BtStack stack;
    int err = bt_stack_load(&stack);
    if (err == 0) {
        s_bt.device = stack.device;
        s_bt.iface = stack.iface;
    }
    DBGMSG("HAL library loaded (%s)", strerror(err < 0 ? -err : err));
    return err;
}

int btInit() {
    INFMSG("INIT BT ");
    int status = s_bt.iface->init(&s_callbacks);
    DBGMSG("BT init: %d", status);
    return status;
}

int btOpen() {
    // A module that cannot be loaded or a stack that fails to initialise is reported as the
    // failure it is: answering 0 would tell the station the adapter is switching on.
    int err = btHalLoad();
    if (err != 0) return err;
    int status = btInit();
    if (status != BT_STATUS_SUCCESS && status != BT_STATUS_DONE) return status;
    int ret = btCheckRtnVal(s_bt.iface->enable());
    if (ret != BT_STATUS_SUCCESS) agentLog(AGENT_LOG_ERROR, "btOpen", "BT enable Fail(%d)!\n", ret);
    s_bt.inq_status = BT_INQ_IDLE;
    return ret;
}

int btClose() {
    s_bt.inq_status = BT_INQ_IDLE;
    if (!s_bt.iface) return -1;  // never loaded: nothing to switch off
    int ret = s_bt.iface->disable();
    if (ret != BT_STATUS_SUCCESS)
        ERRMSG("BT disable Fail(%d)!\n", ret);
    else
        INFMSG("BT disable OK\n");
    return ret;
}

int btGetAdapterState() {
    if (!s_bt.iface) s_bt.adapter_state = 0;
    return s_bt.adapter_state;
}

int btAsyncInquire() {
    if (btGetAdapterState() != BT_STATE_ON) {
        ERRMSG("Device is not available\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(s_bt.list_lock);
        s_bt.found = 0;
    }
    s_bt.iface->start_discovery();  // the stack reports the outcome through the callbacks
    return 0;
}

int btGetInquireStatus() {
    return s_bt.inq_status;
}

int btGetInquireResult(BtDeviceRecord *dst, int max) {
    int status = s_bt.inq_status;
    if (status != BT_INQ_RUNNING && status != BT_INQ_FINISHED) {
        DBGMSG("BT get INQ result failed! sInqStatus = %d", status);
        return status;
    }
    int n;
    {
        std::lock_guard<std::mutex> lock(s_bt.list_lock);
        n = std::max(0, std::min(max, s_bt.found));
        if (n > 0) memcpy(dst, s_bt.list, sizeof(BtDeviceRecord) * (size_t)n);
    }
    DBGMSG("BT found device num = %d\n", n);
    const uint8_t *a = dst->addr;
    DBGMSG("BT first found dev = %x:%x:%x:%x:%x:%x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return n;
}

void btReset() {
    // The stack's thread is gone when cleanup returns: no callback comes after the reset.
    if (s_bt.iface) s_bt.iface->cleanup();
    s_bt.device = nullptr;
    s_bt.iface = nullptr;
    s_bt.adapter_state = 0;
    s_bt.inq_status = BT_INQ_IDLE;
    std::lock_guard<std::mutex> lock(s_bt.list_lock);
    s_bt.found = 0;
    memset(s_bt.list, 0, sizeof s_bt.list);
}

void btAdapterStateChangedCallback(bt_state_t state) {
    s_bt.adapter_state = (int)state;
    DBGMSG("BT Adapter State Changed: %d", (int)state);
}

void btDiscoveryStateChangedCallback(bt_discovery_state_t state) {
    if (state == BT_DISCOVERY_STOPPED) {
        s_bt.inq_status = BT_INQ_FINISHED;
        DBGMSG("BT Discovery State Changed: BT_DISCOVERY_STOPPED");
    } else if (state == BT_DISCOVERY_STARTED) {
        s_bt.inq_status = BT_INQ_RUNNING;
        DBGMSG("BT Discovery State Changed: BT_DISCOVERY_STARTED");
    }
}

void btDeviceFoundCallback(int num_properties, bt_property_t *properties) {
    DBGMSG("BT found device, got her (%d)  properties", num_properties);
    std::lock_guard<std::mutex> lock(s_bt.list_lock);
    if (s_bt.found > BT_DEVICE_MAX - 1) {
        DBGMSG("BT inquiry device list was full!");
        return;
    }
    const uint8_t *addr = nullptr;
    const char *name = nullptr;
    int name_len = 0;
    for (int i = 0; i < num_properties && properties; i++) {
        const bt_property_t &p = properties[i];
        if (p.type == BT_PROPERTY_BDNAME && p.val) {
            name = static_cast<const char *>(p.val);
            name_len = p.len;
        } else if (p.type == BT_PROPERTY_BDADDR && p.val && p.len >= 6) {
            addr = static_cast<const uint8_t *>(p.val);
            for (int k = 0; k < s_bt.found; k++) {
                const uint8_t *old = s_bt.list[k].addr;
                if (memcmp(old, addr, 6) == 0) {
                    DBGMSG("BT inquiry device was OLD:%d:%d:%d:%d:%d:%d", old[0], old[1], old[2],
                           old[3], old[4], old[5]);
                    return;
                }
            }
        }
    }
    if (!addr) return;  // nothing to tell devices apart by
    DBGMSG("BT inquiry device was NEW:%d:%d:%d:%d:%d:%d", addr[0], addr[1], addr[2], addr[3],
           addr[4], addr[5]);
    BtDeviceRecord &r = s_bt.list[s_bt.found];
    memset(&r, 0, sizeof r);
    memcpy(r.addr, addr, 6);
    snprintf(r.addr_text, sizeof r.addr_text, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1],
             addr[2], addr[3], addr[4], addr[5]);
    if (name && name_len > 0) memcpy(r.name, name, std::min((size_t)name_len, sizeof r.name - 1));
    s_bt.found++;
    DBGMSG("BT totally found (%d) device(s).", s_bt.found);
}
