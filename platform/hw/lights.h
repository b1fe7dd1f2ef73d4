// The lights hardware module ("lights"): one device per light, opened by the light's name, each
// with a set-light operation taking an ARGB colour and flash settings.
#pragma once

#include <cstdint>

#include "platform/hw_module.h"

#define LIGHTS_HARDWARE_MODULE_ID "lights"

#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"

#define LIGHT_FLASH_NONE 0
#define LIGHT_FLASH_TIMED 1
#define LIGHT_FLASH_HARDWARE 2

#define BRIGHTNESS_MODE_USER 0
#define BRIGHTNESS_MODE_SENSOR 1

struct light_state_t {
    unsigned int color;  // 0xAARRGGBB
    int flashMode;
    int flashOnMS;
    int flashOffMS;
    int brightnessMode;
};

struct light_device_t {
    hw_device_t common;
    // 0 or a negative errno value.
    int (*set_light)(light_device_t *dev, const light_state_t *state);
};
