// The simulated sensors module ("sensors", device "poll"): the sensors the scenario lists, and
// activation that works or fails per sensor.
//
// The root (HANDSET_ROOT) lists the sensors in "sim/sensors/list", one per line, tab-separated:
// handle, type, version, the status a direct activation returns, the status an enable through
// the sensor service returns, name, vendor. "sim/sensors/config" holds "poll fail" when the
// poll device cannot be opened. Every activation is recorded as a line
// "activate HANDLE ENABLED STATUS" in "sim/sensors/activations.log".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/modules/sim_module.h"
#include "platform/hw/sensor_list.h"
#include "platform/hw/sensors.h"

namespace {

sensor_t s_list[SENSOR_LIST_MAX];
SensorListEntry s_entries[SENSOR_LIST_MAX];
int s_count = 0;

void load_list() {
    s_count = 0;
    FILE *f = fopen(simmod::host("/sim/sensors/list").c_str(), "r");
    if (!f) return;
    s_count = sensor_list_read(f, s_entries, SENSOR_LIST_MAX);
    fclose(f);
    for (int i = 0; i < s_count; i++) {
        const SensorListEntry &e = s_entries[i];
        sensor_t &s = s_list[i];
        memset(&s, 0, sizeof s);
        s.name = e.name;
        s.vendor = e.vendor;
        s.handle = e.handle;
        s.type = e.type;
        s.version = e.version;
        s.maxRange = 39.2f;
        s.resolution = 0.01f;
        s.power = 0.2f;
        s.minDelay = 10000;
    }
}

bool poll_fails() {
    FILE *f = fopen(simmod::host("/sim/sensors/config").c_str(), "r");
    if (!f) return false;
    char line[64];
    bool fail = false;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "poll fail", 9)) fail = true;
    fclose(f);
    return fail;
}

int get_sensors_list(sensors_module_t *, const sensor_t **list) {
    load_list();
    *list = s_list;
    return s_count;
}

int activate(sensors_poll_device_t *, int handle, int enabled) {
    if (s_count == 0) load_list();
    int status = -EINVAL;
    for (int i = 0; i < s_count; i++)
        if (s_list[i].handle == handle) status = enabled ? s_entries[i].direct_status : 0;
    char line[64];
    snprintf(line, sizeof line, "activate %d %d %d\n", handle, enabled ? 1 : 0, status);
    simmod::record("/sim/sensors/activations.log", line);
    return status;
}

int set_delay(sensors_poll_device_t *, int, int64_t) {
    return 0;
}

// Nothing streams in the simulated handset: a poll waits a little and reports no events.
int poll_events(sensors_poll_device_t *, sensors_event_t *, int) {
    usleep(20000);
    return 0;
}

int close_device(hw_device_t *dev) {
    delete reinterpret_cast<sensors_poll_device_t *>(dev);
    return 0;
}

int open_device(const hw_module_t *module, const char *id, hw_device_t **device) {
    if (!id || !device || strcmp(id, SENSORS_HARDWARE_POLL) != 0) return -EINVAL;
    if (poll_fails()) return -ENODEV;
    auto *dev = new sensors_poll_device_t;
    memset(dev, 0, sizeof *dev);
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.module = const_cast<hw_module_t *>(module);
    dev->common.close = close_device;
    dev->activate = activate;
    dev->setDelay = set_delay;
    dev->poll = poll_events;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t s_methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) sensors_module_t HMI = {
    {HARDWARE_MODULE_TAG,
     1,
     0,
     SENSORS_HARDWARE_MODULE_ID,
     "simulated sensors module",
     "handset-sim",
     &s_methods,
     nullptr,
     {0}},
    get_sensors_list,
};
}
