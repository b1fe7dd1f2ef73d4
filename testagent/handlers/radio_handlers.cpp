// Radio (FM, Bluetooth, Wi-Fi, GPS) command handlers.
#include "testagent/handlers/handlers.h"

int testFM(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testBT(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testWIFI(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testGps(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}
