// Audio (recording and playback) command handlers.
#include "testagent/handlers/handlers.h"

int testAudioIN(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}

int testAudioOUT(const uint8_t *, int, uint8_t *, int) {
    return -1;  // placeholder until the group lands
}
