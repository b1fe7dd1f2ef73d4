// The test report and the result lines it shares with the whole-phone test's result screen.
#pragma once

// Prints "TITLE: WORD" in the current colour at `row`, where TITLE is the item's single-item
// menu title without its first character ("- 存储卡" gives " 存储卡"), and "*" after WORD while
// the item's verdict is not on disk yet. Returns the next row.
int report_print_line(int row, int index, const char *word);
