// The Wi-Fi supplicant service on a handset: init runs and ends it, and says so in its
// "init.svc." property (see backend.h).
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/backend.h"
#include "platform/properties.h"
#include "platform/wifi_legacy.h"

namespace {

bool wait_service_state(const char *state, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char value[PROPERTY_VALUE_MAX];
    do {
        property_get("init.svc." WIFI_SUPPLICANT_SERVICE, value, "");
        if (!strcmp(value, state)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

int wifi_supplicant_service_started(int timeout_ms) {
    return wait_service_state("running", timeout_ms) ? 0 : -1;
}

void wifi_supplicant_service_ending() {}

int wifi_supplicant_service_stopped(int timeout_ms) {
    return wait_service_state("stopped", timeout_ms) ? 0 : -1;
}
