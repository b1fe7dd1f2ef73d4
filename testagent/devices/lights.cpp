// Lights, vibrator and flashlight: see lights.h.
//
// Relies on the lights hardware module (platform/hw/lights.h), the vibrator and screen calls of
// platform/power.h and the shell of platform/shell.h. Before a backlight is set, the other one
// is switched off with a shell command whose path is relative, as on the handset where the
// agent runs in "/": it runs with the handset's "/" as its working directory.
#include "testagent/devices/lights.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "platform/hw/lights.h"
#include "platform/power.h"
#include "platform/shell.h"
#include "testagent/core/agent_log.h"

namespace {

const char kFlashCmd[] = "echo 0x%02x > /sys/class/flash_test/flash_test/flash_value";
const char kKeyLedOffCmd[] = "echo 0  > sys/class/leds/keyboard-backlight/brightness";
const char kLcdOffCmd[] = "echo 0  > sys/class/backlight/quorvin_backlight/brightness";

struct LightsState {
    const hw_module_t *module = nullptr;
    light_device_t *devices[LIGHT_INDEX_MAX] = {nullptr};
};

LightsState s_lights;

const char *const kLightNames[] = {LIGHT_ID_BACKLIGHT, LIGHT_ID_KEYBOARD, LIGHT_ID_BUTTONS};

light_device_t *openLight(const hw_module_t *module, const char *name) {
    hw_device_t *device = nullptr;
    if (module->methods->open(module, name, &device) != 0) return nullptr;
    return reinterpret_cast<light_device_t *>(device);
}

void closeDevices() {
    for (light_device_t *&dev : s_lights.devices) {
        if (dev && dev->common.close) dev->common.close(&dev->common);
        dev = nullptr;
    }
}

// set_light for one of the backlights, logged under the caller's name with what it is.
int setNamedLight(const char *func, int index, const char *what, unsigned int level) {
    if (!s_lights.devices[index]) {
        agentLog(AGENT_LOG_INFO, func, "No %s light device\n", what);
        return -1;
    }
    int status = set_light(index, level);
    if (status != 0)
        agentLog(AGENT_LOG_WARNING, func, "set %s backlight( %d ) Fail(%d)!\n", what, (int)level,
                 status);
    else
        agentLog(AGENT_LOG_INFO, func, "set %s backlight( %d ) OK.\n", what, (int)level);
    return status;
}

}  // namespace

int lightOpen() {
    FunTrace trace(__func__);
    if (s_lights.module) {
        WRNMSG("ligth alread opened!\n");
        return 0;
    }
    for (light_device_t *&dev : s_lights.devices) dev = nullptr;
    const hw_module_t *module = nullptr;
    int err = hw_get_module(LIGHTS_HARDWARE_MODULE_ID, &module);
    if (err != 0) {
        ERRMSG("hw_get_module('%s') error: %d\n", LIGHTS_HARDWARE_MODULE_ID, err);
        return -1;
    }
    s_lights.module = module;
    for (int i = 0; i < (int)(sizeof kLightNames / sizeof kLightNames[0]); i++)
        s_lights.devices[i] = openLight(module, kLightNames[i]);
    set_screen_state(1);
    return 0;
}

void lightClose() {
    FunTrace trace(__func__);
    if (s_lights.module) {
        // The devices' code goes with the module: close them before it is unloaded.
        closeDevices();
        if (s_lights.module->dso) dlclose(s_lights.module->dso);
        s_lights.module = nullptr;
    }
}

int set_light(int index, unsigned int level) {
    if (!s_lights.module) {
        WRNMSG("light not opened!\n");
        return -1;
    }
    bool valid = index >= 0 && index < LIGHT_INDEX_MAX && s_lights.devices[index];
    AT_ASSERT(valid);
    if (!valid) return -1;
    if (index == LIGHT_INDEX_BACKLIGHT) {
        shell_system_at("/", kKeyLedOffCmd);
        WRNMSG("####LIGHT_INDEX_BACKLIGHT off led");
    } else if (index == LIGHT_INDEX_BUTTONS) {
        shell_system_at("/", kLcdOffCmd);
        WRNMSG("####LIGHT_INDEX_BUTTONS off lcd");
    }
    unsigned int v = level & 0xFF;
    light_state_t state;
    memset(&state, 0, sizeof state);
    state.color = 0xFF000000u + v * 0x10101u;
    state.flashMode = LIGHT_FLASH_NONE;
    state.brightnessMode = BRIGHTNESS_MODE_USER;
    light_device_t *dev = s_lights.devices[index];
    return dev->set_light(dev, &state);
}

int lightSetLCD(unsigned int level) {
    return setNamedLight(__func__, LIGHT_INDEX_BACKLIGHT, "LCD", level);
}

int lightSetButtons(unsigned int level) {
    return setNamedLight(__func__, LIGHT_INDEX_BUTTONS, "buttons", level);
}

int flashlightSetValue(int value) {
    char cmd[200];
    snprintf(cmd, sizeof cmd, kFlashCmd, (unsigned)value);
    int ret = shell_system(cmd) == 0 ? 0 : -1;
    DBGMSG("cmd = %s,ret = %d\n", cmd, ret);
    return ret;
}

int vibTurnOn(int seconds) {
    if (vibrator_on(seconds * 1000) != 0) {
        ERRMSG("vibrator on error: %s(%d)\n", strerror(errno), errno);
        return -1;
    }
    INFMSG("vibrator on %d s\n", seconds);
    return 0;
}

int vibTurnOff() {
    return vibrator_off() == 0 ? 0 : -1;
}
