// The root menu, the single-item menu and the power-off row, on the menu engine.
//
// Each menu keeps its last choice as the highlight while it is shown again; the single-item
// menu forgets it when left, so it opens on its first row each time.
#include "factorymenu/core/menus.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "factorymenu/core/tables.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/ui/ui.h"
#include "platform/power.h"

namespace {

const char kRootTitle[] = " Quorvin工厂测试模式 ";
const char kPhoneTestTitle[] = " 手机测试项 ";

// The menu engine takes the titles in table order, ended by an absent entry.
template <int N>
struct MenuTitles {
    const char *titles[N + 1];
    explicit MenuTitles(const MenuEntry (&table)[N]) {
        for (int i = 0; i < N; i++) titles[i] = table[i].title;
        titles[N] = nullptr;
    }
};

}  // namespace

void show_root_menu() {
    static const char op[] = "show_root_menu";
    static const MenuTitles<ROOT_MENU_COUNT> menu(root_menu_table);
    int chosen = -1;
    for (;;) {
        chosen = ui_get_menu_selection(kRootTitle, menu.titles, 1, chosen);
        LOGD("[%s] chosen_item = %d\n\n", op, chosen);
        if (chosen < 0 || chosen >= ROOT_MENU_COUNT) continue;
        const MenuEntry &row = root_menu_table[chosen];
        if (!row.handler) continue;
        LOGD("[%s] select menu = <%s>\n\n", op, row.title);
        row.handler();
    }
}

int show_phone_test_menu() {
    static const char op[] = "show_phone_test_menu";
    static const MenuTitles<PHONE_TEST_MENU_COUNT> menu(phone_test_menu_table);
    int chosen = -1;
    for (;;) {
        chosen = ui_get_menu_selection(kPhoneTestTitle, menu.titles, 0, chosen);
        LOGD("[%s] chosen_item = %d\n\n", op, chosen);
        if (chosen < 0) return 0;
        if (chosen >= PHONE_TEST_MENU_COUNT) continue;
        const MenuEntry &row = phone_test_menu_table[chosen];
        LOGD("[%s] select menu = <%s>\n\n", op, row.title);
        if (chosen >= TEST_ITEM_COUNT) return 0;  // "< 返回"
        if (!row.handler) continue;
        TestResult result = row.handler();
        LOGD("[%s] result=%d, value=%d\n\n", op, result, test_item_table[chosen].result);
        test_store_result(chosen, result);
    }
}

int menu_power_off() {
    sync();
    if (power_off() == 0) {
        // The handset is dark now (a host build has recorded it in the simulated handset):
        // nothing of this program may run on, so it ends without unwinding its threads.
        _exit(0);
    }
    LOGD("[%s] power off failed: %s\n\n", "menu_power_off", strerror(errno));
    return 0;
}
