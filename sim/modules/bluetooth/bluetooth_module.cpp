// The simulated Bluetooth stack behind the "bluetooth" hardware module.
//
// It behaves as the programs expect of the handset's stack: init takes the callback table and
// starts the stack's own callback thread (a second init answers BT_STATUS_DONE); enable and
// disable answer at once and report the adapter state later; each discovery pass reports
// "started", the scenario's devices (some more than once, as a real inquiry does) and
// "stopped"; cancel ends a pass early. Every callback runs on the callback thread, never on
// the caller's, and no lock is held while it runs, so a callback may call back into the stack
// (the menu's test cancels the pass from its device-found callback).
//
// Settings come from the root's "sim/bluetooth.json" (see bluetooth_defaults.h); what the
// stack was asked is logged under the tag "bt_sim".
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hw/bluetooth.h"
#include "sim/modules/bluetooth/bluetooth_defaults.h"
#include "sim/modules/sim_module.h"

namespace {

using Clock = std::chrono::steady_clock;

enum EventKind { EV_ADAPTER, EV_DISCOVERY, EV_FOUND };

struct FoundDevice {
    bt_bdaddr_t addr;
    std::string name;
    int rssi;
};

struct Event {
    Clock::time_point due;
    EventKind kind;
    int value;      // adapter or discovery state
    unsigned pass;  // discovery pass the event belongs to (0: none)
    FoundDevice device;
};

struct Stack {
    std::mutex lock;
    std::condition_variable cv;
    std::thread thread;
    bool running = false;  // the callback thread runs (init done)
    bool quit = false;
    bt_callbacks_t callbacks{};
    std::deque<Event> events;  // kept sorted by `due`
    bool enabled = false;      // as last reported
    bool discovering = false;  // a pass is under way (started, not yet stopped)
    unsigned pass = 0;
};

// Never destroyed: the callback thread may still run while the program exits.
Stack &s_stack = *new Stack;

const char kTag[] = "bt_sim";

nlohmann::json settings() {
    return simmod::config("bluetooth", kBluetoothDefaults);
}

// Called with the lock held.
void queue(Event ev, int delay_ms) {
    ev.due = Clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0));
    auto at = std::upper_bound(s_stack.events.begin(), s_stack.events.end(), ev,
                               [](const Event &a, const Event &b) { return a.due < b.due; });
    s_stack.events.insert(at, ev);
    s_stack.cv.notify_all();
}

void queue_state(EventKind kind, int value, unsigned pass, int delay_ms) {
    Event ev{};
    ev.kind = kind;
    ev.value = value;
    ev.pass = pass;
    queue(ev, delay_ms);
}

// Called with the lock held: forgets what is still to come of the running pass.
void drop_pass_events() {
    auto &q = s_stack.events;
    q.erase(std::remove_if(q.begin(), q.end(), [](const Event &e) { return e.pass != 0; }),
            q.end());
}

void deliver(const Event &ev, const bt_callbacks_t &cb) {
    switch (ev.kind) {
        case EV_ADAPTER:
            if (cb.adapter_state_changed_cb) cb.adapter_state_changed_cb((bt_state_t)ev.value);
            break;
        case EV_DISCOVERY:
            if (cb.discovery_state_changed_cb)
                cb.discovery_state_changed_cb((bt_discovery_state_t)ev.value);
            break;
        case EV_FOUND: {
            bt_bdaddr_t addr = ev.device.addr;
            uint32_t cod = 0x240404;  // audio/video, wearable headset
            int8_t rssi = (int8_t)ev.device.rssi;
            bt_property_t props[4];
            int n = 0;
            props[n++] = {BT_PROPERTY_BDADDR, (int)sizeof addr, &addr};
            if (!ev.device.name.empty())
                props[n++] = {BT_PROPERTY_BDNAME, (int)ev.device.name.size(),
                              const_cast<char *>(ev.device.name.data())};
            props[n++] = {BT_PROPERTY_CLASS_OF_DEVICE, (int)sizeof cod, &cod};
            props[n++] = {BT_PROPERTY_REMOTE_RSSI, (int)sizeof rssi, &rssi};
            if (cb.device_found_cb) cb.device_found_cb(n, props);
            break;
        }
    }
}

void callback_thread() {
    std::unique_lock<std::mutex> lock(s_stack.lock);
    while (!s_stack.quit) {
        if (s_stack.events.empty()) {
            s_stack.cv.wait(lock);
            continue;
        }
        // A copy: the wait reads its deadline again after the lock was given up, when a
        // discovery started or stopped meanwhile may have erased the event it came from.
        const Clock::time_point due = s_stack.events.front().due;
        if (Clock::now() < due) {
            s_stack.cv.wait_until(lock, due);
            continue;
        }
        Event ev = s_stack.events.front();
        s_stack.events.pop_front();
        if (ev.kind == EV_ADAPTER) s_stack.enabled = ev.value == BT_STATE_ON;
        if (ev.kind == EV_DISCOVERY) s_stack.discovering = ev.value == BT_DISCOVERY_STARTED;
        bt_callbacks_t cb = s_stack.callbacks;
        lock.unlock();
        deliver(ev, cb);
        lock.lock();
    }
}

int bt_init(bt_callbacks_t *callbacks) {
    std::lock_guard<std::mutex> guard(s_stack.lock);
    if (s_stack.running) return BT_STATUS_DONE;
    if (!callbacks) return BT_STATUS_PARM_INVALID;
    int status = simmod::get(settings(), "init_status", 0);
    simmod::log(kTag, "init: %d", status);
    if (status != BT_STATUS_SUCCESS) return status;
    s_stack.callbacks = *callbacks;
    s_stack.quit = false;
    s_stack.events.clear();
    s_stack.enabled = s_stack.discovering = false;
    s_stack.running = true;
    s_stack.thread = std::thread(callback_thread);
    return BT_STATUS_SUCCESS;
}

int bt_enable() {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> guard(s_stack.lock);
    if (!s_stack.running) return BT_STATUS_NOT_READY;
    int status = simmod::get(cfg, "enable_status", 0);
    simmod::log(kTag, "enable: %d", status);
    if (status != BT_STATUS_SUCCESS) return status;
    queue_state(EV_ADAPTER, BT_STATE_ON, 0, simmod::get(cfg, "enable_delay_ms", 40));
    return BT_STATUS_SUCCESS;
}

int bt_disable() {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> guard(s_stack.lock);
    if (!s_stack.running) return BT_STATUS_NOT_READY;
    simmod::log(kTag, "disable");
    if (s_stack.discovering) {
        drop_pass_events();
        queue_state(EV_DISCOVERY, BT_DISCOVERY_STOPPED, 0, 0);
    }
    queue_state(EV_ADAPTER, BT_STATE_OFF, 0, simmod::get(cfg, "disable_delay_ms", 20));
    return BT_STATUS_SUCCESS;
}

void bt_cleanup() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(s_stack.lock);
        if (!s_stack.running) return;
        simmod::log(kTag, "cleanup");
        s_stack.quit = true;
        s_stack.running = false;
        s_stack.events.clear();
        s_stack.enabled = s_stack.discovering = false;
        s_stack.cv.notify_all();
        thread = std::move(s_stack.thread);
    }
    // A cleanup from inside a callback cannot wait for its own thread.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else if (thread.joinable())
        thread.join();
}

int bt_start_discovery() {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> guard(s_stack.lock);
    if (!s_stack.running || !s_stack.enabled) return BT_STATUS_NOT_READY;
    drop_pass_events();  // a new request restarts the inquiry
    unsigned pass = ++s_stack.pass;
    simmod::log(kTag, "start discovery: pass %u", pass);
    queue_state(EV_DISCOVERY, BT_DISCOVERY_STARTED, pass, 5);
    const nlohmann::json &devices = simmod::get(cfg, "devices", nlohmann::json::array());
    for (const auto &d : devices) {
        if (!d.is_object()) continue;
        Event ev{};
        ev.kind = EV_FOUND;
        ev.pass = pass;
        if (!simmod::parse_address(simmod::get(d, "address", ""), ev.device.addr.address)) continue;
        ev.device.name = simmod::get(d, "name", "");
        ev.device.rssi = simmod::get(d, "rssi", -60);
        int delay = 5 + simmod::get(d, "delay_ms", 50);
        for (int r = 0; r < std::max(1, simmod::get(d, "reports", 1)); r++)
            queue(ev, delay + 20 * r);
    }
    queue_state(EV_DISCOVERY, BT_DISCOVERY_STOPPED, pass, simmod::get(cfg, "discovery_ms", 400));
    return BT_STATUS_SUCCESS;
}

int bt_cancel_discovery() {
    std::lock_guard<std::mutex> guard(s_stack.lock);
    if (!s_stack.running || !s_stack.enabled) return BT_STATUS_NOT_READY;
    simmod::log(kTag, "cancel discovery");
    bool pending = false;
    for (const Event &e : s_stack.events) pending = pending || e.pass != 0;
    if (s_stack.discovering || pending) {
        drop_pass_events();
        queue_state(EV_DISCOVERY, BT_DISCOVERY_STOPPED, 0, 0);
    }
    return BT_STATUS_SUCCESS;
}

int bt_unsupported() {
    return BT_STATUS_UNSUPPORTED;
}

const bt_interface_t *bt_get_interface() {
    static bt_interface_t table = [] {
        bt_interface_t t{};
        t.size = sizeof t;
        t.init = bt_init;
        t.enable = bt_enable;
        t.disable = bt_disable;
        t.cleanup = bt_cleanup;
        t.get_adapter_properties = bt_unsupported;
        t.start_discovery = bt_start_discovery;
        t.cancel_discovery = bt_cancel_discovery;
        return t;
    }();
    return &table;
}

bluetooth_device_t s_device;

int bt_close(hw_device_t *) {
    return 0;
}

int bt_open(const hw_module_t *module, const char *id, hw_device_t **device) {
    if (!device) return -EINVAL;
    *device = nullptr;
    if (!id || strcmp(id, BT_STACK_MODULE_ID) != 0) return -EINVAL;
    if (!simmod::get(settings(), "present", true)) {
        simmod::log(kTag, "open: no Bluetooth chip");
        return -ENODEV;
    }
    s_device.common.tag = HARDWARE_DEVICE_TAG;
    s_device.common.version = 0;
    s_device.common.module = const_cast<hw_module_t *>(module);
    s_device.common.close = bt_close;
    s_device.get_bluetooth_interface = bt_get_interface;
    *device = &s_device.common;
    return 0;
}

hw_module_methods_t s_methods = {bt_open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {HARDWARE_MODULE_TAG,
                                                          1,
                                                          0,
                                                          BT_HARDWARE_MODULE_ID,
                                                          "Simulated Bluetooth stack",
                                                          "handset-sim",
                                                          &s_methods,
                                                          nullptr,
                                                          {}};
}
