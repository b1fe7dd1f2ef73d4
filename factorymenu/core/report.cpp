// The test report: the stored verdict of every item, one coloured line each, from the item
// table (the database is read only at start-up). A verdict the database does not hold yet is
// marked with a trailing "*", so the screen never claims more than the file keeps.
#include "factorymenu/core/report.h"

#include <cstdio>

#include "factorymenu/core/pending_verdicts.h"
#include "factorymenu/core/tables.h"
#include "factorymenu/core/whole_phone.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/ui/ui.h"

namespace {

enum : int { REPORT_LINE_SIZE = 128, REPORT_FIRST_ROW = 2 };

}  // namespace

int report_print_line(int row, int index, const char *word) {
    char line[REPORT_LINE_SIZE];
    const char *title = phone_test_menu_table[index].title;
    // The titles begin with an ASCII "-" or "<", so the rest starts on a character boundary.
    snprintf(line, sizeof line, "%s: %s%s", title + 1, word,
             pending_verdict_held(index) ? "*" : "");
    return ui_print_at(row, 0, line);
}

int show_test_report() {
    ui_clear_screen();
    ui_draw_title("- 测试报告");
    int row = REPORT_FIRST_ROW;
    for (int i = 0; i < TEST_ITEM_COUNT; i++) {
        const TestItem &item = test_item_table[i];
        LOGD("<%d>-%s,%d\n\n", i, item.key, item.result);
        const char *word = "未测试";
        int colour = UI_COLOR_WHITE;
        if (item.result == RESULT_FAIL) {
            colour = UI_COLOR_RED;
            word = "失败";
        } else if (item.result == RESULT_PASS) {
            colour = UI_COLOR_GREEN;
            word = "成功";
        }
        ui_set_color(colour);
        row = report_print_line(row, i, word);
    }
    fb_flip();
    ui_wait_key();
    return 0;
}
