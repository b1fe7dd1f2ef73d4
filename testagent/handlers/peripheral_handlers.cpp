// Peripheral (version and log switch, T-card, SIM, charger, sensors) command handlers.
#include "testagent/handlers/handlers.h"

int testReserved(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testTCard(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testSIM(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testCharger(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testSensor(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}
