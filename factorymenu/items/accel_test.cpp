// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_gsensor_start() { return 0; }
