// Where the platform's services keep their state in a host build, the root's "sim/", and what
// the simulator and the tests read of them there: "sim/services/NAME" (a service's state),
// "sim/sensors/service.log" (requests on sensor event queues, "enable HANDLE STATUS"),
// "sim/audio/routing.log" (routing calls and stream starts and stops). A service is stuck, and
// keeps its state whatever init is asked, while "sim/services/NAME.stuck" exists.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/emulation/record_line.h"
#include "platform/paths.h"

const char *platform_state_dir() {
    return "/sim";
}

bool service_control_allowed(const char *name) {
    return handset_access((std::string("/sim/services/") + name + ".stuck").c_str(), F_OK) != 0;
}

void service_state_recorded(const char *name, const char *state) {
    handset_mkdirs("/sim/services");
    FILE *f = handset_fopen((std::string("/sim/services/") + name).c_str(), "w");
    if (f) {
        fprintf(f, "%s\n", state);
        fclose(f);
    }
}

void sensor_queue_recorded(bool enable, int handle, int status) {
    char line[64];
    snprintf(line, sizeof line, "%s %d %d\n", enable ? "enable" : "disable", handle, status);
    sim_record_line(handset_path("/sim/sensors/service.log"), line);
}

void audio_routing_recorded(const char *text) {
    handset_mkdir("/sim", 0755);
    handset_mkdir("/sim/audio", 0755);
    sim_record_line(handset_path("/sim/audio/routing.log"), std::string(text) + "\n");
}
