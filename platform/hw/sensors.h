// The sensors hardware module ("sensors"): a sensor list and the "poll" device that switches
// sensors on and off and delivers their events.
#pragma once

#include <cstdint>

#include "platform/hw_module.h"

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_POLL "poll"

#define SENSOR_TYPE_ACCELEROMETER 1
#define SENSOR_TYPE_MAGNETIC_FIELD 2
#define SENSOR_TYPE_ORIENTATION 3
#define SENSOR_TYPE_GYROSCOPE 4
#define SENSOR_TYPE_LIGHT 5
#define SENSOR_TYPE_PRESSURE 6
#define SENSOR_TYPE_TEMPERATURE 7
#define SENSOR_TYPE_PROXIMITY 8

struct sensor_t {
    const char *name;
    const char *vendor;
    int version;
    int handle;
    int type;
    float maxRange;
    float resolution;
    float power;       // mA
    int32_t minDelay;  // us
    void *reserved[8];
};

struct sensors_event_t {
    int32_t version;  // sizeof(sensors_event_t)
    int32_t sensor;   // handle
    int32_t type;
    int32_t reserved0;
    int64_t timestamp;  // ns
    float data[16];
    uint32_t flags;
    uint32_t reserved1[3];
};

struct sensors_module_t {
    hw_module_t common;
    // Sets *list to the module's sensors; returns their count.
    int (*get_sensors_list)(sensors_module_t *module, const sensor_t **list);
};

struct sensors_poll_device_t {
    hw_device_t common;
    // 0 or a negative errno value.
    int (*activate)(sensors_poll_device_t *dev, int handle, int enabled);
    int (*setDelay)(sensors_poll_device_t *dev, int handle, int64_t ns);
    // Fills at most `count` events; returns their number or a negative errno value.
    int (*poll)(sensors_poll_device_t *dev, sensors_event_t *data, int count);
};

static inline int sensors_open(const hw_module_t *module, sensors_poll_device_t **device) {
    return module->methods->open(module, SENSORS_HARDWARE_POLL,
                                 reinterpret_cast<hw_device_t **>(device));
}

static inline int sensors_close(sensors_poll_device_t *device) {
    return device->common.close(&device->common);
}
