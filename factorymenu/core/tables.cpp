// The item and menu tables, start-up loading of the stored verdicts, and the storing rule.
//
// The row index of the item table is the database id and the single-item menu row, so the
// three tables are kept in the same order.
#include "factorymenu/core/tables.h"

#include <cstdint>

#include "factorymenu/core/menus.h"
#include "factorymenu/core/pending_verdicts.h"
#include "factorymenu/core/whole_phone.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/results/engtest_db.h"
#include "factorymenu/ui/ui.h"

// Both tables in TestItemId order.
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

// clang-format off
const MenuEntry root_menu_table[ROOT_MENU_COUNT] = {
    {"- 手机整机测试", auto_all_test},
    {"- 手机单项测试", show_phone_test_menu},
    {"- 测试报告", show_test_report},
    {"- 软件版本信息", show_software_version},
    {"- 手机校准信息", show_calibration_info},
    {"< 关闭手机", menu_power_off},
};
// clang-format on

namespace {

// Set when start-up could not read the stored verdicts: the items then start untested, and
// what the database holds is unknown for the rest of the run.
bool s_verdicts_unread = false;

// The warning of the menus' bottom band, or nullptr: the operator must not leave a handset
// whose verdicts are not on disk, nor trust a report that could not be loaded.
const char *verdict_notice() {
    if (pending_verdict_count() > 0) return "结果未保存!";
    if (s_verdicts_unread) return "数据库异常!";
    return nullptr;
}

// Item i's value as start-up finds it, with the first-start reset rule.
TestResult load_item(int i, bool *readable) {
    TestItem &item = test_item_table[i];
    TestResult pending;
    // A verdict an earlier run could not write is newer than what the file holds.
    if (pending_verdict_held(i, &pending)) return pending;
    // Once a read failed, the others would fail alike (and wait out a lock each).
    if (!*readable) return RESULT_UNTESTED;
    int stored;
    int found = eng_sql_factorytest_read(item.key, &stored);
    if (found < 0) {
        // An unknown value is never reset: a later write of 0 would destroy a stored verdict.
        LOGD("[%s]: cannot read the stored verdicts: %s\n\n", "test_init", eng_sql_last_error());
        *readable = false;
        s_verdicts_unread = true;
        return RESULT_UNTESTED;
    }
    // Taken unsigned, one comparison catches negative values, values above 2 and the
    // not-found value alike.
    if ((uint32_t)stored > RESULT_PASS) {
        pending_verdict_put(i, RESULT_UNTESTED);
        pending_verdict_write(i);
        return RESULT_UNTESTED;
    }
    return stored;
}

}  // namespace

int test_init() {
    if (eng_sqlite_create() != 0) LOGD("[%s]: sqilte create failed!\n", "test_init");
    s_verdicts_unread = false;
    pending_verdicts_load();
    pending_verdicts_flush(-1);
    LOGD("=== show test result ===\n\n");
    bool readable = true;
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        TestItem &item = test_item_table[i];
        item.result = load_item(i, &readable);
        LOGD("<%d>-%s,%d\n\n", i, item.key, item.result);
    }
    ui_set_menu_notice(verdict_notice());
    return 0;
}

int test_store_result(int index, TestResult result) {
    if (index < 0 || index >= TEST_ITEM_COUNT) return 0;
    TestItem &item = test_item_table[index];
    if (result != RESULT_FAIL && result != RESULT_PASS) return 0;
    // A verdict that is not on disk yet is written again even when it is repeated.
    if (result == item.result && !pending_verdict_held(index)) return 0;
    item.result = result;
    pending_verdict_put(index, result);
    pending_verdicts_flush(index);
    ui_set_menu_notice(verdict_notice());
    return pending_verdict_held(index) ? -1 : 1;
}
