// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_receiver_start() { return 0; }
