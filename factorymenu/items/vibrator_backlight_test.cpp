// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_vb_bl_start() { return 0; }
