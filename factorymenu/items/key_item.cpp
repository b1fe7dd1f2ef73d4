// The key test: each of the six keys must reach the program with its own code. The names
// turn from red to green as their keys arrive; the verdict is a pass once all six have come.
//
// Keys come from the shared key queue, so a virtual key of the touch panel counts like the
// hardware key with the same code, and keys queued before the screen appeared count too.
#include <cstdint>
#include <linux/input.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"

namespace {

struct KeyRow {
    int32_t code;  // Linux input key code
    int32_t ticked;
    const char *name;
};

enum : int { KEY_ROWS = 6, KEY_LIST_ROW = 3 };

// clang-format off
KeyRow s_key_table[KEY_ROWS] = {
    {KEY_VOLUMEDOWN, 0, "音量下键"},
    {KEY_VOLUMEUP, 0, "音量上键"},
    {KEY_POWER, 0, "电源键"},
    {KEY_MENU, 0, "菜单键"},
    {KEY_BACK, 0, "返回键"},
    {KEY_HOMEPAGE, 0, "主页键"},
};
// clang-format on

// Draws the list from KEY_LIST_ROW and presents it; returns the row after the last name.
int key_draw_list() {
    int row = KEY_LIST_ROW;
    for (const KeyRow &k : s_key_table) {
        ui_set_color(k.ticked ? UI_COLOR_GREEN : UI_COLOR_RED);
        row = ui_print_at(row, 0, k.name);
    }
    fb_flip();
    return row;
}

}  // namespace

TestResult test_key_start() {
    static const char op[] = "test_key_start";
    LOGD("[%s]: start\n\n", op);
    ui_clear_screen();
    ui_draw_title("- 按键");
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "请分别点击如下按键：");

    for (KeyRow &k : s_key_table) k.ticked = 0;
    int count = 0;
    int row;
    for (;;) {
        row = key_draw_list();
        if (count >= KEY_ROWS) break;
        int key = ui_wait_key();
        LOGD("[%s]:key = %d\n\n", op, key);
        for (KeyRow &k : s_key_table) {
            if (k.code == key && !k.ticked) {
                k.ticked = 1;
                count++;
            }
        }
    }
    ui_set_color(UI_COLOR_GREEN);
    ui_print_at(row + 1, 0, "测试成功!");  // one empty row below the list
    fb_flip();
    return RESULT_PASS;
}
