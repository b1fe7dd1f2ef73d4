// The item and menu tables, start-up loading of the stored verdicts, and the storing rule.
//
// The row index of the item table is the database id and the single-item menu row, so the
// three tables are kept in the same order.
#include "factorymenu/core/test_table.h"

#include <cstdint>

#include "factorymenu/core/auto_test.h"
#include "factorymenu/core/menus.h"
#include "factorymenu/items/items.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/results/engtest_db.h"
#include "platform/log.h"

// Holds the item list and both menus as fixed tables, and moves verdicts between memory and the
// database. Start-up copies each stored verdict into the item table, replacing out-of-range
// values; afterwards a finished test passes its row index and result to the storing rule, which
// updates the table first and the database second.
#define LOGD(...) android_log_print(ANDROID_LOG_DEBUG, "FACTORY", __VA_ARGS__)

// A row added without its TestItemId, or out of order, would pair a key with another item's id and
// menu title.
TestItem test_item_table[TEST_ITEM_COUNT] = {
    {"TEST_TP", RESULT_UNTESTED},
    {"TEST_KEY", RESULT_UNTESTED},
    {"TEST_FCAMERA", RESULT_UNTESTED},
    {"TEST_BCAMERA", RESULT_UNTESTED},
    {"TEST_VB_BL", RESULT_UNTESTED},
    {"TEST_GSENSOR", RESULT_UNTESTED},
    {"TEST_PHONE_LOOPBACK", RESULT_UNTESTED},
    {"TEST_RECEIVER", RESULT_UNTESTED},
    {"TEST_HEADSET", RESULT_UNTESTED},
    {"TEST_FM", RESULT_UNTESTED},
    {"TEST_CHARGE", RESULT_UNTESTED},
    {"TEST_SDCARD", RESULT_UNTESTED},
    {"TEST_SIMCARD", RESULT_UNTESTED},
    {"TEST_BT", RESULT_UNTESTED},
    {"TEST_WIFI", RESULT_UNTESTED},
};

// The last row has index TEST_ITEM_COUNT, one past the items, so it has no verdict and no handler.
const MenuEntry phone_test_menu_table[PHONE_TEST_MENU_COUNT] = {
    {"- 触摸屏", test_tp_start},
    {"- 按键", test_key_start},
    {"- 前置摄像头", test_fcamera_start},
    {"- 后置摄像头+闪光灯", test_bcamera_start},
    {"- 震动和背光", test_vb_bl_start},
    {"- 加速度传感器", test_gsensor_start},
    {"- 手机回路", test_phone_loopback_start},
    {"- 听筒", test_receiver_start},
    {"- 耳机", test_headset_start},
    {"- 收音机", test_fm_start},
    {"- 充电", test_charge_start},
    {"- 存储卡", test_sdcard_start},
    {"- SIM卡", sim_card_test},
    {"- 蓝牙", test_bt_start},
    {"- WIFI无线网络", test_wifi_start},
    {"< 返回", nullptr},
};

const MenuEntry root_menu_table[ROOT_MENU_COUNT] = {
    {"- 手机整机测试", auto_all_test},
    {"- 手机单项测试", show_phone_test_menu},
    {"- 测试报告", show_test_report},
    {"- 软件版本信息", show_software_version},
    {"- 手机校准信息", show_calibration_info},
    {"< 关闭手机", menu_power_off},
};

// A failed database creation is only logged; the loop still runs and the result is still 0.
int test_init() {
    if (eng_sqlite_create() != 0) LOGD("[%s]: sqilte create failed!\n", "test_init");
    LOGD("=== show test result ===\n\n");
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        TestItem &item = test_item_table[i];
        int stored = eng_sql_factorytest_get(item.key);
        // Taken unsigned, one comparison catches negative values, values above 2 and the
        // not-found value alike.
        if ((uint32_t)stored > RESULT_PASS) {
            // For example, a stored -1 becomes 4294967295 when unsigned, exceeds 2, and is
            // overwritten with untested on disk and in memory.
            eng_sql_factorytest_set(item.key, RESULT_UNTESTED, i);
            item.result = RESULT_UNTESTED;
        } else {
            item.result = stored;
        }
        LOGD("<%d>-%s,%d\n\n", i, item.key, item.result);
    }
    return 0;
}

// Returns 1 when written, -1 when the write fails, and 0 for a bad index, an untested result or an
// unchanged verdict.
int test_store_result(int index, TestResult result) {
    if (index < 0 || index >= TEST_ITEM_COUNT) return 0;
    TestItem &item = test_item_table[index];
    if ((result != RESULT_FAIL && result != RESULT_PASS) || result == item.result) return 0;
    item.result = result;
    return eng_sql_factorytest_set(item.key, result, index) == 0 ? 1 : -1;
}
