// Where the platform's services keep their state on a handset (see backend.h). The handset's
// services leave no records for a simulator.
#include "platform/backend.h"

const char *platform_state_dir() {
    return "/data/platform";
}

bool service_control_allowed(const char *) {
    return true;
}

void service_state_recorded(const char *, const char *) {}

void sensor_queue_recorded(bool, int, int) {}

void audio_routing_recorded(const char *) {}
