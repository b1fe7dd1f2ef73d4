// Lights, vibrator and flashlight: the LCD and buttons backlights through the lights hardware
// module, the vibrator through the platform's legacy vibrator calls, the camera flash through a
// shell command that writes the flash test driver's sysfs file.
#pragma once

#include <cstdint>

#define LIGHT_INDEX_BACKLIGHT 0
#define LIGHT_INDEX_KEYBOARD 1
#define LIGHT_INDEX_BUTTONS 2
#define LIGHT_INDEX_MAX 8

// 0 when open (also when already open), -1 when the lights module cannot be loaded.
int lightOpen();
// Closes the light devices and unloads the module; safe when closed.
void lightClose();
// Sets light `index` to the grey of level's low 8 bits: the device's status (0 success), -1
// when the module is not open or the light is missing.
int set_light(int index, unsigned int level);
// set_light for the LCD backlight (index 0) / the buttons (index 2); -1 without that light.
int lightSetLCD(unsigned int level);
int lightSetButtons(unsigned int level);
// Writes the flash test driver's value (0..255): 0 when the command succeeded, else -1.
int flashlightSetValue(int value);
// Vibrates for `seconds`: 0, or -1 when the vibrator refused.
int vibTurnOn(int seconds);
int vibTurnOff();
