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
    FILE *f = handset_fopen("/sim/sensors/service.log", "a");
    if (f) {
        fprintf(f, "%s %d %d\n", enable ? "enable" : "disable", handle, status);
        fclose(f);
    }
}

void audio_routing_recorded(const char *text) {
    handset_mkdir("/sim", 0755);
    handset_mkdir("/sim/audio", 0755);
    std::string path = handset_path("/sim/audio/routing.log");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::string(text) + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}
