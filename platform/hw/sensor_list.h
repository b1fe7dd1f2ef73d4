// The list of sensors that the sensors module and the sensor service read from one file: one
// sensor per line, tab-separated: handle, type, version, the status an activation through the
// module's poll device returns, the status an enable through the sensor service returns, name,
// vendor (which may be left out). Lines with fewer fields are skipped.
//
// A library of its own (platform_sensor_list) that depends on nothing, so that a hardware module
// links it without the rest of the platform layer.
#pragma once

#include <cstdint>
#include <cstdio>

#define SENSOR_LIST_MAX 32

struct SensorListEntry {
    int32_t handle;
    int32_t type;
    int32_t version;
    int32_t direct_status;
    int32_t service_status;
    char name[64];
    char vendor[64];
};

// Reads the sensors of `f` (from where it stands to its end, at most `max` of them) into
// `entries`; returns how many.
int sensor_list_read(FILE *f, SensorListEntry *entries, int max);
