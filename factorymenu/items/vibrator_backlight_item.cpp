// The vibrator and backlight test: a 2.5-second vibration while the display and key backlights
// are halved four times at half-second steps; then the display goes back to full, the key
// backlight off, and the operator judges what was seen and felt.
//
// A missing or unwritable file is logged and skipped: the sequence and its timing stay the same.
#include "factorymenu/items/vibrator_backlight_item.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"

namespace {

constexpr int kVibrateMs = 2500;
constexpr int kSteps = 5;  // full, 1/2, 1/4, 1/8, 1/16
constexpr int kStepMs = 500;
constexpr size_t kMaxTextBytes = 8;

int read_max(const char *op, const char *path) {
    char text[kMaxTextBytes + 1];
    bool opened;
    int n = handset_read_file(path, text, sizeof text, &opened);
    if (!opened) {
        LOGD("[%s]: open %s fail\n", op, path);
        return -1;
    }
    if (n <= 0) {
        LOGD("[%s]: read fail, ret=%d\n", op, n);
        return 0;
    }
    return atoi(text);
}

// Writes a decimal value over the file's text (no line feed, as the drivers take it).
int write_value(const char *op, const char *path, int value) {
    char text[16];
    int len = snprintf(text, sizeof text, "%d", value);
    bool opened;
    int n = handset_write_file(path, text, (size_t)len, &opened);
    if (!opened) {
        LOGD("[%s]: open %s fail\n", op, path);
        return -1;
    }
    if (n != len) {
        LOGD("[%s]: write %s fail, ret=%d\n", op, path, n);
        return -1;
    }
    return 0;
}

}  // namespace

int max_key_backlight() {
    return read_max("max_key_backlight", KEY_BACKLIGHT_MAX_PATH);
}
int max_lcd_backlight() {
    return read_max("max_lcd_backlight", LCD_BACKLIGHT_MAX_PATH);
}
int en_lcd_backlight(int level) {
    return write_value("en_lcd_backlight", LCD_BACKLIGHT_PATH, level);
}
int en_key_backlight(int level) {
    return write_value("en_key_backlight", KEY_BACKLIGHT_PATH, level);
}
int enable_vibrator(int ms) {
    return write_value("enable_vibrator", VIBRATOR_PATH, ms);
}

TestResult test_vb_bl_start() {
    const int key_max = max_key_backlight();
    const int lcd_max = max_lcd_backlight();
    LOGD("[%s]: key_max=%d, lcd_max=%d\n\n", "test_vb_bl_start", key_max, lcd_max);

    ui_clear_screen();
    ui_draw_title("- 震动和背光");
    // The texts keep the colour the title bar leaves set.
    int row = ui_print_at(3, 0, "请观察背光亮度是否变化！");
    row = ui_print_at(row, 0, "震动开始");
    fb_flip();

    enable_vibrator(kVibrateMs);
    for (int i = 0; i < kSteps; i++) {
        en_lcd_backlight(lcd_max >> i);
        en_key_backlight(key_max >> i);
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    ui_print_at(row, 0, "震动结束");  // shown with the soft-key bar below
    en_lcd_backlight(lcd_max);
    en_key_backlight(0);
    return ui_wait_verdict("成功", "失败", "返回");
}
