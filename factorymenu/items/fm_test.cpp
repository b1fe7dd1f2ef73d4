// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_fm_start() { return 0; }
