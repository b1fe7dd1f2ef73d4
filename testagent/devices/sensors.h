// Sensor access and the agent's permission service.
//
// While the framework is stopped nobody answers the platform services' permission checks, so
// the agent registers its own controller under "permission" before it uses the media services
// (`permInstallService`). The sensor operations open the sensors hardware module's "poll"
// device, list the sensors and prove one answers by switching it on and straight off again,
// falling back to the platform sensor service when direct activation fails.
#pragma once

#include <cstdint>

#include "platform/services.h"

// Grants a permission only to the agent's own process.
class LocalPermissionController : public android::BnPermissionController {
  public:
    bool checkPermission(const char *permission, int32_t pid, int32_t uid) override;
};

// Registers a LocalPermissionController as "permission" unless a service of that name exists.
// `permission` names what the caller needs (for the log only; may be nullptr).
void permInstallService(const char *permission);

// 0 when open (also when already open), -2 when the module cannot be loaded, -1 when its
// "poll" device cannot be opened (the module then stays loaded until sensorClose).
int sensorOpen();
// 0 when the first sensor of `type` could be activated; -1 when none is listed (or its handle
// is negative); otherwise the (negative) activation status.
int sensorActivate(int type);
// Always 0; safe when closed.
int sensorClose();
