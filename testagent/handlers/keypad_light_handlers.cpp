// Keypad, light, vibrator, flashlight and headset command handlers.
#include "testagent/handlers/handlers.h"

int testKPD(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testLKBV(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}
