// Sensor access and the agent's permission service: see sensors.h.
//
// Relies on the sensors hardware module (platform/hw/sensors.h) and, for the permission
// service and the sensor service, on platform/services.h.
#include "testagent/devices/sensors.h"

#include <dlfcn.h>
#include <memory>
#include <unistd.h>

#include "platform/hw/sensors.h"
#include "testagent/core/agent_log.h"

using android::sp;

namespace {

// The session that sensorOpen fills, sensorActivate uses and sensorClose resets. A non-null module
// marks it as open, even when the device failed to open. The list is the module's own memory, so
// it must not be used once the module is unloaded.
struct SensorState {
    const sensors_module_t *module = nullptr;
    sensors_poll_device_t *device = nullptr;
    const sensor_t *list = nullptr;
    int count = 0;
    sp<android::SensorEventQueue> queue;
};

SensorState s_sensors;

// Through the service: off, a short pause, on again; the sensor stays enabled on the queue
// until the queue goes.
int activateThroughService(int type) {
    // The caller checks that the queue exists. The result of switching off is ignored, and any
    // nonzero status from switching on becomes -1.
    android::Sensor const *sensor = android::SensorManager::getInstance().getDefaultSensor(type);
    if (!sensor) return -1;
    s_sensors.queue->disableSensor(sensor);
    usleep(20000);
    return s_sensors.queue->enableSensor(sensor) == 0 ? 0 : -1;
}

}  // namespace

bool LocalPermissionController::checkPermission(const char *permission, int32_t pid, int32_t uid) {
    (void)permission;
    DBGMSG("checkPermission: pid = %d, uid = %d\n", pid, uid);
    // Only the pid decides: the permission's name and the uid play no part.
    return pid == (int32_t)getpid();
}

void permInstallService(const char *permission) {
    (void)permission;
    FunTrace trace(__func__);
    sp<android::IServiceManager> sm = android::defaultServiceManager();
    if (!sm->checkService("permission")) {
        DBGMSG("!! permission service is null !!\n");
        sm->addService("permission", std::make_shared<LocalPermissionController>(), false);
    }
}

int sensorOpen() {
    FunTrace trace(__func__);
    // After a -1 the module stays set with a null device, so sensorClose has to come before
    // another attempt; the assertion expects both pointers.
    if (s_sensors.module) {
        DBGMSG("already init!\n");
        AT_ASSERT(s_sensors.device != nullptr);
        return 0;
    }
    // Without the service the queue stays empty and sensorActivate has no fallback. The queue is
    // made before the module loads, so it outlives a -2 return until sensorClose.
    if (android::defaultServiceManager()->checkService("sensorservice")) {
        DBGMSG("sensorservice exist.\n");
        s_sensors.queue = android::SensorManager::getInstance().createEventQueue();
    }
    const hw_module_t *module = nullptr;
    int err = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &module);
    if (err != 0) {
        ERRMSG("hw_get_module('%s') error: %d\n", SENSORS_HARDWARE_MODULE_ID, err);
        return -2;
    }
    // The cast works because sensors_module_t begins with its hw_module_t.
    s_sensors.module = reinterpret_cast<const sensors_module_t *>(module);
    err = sensors_open(module, &s_sensors.device);
    if (err != 0) {
        ERRMSG("sensors_open error: %d\n", err);
        s_sensors.device = nullptr;
        return -1;
    }
    s_sensors.count = s_sensors.module->get_sensors_list(
        const_cast<sensors_module_t *>(s_sensors.module), &s_sensors.list);
    if (s_sensors.count < 0) s_sensors.count = 0;
    DBGMSG("sensor count = %d\n", s_sensors.count);
    for (int i = 0; i < s_sensors.count; i++)
        DBGMSG("sensor[%d]: name = %s, type = %d\n", i, s_sensors.list[i].name,
               s_sensors.list[i].type);
    return 0;
}

int sensorActivate(int type) {
    FunTrace trace(__func__);
    const sensor_t *sensor = nullptr;
    // The first match ends the loop, so later sensors of the same type are not tried.
    for (int i = 0; i < s_sensors.count && !sensor; i++)
        if (s_sensors.list[i].type == type) sensor = &s_sensors.list[i];
    if (!s_sensors.device || !sensor || sensor->handle < 0) {
        return -1;
    }
    // Only the switch-on status counts; switching off follows even when that failed.
    int ret = s_sensors.device->activate(s_sensors.device, sensor->handle, 1);
    s_sensors.device->activate(s_sensors.device, sensor->handle, 0);
    INFMSG("Activate: type = %d, ret = %d\n", type, ret);
    // With a queue, a direct status of -22 is replaced by the service's 0 or -1; without one, -22
    // is returned.
    if (ret < 0 && s_sensors.queue) {
        ret = activateThroughService(type);
        INFMSG("Activate: type = %d, ret = %d\n", type, ret);
    }
    return ret;
}

int sensorClose() {
    FunTrace trace(__func__);
    if (s_sensors.module) {
        // The device's code goes with the module, so the device is closed first.
        if (s_sensors.device) sensors_close(s_sensors.device);
        if (s_sensors.module->common.dso) dlclose(s_sensors.module->common.dso);
    }
    s_sensors.module = nullptr;
    s_sensors.device = nullptr;
    s_sensors.list = nullptr;
    s_sensors.count = 0;
    // Outside the module check, since a queue can exist without a module.
    s_sensors.queue.reset();
    return 0;
}
