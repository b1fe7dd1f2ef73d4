// testagent: the host-driven test agent. Captures the Android log and serves the PC test
// station's command frames through the engineering daemon until the handset reboots.
#include "platform/paths.h"
#include "testagent/core/agent_log.h"
#include "testagent/core/host_link.h"

int main() {
    if (handset_require_root("testagent") != 0) return 2;
    logcatStart("/data/logcat.log");
    autotest_main();
    return 0;
}
