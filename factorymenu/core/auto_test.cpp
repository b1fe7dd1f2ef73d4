// placeholder until the item lands
#include "factorymenu/core/auto_test.h"

int auto_all_test() { return 0; }
int show_test_report() { return 0; }
void *eng_bt_wifi_start(void *) { return nullptr; }
