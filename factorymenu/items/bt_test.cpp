// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_bt_start() { return 0; }
TestResult bt_result() { return 0; }
void eng_bt_run() {}
