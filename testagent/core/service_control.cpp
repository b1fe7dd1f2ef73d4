// Service control: see service_control.h. init carries a request out in its own time, so the
// state is read again after a pause before the next request; a service that init does not
// know has no state at all and is not asked for.
#include "testagent/core/service_control.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/properties.h"
#include "testagent/core/agent_log.h"

namespace {

constexpr int SERVICE_ATTEMPTS = 3;
constexpr int SERVICE_PAUSE_MS = 200;

// Requests `ctl` until the service reports `want`: 0 then, -1 after three requests or at once
// when init knows no state for it. Logged under `func`, the caller's name.
int service_drive(const char *func, const char *name, const char *want, const char *ctl) {
    char key[128];
    snprintf(key, sizeof key, "init.svc.%s", name);
    for (int attempt = 0; attempt < SERVICE_ATTEMPTS; attempt++) {
        char value[PROPERTY_VALUE_MAX];
        if (property_get(key, value, nullptr) <= 0) return -1;
        agentLog(AGENT_LOG_DEBUG, func, "svc '%s' status = %s\n", name, value);
        if (strcmp(value, want) == 0) return 0;
        property_set(ctl, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(SERVICE_PAUSE_MS));
    }
    return -1;
}

}  // namespace

int utilEnableService(const char *name) {
    return service_drive(__func__, name, "running", "ctl.start");
}

int utilDisableService(const char *name) {
    return service_drive(__func__, name, "stopped", "ctl.stop");
}
