// Test mode: turns the running handset into a quiet test platform before the agent serves
// commands, and gives the agent's own resources back on teardown.
//
// Stopped services are never restarted: the handset stays in test mode until it reboots. The
// teardown (test_Deinit, also run by the signal teardown) gives back what the set-up took,
// once: a second signal, or a signal after the set-up gave up, does not give back a driver
// reference that a command holds. A stop during the set-up waits for it, so that nothing it
// takes afterwards is left behind.
#include "testagent/core/test_mode.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/power.h"
#include "platform/process.h"
#include "testagent/core/agent_log.h"
#include "testagent/core/command_table.h"
#include "testagent/core/process_scan.h"
#include "testagent/core/service_control.h"
#include "testagent/core/signal_teardown.h"
#include "testagent/devices/driver.h"
#include "testagent/handlers/banner.h"

namespace {

const char kWakeLock[] = "wl_autotest";

// What the set-up took for the agent itself; the lock keeps set-up and teardown apart.
struct OwnResources {
    std::mutex lock;
    bool driver_ref = false;
};
OwnResources s_own;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int test_Init() {
    // Stoppable from the start: a stop before the wake lock is taken finds nothing to give back.
    teardownStart();
    std::lock_guard<std::mutex> guard(s_own.lock);
    acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock);
    FunTrace trace(__func__);
    char version[256];
    testFormatVersionText(version, sizeof version);
    DBGMSG("%s\n", version);

    utilEnableService("media");  // the audio commands need the media server
    utilDisableService("bootanim");
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    pause_ms(100);
    if (utilDisableService("zygote") >= 0) {
        // The framework's process outlives its service entry; end it once zygote is down.
        int pid = utilGetPidByName("system_server");
        DBGMSG("system_service pid = %d\n", pid);
        if (pid > 0) proc_kill(pid, SIGTERM);
    }
    pause_ms(200);
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    utilDisableService("zygote");
    pause_ms(200);

    teardownInstallSignalHandlers();
    testRegisterCommands();

    // The agent's own reference; commands reopen the driver when this failed.
    s_own.driver_ref = drvOpen() == 0;
    return 0;
}

int test_Deinit() {
    std::lock_guard<std::mutex> guard(s_own.lock);
    FunTrace trace(__func__);
    if (s_own.driver_ref) drvClose();
    s_own.driver_ref = false;
    release_wake_lock(kWakeLock);
    return 0;
}
