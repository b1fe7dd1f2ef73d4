// Camera test mode command handlers.
#include "testagent/handlers/handlers.h"

int testmipiCamParal(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}
