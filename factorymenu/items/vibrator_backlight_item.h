// The sysfs operations of the vibrator and backlight test, beside its entry test_vb_bl_start
// (items.h). Levels and times are written as decimal text; each file is opened at every access.
#pragma once

#define KEY_BACKLIGHT_MAX_PATH "/sys/class/leds/keyboard-backlight/max_brightness"
#define LCD_BACKLIGHT_MAX_PATH "/sys/class/backlight/quorvin_backlight/max_brightness"
#define LCD_BACKLIGHT_PATH "/sys/class/backlight/quorvin_backlight/brightness"
#define KEY_BACKLIGHT_PATH "/sys/class/leds/keyboard-backlight/brightness"
#define VIBRATOR_PATH "/sys/class/timed_output/vibrator/enable"

// The maximum brightness; 0 when the file opens but cannot be read, -1 when it cannot be opened.
int max_key_backlight();
int max_lcd_backlight();
// 0, or -1 when the file cannot be opened or the level cannot be written.
int en_lcd_backlight(int level);
int en_key_backlight(int level);
// Starts a vibration of `ms` milliseconds: 0, or -1 as above.
int enable_vibrator(int ms);
