// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_charge_start() { return 0; }
