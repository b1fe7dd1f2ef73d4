// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_fcamera_start() { return 0; }
TestResult test_bcamera_start() { return 0; }
