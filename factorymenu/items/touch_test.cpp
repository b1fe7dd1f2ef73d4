// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_tp_start() { return 0; }
