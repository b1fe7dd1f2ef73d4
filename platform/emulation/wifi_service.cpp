// The Wi-Fi supplicant service in a host build (see backend.h): init would run the service's
// program; in a root that is the root's own supplicant (the simulator's), and a supplicant that
// ignores TERMINATE is ended with a signal, through the root's record of its processes.
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

#include "platform/backend.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/properties.h"
#include "platform/shell.h"
#include "platform/wifi_legacy.h"

namespace {

const char kTag[] = "wifi";
const char kPidFile[] = "/data/misc/wifi/wpa_supplicant.pid";

}  // namespace

int wifi_supplicant_service_started(int) {
    int status =
        shell_system("wpa_supplicant -i" WIFI_INTERFACE " -Dnl80211 -c" WIFI_SUPPLICANT_CONFIG
                     " -O" WIFI_CTRL_DIR " -P/data/misc/wifi/wpa_supplicant.pid -B");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "Supplicant did not start (status %d)", status);
        property_set("ctl.stop", WIFI_SUPPLICANT_SERVICE);
        return -1;
    }
    return 0;
}

void wifi_supplicant_service_ending() {
    if (!wifi_supplicant_answers()) return;
    char text[32];
    int n = handset_read_file(kPidFile, text, sizeof text);
    long pid = n > 0 ? strtol(text, nullptr, 10) : 0;
    if (pid > 0) proc_kill((pid_t)pid, SIGTERM);
}

int wifi_supplicant_service_stopped(int) {
    return 0;
}
