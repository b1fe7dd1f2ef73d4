// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_wifi_start() { return 0; }
TestResult wifi_result() { return 0; }
int eng_wifi_scan_start() { return 0; }
