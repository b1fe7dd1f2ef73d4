// The Bluetooth test: switch the adapter on through the platform's Bluetooth module, run two
// discovery passes, switch it off, then show the handset's own address and the devices found.
// It passes once any device has ever been found; the list only grows during the program's
// life (each run adds what is new, at most ten devices in all).
//
// The run sits on the caller's thread and the stack reports on its own thread: the three
// events post a counting semaphore and the run waits on it once per step, in the order the
// stack reports (adapter on, pass stopped, pass stopped, adapter off). Each wait has a time
// limit, so a stack that stops reporting ends the run as a failure instead of hanging the
// program; the stack is cleaned up then, so that no late event arrives after the run. The
// semaphore lives for the whole program and is only reset per run, for the same reason. Only
// one run at a time: the background run at start-up and the item share this state.
#include "factorymenu/items/bt_item.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/hw/bluetooth.h"
#include "platform/hw/bluetooth_bringup.h"
#include "platform/paths.h"
#include "platform/shell.h"

static_assert(sizeof(BtDevice) == 273, "a device record is 273 bytes");

namespace {

const char kMacFile[] = "/data/misc/bluedroid/btmac.txt";
const char *const kConfigRemovals[] = {
    "rm -f /data/misc/bluedroid/bt_config.xml",
    "rm -f /data/misc/bluedroid/bt_config.new",
    "rm -f /data/misc/bluedroid/bt_config.old",
};

enum : int { BT_SHOWN_DEVICES = 5, BT_LIST_ROW = 4, BT_NAME_MAX = BT_NAME_SIZE - 1 };
constexpr BtWaitLimits kDefaultLimits = {10000, 20000};
constexpr int kDefaultResultPauseMs = 1000;

// A counting semaphore with a time limit on the wait.
struct EventSemaphore {
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;

    void reset() {
        std::lock_guard<std::mutex> guard(lock);
        count = 0;
    }
    void post() {
        std::lock_guard<std::mutex> guard(lock);
        count++;
        cv.notify_one();
    }
    // true when a post was consumed, false after `limit_ms`.
    bool wait(int limit_ms) {
        std::unique_lock<std::mutex> guard(lock);
        if (!cv.wait_for(guard, std::chrono::milliseconds(limit_ms), [&] { return count > 0; }))
            return false;
        count--;
        return true;
    }
};

struct BtState {
    std::atomic<const bt_interface_t *> iface{nullptr};
    std::atomic<int> status{0};          // of the last stack request that answered one
    std::atomic<uint8_t> adapter_on{0};  // as the stack last reported
    EventSemaphore events;
    std::mutex list_lock;  // the list is filled on the stack's thread and read on others
    BtDevice devices[BT_MAX_DEVICES];
    int count = 0;
    char local_address[BT_ADDRESS_TEXT_SIZE] = "";
    std::atomic<int> last_run{1};
    std::atomic<int> adapter_limit_ms{kDefaultLimits.adapter_ms};
    std::atomic<int> discovery_limit_ms{kDefaultLimits.discovery_ms};
    std::atomic<int> result_pause_ms{kDefaultResultPauseMs};
};

BtState s_bt;
std::mutex s_run_lock;  // one run at a time

void bt_adapter_state_changed(bt_state_t state);
void bt_discovery_state_changed(bt_discovery_state_t state);
void bt_device_found(int num_properties, bt_property_t *properties);

bt_callbacks_t s_callbacks = {
    sizeof(bt_callbacks_t),
    bt_adapter_state_changed,
    nullptr,  // adapter properties
    nullptr,  // remote device properties
    bt_device_found,
    bt_discovery_state_changed,
    nullptr,  // PIN request
    nullptr,  // SSP request
    nullptr,  // bond state changed
    nullptr,  // ACL state changed
    nullptr,  // thread event
    nullptr,  // DUT mode receive
    nullptr,  // LE test mode
};

const char *bt_status_name(int status) {
    static const char *const kNames[] = {
        nullptr,          "BT_STATUS_FAIL", "BT_STATUS_NOT_READY",  "BT_STATUS_NOMEM",
        "BT_STATUS_BUSY", "BT_STATUS_DONE", "BT_STATUS_UNSUPPORTED"};
    if (status > 0 && status < (int)(sizeof kNames / sizeof kNames[0])) return kNames[status];
    return "unknown status code";
}

void bt_log_status(int status) {
    if (status == 0)
        LOGD("HAL REQUEST SUCCESS\n");
    else
        LOGD("HAL REQUEST FAILED status : %d (%s)\n", status, bt_status_name(status));
}

void bt_banner(const char *step) {
    LOGD("::::::::::::::::::::%s::::::::::::::::::::\n", step);
}

int eng_bt_load_hal() {
    LOGD("Loading HAL lib + extensions\n");
    BtStack stack;
    int status = bt_stack_load(&stack);
    s_bt.iface = stack.iface;  // none after a failure, so no later step uses a stale stack
    LOGD("HAL library loaded (%s)\n", strerror(status < 0 ? -status : status));
    return status;
}

void eng_bt_init() {
    LOGD("INIT BT Start\n");
    s_bt.status = s_bt.iface.load()->init(&s_callbacks);
    LOGD("INIT BT End\n");
    bt_log_status(s_bt.status);
}

void eng_bt_enable() {
    LOGD("ENABLE BT\n");
    if (s_bt.adapter_on) {
        LOGD("Bluetooth is already enabled\n");
        return;
    }
    s_bt.status = s_bt.iface.load()->enable();
    bt_log_status(s_bt.status);
}

void eng_bt_start_discovery() {
    if (!s_bt.adapter_on) {
        LOGD("Bluetooth must be enabled for bt scan to work.\n");
        return;
    }
    s_bt.status = s_bt.iface.load()->start_discovery();
    bt_log_status(s_bt.status);
}

// Called on the stack's thread too (a new device ends the pass).
void eng_bt_cancel_discovery() {
    const bt_interface_t *iface = s_bt.iface;
    if (!s_bt.adapter_on || !iface) {
        LOGD("Bluetooth must be enabled for bt cancel discovery to work.\n");
        return;
    }
    s_bt.status = iface->cancel_discovery();
    bt_log_status(s_bt.status);
}

void eng_bt_disable() {
    LOGD("DISABLE BT\n");
    if (!s_bt.adapter_on) {
        LOGD("Bluetooth is already disabled\n");
        return;
    }
    s_bt.status = s_bt.iface.load()->disable();
    bt_log_status(s_bt.status);
}

void eng_bt_cleanup() {
    LOGD("CLEANUP BT\n");
    s_bt.iface.load()->cleanup();
    bt_log_status(s_bt.status);
}

// The module and the device stay open: only the interface is forgotten.
void eng_bt_unload_hal() {
    LOGD("Unloading HAL lib\n");
    s_bt.iface = nullptr;
    LOGD("HAL library unloaded (%s)\n", strerror(0));
}

// One wait of the run; on a time-out the stack is stopped so that nothing reports later.
bool bt_wait_event(const char *what, int limit_ms) {
    if (s_bt.events.wait(limit_ms)) return true;
    LOGD("BT MMI: no %s event within %d ms, the run failed\n\n", what, limit_ms);
    eng_bt_cleanup();
    eng_bt_unload_hal();
    s_bt.adapter_on = 0;  // the stack is down, whatever it said last
    return false;
}

// The steps between loading the module and unloading it: 0, or -1 when the run ended early.
int bt_run_steps() {
    eng_bt_init();
    eng_bt_enable();
    if (s_bt.status != 0) return -1;  // neither disabled nor cleaned up

    const int adapter_ms = s_bt.adapter_limit_ms, pass_ms = s_bt.discovery_limit_ms;
    if (!bt_wait_event("adapter on", adapter_ms)) return -1;
    bt_banner("eng_bt_start_discovery 1");
    eng_bt_start_discovery();
    if (!bt_wait_event("discovery stopped", pass_ms)) return -1;
    bt_banner("eng_bt_start_discovery 2");
    eng_bt_start_discovery();
    if (!bt_wait_event("discovery stopped", pass_ms)) return -1;
    bt_banner("eng_bt_disable");
    eng_bt_disable();
    if (!bt_wait_event("adapter off", adapter_ms)) return -1;
    bt_banner("eng_bt_cleanup");
    eng_bt_cleanup();
    eng_bt_unload_hal();
    return 0;
}

void bt_adapter_state_changed(bt_state_t state) {
    LOGD("ADAPTER STATE UPDATED : %s\n", state ? "ON" : "OFF");
    if (state == BT_STATE_ON) {
        LOGD(":::::::::::::::state = BT_STATE_ON:::::::::::::::::::::::::::::::::\n");
        s_bt.adapter_on = 1;
    } else {
        LOGD(":::::::::::::::state = BT_STATE_OFF::::::::::::::::::::::::::::::::\n");
        s_bt.adapter_on = 0;
    }
    s_bt.events.post();
}

void bt_discovery_state_changed(bt_discovery_state_t state) {
    if (state == BT_DISCOVERY_STOPPED) {
        LOGD("BT Discovery State Changed: BT_DISCOVERY_STOPPED\n");
        s_bt.events.post();
    } else if (state == BT_DISCOVERY_STARTED) {
        LOGD("BT Discovery State Changed: BT_DISCOVERY_STARTED\n");
    } else {
        LOGD("BT Discovery State Changed: BT_DISCOVERY_ERROR\n");
    }
}

void bt_device_found(int num_properties, bt_property_t *properties) {
    BtDevice found;
    memset(&found, 0, sizeof found);
    for (int i = 0; properties && i < num_properties; i++) {
        const bt_property_t &p = properties[i];
        if (!p.val || p.len < 0) continue;
        if (p.type == BT_PROPERTY_BDNAME) {
            int n = p.len < BT_NAME_MAX ? p.len : BT_NAME_MAX;
            memcpy(found.name, p.val, (size_t)n);
            found.name[n] = '\0';
        } else if (p.type == BT_PROPERTY_BDADDR && p.len >= (int)sizeof found.address) {
            memcpy(found.address, p.val, sizeof found.address);
            const uint8_t *a = found.address;
            snprintf(found.address_text, sizeof found.address_text, "%02X:%02X:%02X:%02X:%02X:%02X",
                     a[0], a[1], a[2], a[3], a[4], a[5]);
        }
    }
    {
        std::lock_guard<std::mutex> guard(s_bt.list_lock);
        for (int i = 0; i < s_bt.count; i++)
            if (memcmp(s_bt.devices[i].address, found.address, sizeof found.address) == 0)
                return;  // already known
        if (s_bt.count < BT_MAX_DEVICES) {
            s_bt.devices[s_bt.count++] = found;
            LOGD("mmi_bt: Insert the new bt mac : %s name: %s\n", found.address_text, found.name);
        } else {
            // The list keeps the first ten; a new device still ends the pass.
            LOGD("mmi_bt: the device list is full (%d), not kept: %s name: %s\n", BT_MAX_DEVICES,
                 found.address_text, found.name);
        }
    }
    LOGD(
        "mmi_bt:::::::Found the first device && eng_bt_cancel_discovery():::::::::::::::::::::"
        "::::\n");
    eng_bt_cancel_discovery();
}

void read_local_bt_mac() {
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "扫描中...");
    fb_flip();
    memset(s_bt.local_address, 0, sizeof s_bt.local_address);

    int fd = handset_open(kMacFile, O_RDWR);
    if (fd >= 0) {
        char text[BT_ADDRESS_TEXT_SIZE] = "";
        ssize_t n = read(fd, text, BT_ADDRESS_TEXT_SIZE - 1);
        close(fd);
        text[n > 0 ? n : 0] = '\0';
        memcpy(s_bt.local_address, text, sizeof text);
        LOGD("Local MAC address:%s\n", s_bt.local_address);
    } else {
        if (errno == ENOENT)
            LOGD("the mac file %s: %s is not exists\n", "read_local_bt_mac", kMacFile);
        // Only shown: never written anywhere nor given to the stack.
        srand48(time(nullptr));
        long c = lrand48(), d = lrand48();
        snprintf(s_bt.local_address, sizeof s_bt.local_address, "00:%02x:%02x:%02x:%02x:%02x",
                 (int)((c >> 8) & 255), (int)((c >> 16) & 255), (int)(d & 255),
                 (int)((d >> 8) & 255), (int)((d >> 16) & 255));
        LOGD("Randomly generated MAC address:%s\n", s_bt.local_address);
    }
    ui_clear_rows(2, 1);
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "本机蓝牙地址:");
    ui_print_at(3, 0, s_bt.local_address);
    fb_flip();
}

int bt_show_devices() {
    BtDevice list[BT_MAX_DEVICES];
    int count = bt_device_list(list, BT_MAX_DEVICES);
    int row = BT_LIST_ROW;
    for (int i = 0; i < count; i++) {
        if (i == BT_SHOWN_DEVICES) break;
        char line[BT_ADDRESS_TEXT_SIZE + 4];
        snprintf(line, sizeof line, "%s :", list[i].address_text);
        ui_set_color(UI_COLOR_GREEN);
        row = ui_print_at(row, 0, line);
        ui_set_color(UI_COLOR_WHITE);
        int after = ui_print_at(row, 0, list[i].name);
        row = after > row ? after : row + 1;  // a device without a name keeps its empty row
        LOGD("Display->Number:%02X  MAC: %s Name: %s \n", i, list[i].address_text, list[i].name);
        if (i + 1 == BT_SHOWN_DEVICES) {
            ui_set_color(UI_COLOR_WHITE);
            row = ui_print_at(row, 0, "... ...");
        }
    }
    int rc;
    if (count > 0) {
        ui_set_color(UI_COLOR_GREEN);
        ui_print_at(row, 0, "测试成功!");
        rc = 0;
    } else {
        ui_set_color(UI_COLOR_RED);
        ui_print_at(row, 0, "测试失败!");
        rc = -1;
    }
    fb_flip();
    return rc;
}

}  // namespace

int bt_device_list(BtDevice *out, int max) {
    std::lock_guard<std::mutex> guard(s_bt.list_lock);
    for (int i = 0; out && i < s_bt.count && i < max; i++) out[i] = s_bt.devices[i];
    return s_bt.count;
}

void bt_set_wait_limits(const BtWaitLimits &limits) {
    s_bt.adapter_limit_ms = limits.adapter_ms;
    s_bt.discovery_limit_ms = limits.discovery_ms;
}

BtWaitLimits bt_default_wait_limits() {
    return kDefaultLimits;
}

void bt_set_result_pause_ms(int ms) {
    s_bt.result_pause_ms = ms;
}

int bt_last_run_status() {
    return s_bt.last_run;
}

void bt_reset() {
    std::lock_guard<std::mutex> run_guard(s_run_lock);
    {
        std::lock_guard<std::mutex> guard(s_bt.list_lock);
        memset(s_bt.devices, 0, sizeof s_bt.devices);
        s_bt.count = 0;
    }
    s_bt.last_run = 1;
    bt_set_wait_limits(kDefaultLimits);
    bt_set_result_pause_ms(kDefaultResultPauseMs);
}

void eng_bt_run() {
    std::lock_guard<std::mutex> run_guard(s_run_lock);
    LOGD("Bluedroid test app start!\n");
    for (const char *cmd : kConfigRemovals) shell_system(cmd);
    s_bt.events.reset();

    int rc;
    if (eng_bt_load_hal() != 0) {
        LOGD("BT MMI:HAL failed to initialize, exit\n\n");
        rc = -1;
    } else {
        rc = bt_run_steps();
    }
    s_bt.last_run = rc;
    s_bt.events.reset();
    LOGD("Bluedroid test app eixt!\n");
}

TestResult bt_result() {
    std::lock_guard<std::mutex> guard(s_bt.list_lock);
    return s_bt.count == 0 ? RESULT_FAIL : RESULT_PASS;
}

TestResult test_bt_start() {
    LOGD("==================%s enter:====================\n", "test_bt_start");
    ui_clear_screen();
    ui_draw_title("- 蓝牙");
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "扫描中...");
    fb_flip();

    eng_bt_run();
    read_local_bt_mac();

    BtDevice list[BT_MAX_DEVICES];
    int count = bt_device_list(list, BT_MAX_DEVICES);
    LOGD("::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::\n");
    LOGD("The Discoveryed Bluetooth Device List:\n");
    for (int i = 0; i < count; i++)
        LOGD("Number:%02X  MAC: %s Name: %s \n", i, list[i].address_text, list[i].name);

    int rc = bt_show_devices();
    usleep((useconds_t)s_bt.result_pause_ms.load() * 1000);
    return rc == 0 ? RESULT_PASS : RESULT_FAIL;
}
