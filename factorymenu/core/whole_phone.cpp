// The whole-phone test and the start-up's background Bluetooth and Wi-Fi run.
//
// The whole-phone test runs every interactive item in table order, each with its own screens,
// and then takes the verdicts of the four items that need no operator from their getters, in
// the order memory card, SIM card, Wi-Fi, Bluetooth. The Wi-Fi and Bluetooth getters only
// report what the background run left behind, so that run starts with the program.
#include "factorymenu/core/whole_phone.h"

#include "factorymenu/core/report.h"
#include "factorymenu/core/tables.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/ui.h"

namespace {

// An item whose verdict comes without an operator.
struct BackgroundTest {
    int index;  // in test_item_table
    TestResult (*result)();
};

const BackgroundTest background_test_table[] = {
    {ITEM_SDCARD, sdcard_result},
    {ITEM_SIMCARD, sim_check_all},
    {ITEM_WIFI, wifi_result},
    {ITEM_BT, bt_result},
};

enum : int { AUTO_FIRST_RESULT_ROW = 3 };

bool is_background_item(int index) {
    for (const BackgroundTest &b : background_test_table)
        if (b.index == index) return true;
    return false;
}

}  // namespace

int auto_all_test() {
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        if (is_background_item(i)) {
            LOGD("break, id=%d\n", i);
            continue;
        }
        LOGD("Do, id=%d\n", i);
        const MenuEntry &row = phone_test_menu_table[i];
        if (!row.handler) continue;
        TestResult result = row.handler();
        LOGD("[%s] result=%d, value=%d\n\n", "auto_all_test", result, test_item_table[i].result);
        test_store_result(i, result);
    }

    ui_clear_screen();
    ui_draw_title("- 多项测试结果");
    fb_flip();
    int row = AUTO_FIRST_RESULT_ROW;
    for (const BackgroundTest &b : background_test_table) {
        TestResult r = b.result();
        LOGD("[%s] %s: result=%d, value=%d\n\n", "auto_all_test", test_item_table[b.index].key, r,
             test_item_table[b.index].result);
        test_store_result(b.index, r);
        bool pass = r == RESULT_PASS;
        ui_set_color(pass ? UI_COLOR_GREEN : UI_COLOR_RED);
        row = report_print_line(row, b.index, pass ? "成功" : "失败");
        fb_flip();
    }
    ui_wait_key();
    return 0;
}

void *eng_bt_wifi_start(void *) {
    LOGD("==== eng_bt_wifi_start ====\n\n");
    eng_wifi_scan_start();
    eng_bt_run();
    LOGD("==== eng_bt_wifi_end ====\n\n");
    return nullptr;
}
