// The tables that tie the program together: the fifteen test items with their current
// verdicts, the single-item menu and the root menu, and the rule that decides when a verdict
// is stored. The item table is read and changed only on the main thread.
#pragma once

#include "factorymenu/ui/verdict.h"

// The rows of the item table, named after their items' keys ("TEST_TP" is ITEM_TP). A row
// index is also the item's database id and its single-item menu row.
enum TestItemId : int {
    ITEM_TP,
    ITEM_KEY,
    ITEM_FCAMERA,
    ITEM_BCAMERA,
    ITEM_VB_BL,
    ITEM_GSENSOR,
    ITEM_PHONE_LOOPBACK,
    ITEM_RECEIVER,
    ITEM_HEADSET,
    ITEM_FM,
    ITEM_CHARGE,
    ITEM_SDCARD,
    ITEM_SIMCARD,
    ITEM_BT,
    ITEM_WIFI,
    TEST_ITEM_COUNT,
};

enum : int {
    PHONE_TEST_MENU_COUNT = TEST_ITEM_COUNT + 1,  // the items and "< 返回"
    ROOT_MENU_COUNT = 6,
};

// An item or menu-row entry: called on the main thread, returns a TestResult (items) or 0.
typedef int (*ItemHandler)();

// One test item; the row index is also the database id and the single-item menu row.
struct TestItem {
    const char *key;  // the item's name in the database
    TestResult result;
};

// One menu row; a row without a handler is shown and does nothing when chosen.
struct MenuEntry {
    const char *title;
    ItemHandler handler;
};

extern TestItem test_item_table[TEST_ITEM_COUNT];
extern const MenuEntry phone_test_menu_table[PHONE_TEST_MENU_COUNT];
extern const MenuEntry root_menu_table[ROOT_MENU_COUNT];

// Start-up: creates the database, writes the verdicts an earlier run left pending, and loads
// every item's stored verdict (values outside 0 to 2 are reset to 0, in memory and in the
// database; a pending verdict is taken as it is). Always 0: a database that cannot be read
// leaves the items untested (and unchanged on disk) and the program goes on. Sets the menus'
// warning when verdicts are not saved or could not be read.
int test_init();
// The storing rule: a result of 1 or 2 that differs from item i's current result, or that
// repeats a verdict not yet on disk, becomes the current result and is written to the
// database, together with every other pending verdict. Returns 1 when it was stored, 0 when
// nothing changed, -1 when the write failed: the result is kept in memory and stays pending
// (pending_verdicts.h), and the menus warn that verdicts are not saved.
int test_store_result(int index, TestResult result);
