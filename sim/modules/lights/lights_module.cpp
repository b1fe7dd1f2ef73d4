// The simulated lights module ("lights"): one device per light the handset has, each turning
// the colour it is given into the brightness of its sysfs file, as the handset's module does.
//
// The root (HANDSET_ROOT) lists the lights in "sim/lights/devices", one per line:
// "NAME SYSFS_FILE [fail]"; a light marked "fail" refuses every setting with -EIO. Each
// setting also leaves the colour in "sim/lights/NAME" ("0xff808080") and a line
// "NAME 0xff808080 STATUS" in "sim/lights/log", so a test sees exactly what was asked.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sim/modules/sim_module.h"
#include "platform/hw/lights.h"

namespace {

struct SimLight {
    light_device_t device;  // first, so the device pointer is the light's
    char name[32];
    char sysfs[160];
    bool fail;
};

// Whether the root lists the light; fills its file and failure mode.
bool find_light(const char *name, SimLight *light) {
    FILE *f = fopen(simmod::host("/sim/lights/devices").c_str(), "r");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        char n[32], file[160], mode[16] = "";
        if (sscanf(line, "%31s %159s %15s", n, file, mode) < 2 || strcmp(n, name) != 0) continue;
        snprintf(light->name, sizeof light->name, "%s", n);
        snprintf(light->sysfs, sizeof light->sysfs, "%s", file);
        light->fail = strcmp(mode, "fail") == 0;
        found = true;
    }
    fclose(f);
    return found;
}

// sysfs files exist or not; a write never creates one.
int write_existing(const std::string &path, const char *text) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return -errno;
    ssize_t n = write(fd, text, strlen(text));
    int err = n < 0 ? -errno : 0;
    close(fd);
    return err;
}

void record(const SimLight *light, unsigned color, int status) {
    char text[64];
    snprintf(text, sizeof text, "0x%08x\n", color);
    simmod::write_file(std::string("/sim/lights/") + light->name, text);
    snprintf(text, sizeof text, "%s 0x%08x %d\n", light->name, color, status);
    simmod::record("/sim/lights/log", text);
}

int set_light(light_device_t *dev, const light_state_t *state) {
    if (!dev || !state) return -EINVAL;
    SimLight *light = reinterpret_cast<SimLight *>(dev);
    unsigned color = state->color;
    int status = -EIO;
    if (!light->fail) {
        unsigned r = (color >> 16) & 0xff, g = (color >> 8) & 0xff, b = color & 0xff;
        unsigned brightness = (77 * r + 150 * g + 29 * b) >> 8;
        char text[16];
        snprintf(text, sizeof text, "%u\n", brightness);
        status = write_existing(simmod::host(light->sysfs), text);
    }
    record(light, color, status);
    return status;
}

int close_light(hw_device_t *dev) {
    delete reinterpret_cast<SimLight *>(dev);
    return 0;
}

int open_light(const hw_module_t *module, const char *id, hw_device_t **device) {
    if (!id || !device) return -EINVAL;
    SimLight found;
    if (!find_light(id, &found)) return -ENODEV;
    SimLight *light = new SimLight(found);
    memset(&light->device, 0, sizeof light->device);
    light->device.common.tag = HARDWARE_DEVICE_TAG;
    light->device.common.version = 0;
    light->device.common.module = const_cast<hw_module_t *>(module);
    light->device.common.close = close_light;
    light->device.set_light = set_light;
    *device = &light->device.common;
    return 0;
}

hw_module_methods_t s_methods = {open_light};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG,
    1,
    0,
    LIGHTS_HARDWARE_MODULE_ID,
    "simulated lights module",
    "handset-sim",
    &s_methods,
    nullptr,
    {0},
};
}
