// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_sdcard_start() { return 0; }
TestResult sdcard_result() { return 0; }
