// placeholder until the item lands
#include "factorymenu/items/items.h"

TestResult test_phone_loopback_start() { return 0; }
TestResult test_headset_start() { return 0; }
