// Test mode: what the agent does to the handset before it serves commands (wake lock, media
// server running, framework and compositor stopped, signal handling, handler registration,
// the kernel test driver loaded) and the teardown that gives back its own resources. Also the
// agent's version and banner texts.
#pragma once

int test_Init();
// Gives back the driver reference test_Init took (at most once per test_Init) and the wake
// lock.
int test_Deinit();
// The teardown for SIGHUP, SIGABRT, SIGTERM and SIGINT; after the last two the process ends
// with status 0. Safe to call from a signal handler: the work itself runs on the teardown
// thread that test_Init starts.
void signalProcess(int sig);

// 0 when the service reports "running" (enable) or "stopped" (disable), -1 when it still does
// not after three requests 200 ms apart, or at once when init has no state for it.
int utilEnableService(const char *name);
int utilDisableService(const char *name);
// The pid of the first process under "/proc" whose status name line contains `name`, or -1.
int utilGetPidByName(const char *name);

// "AutoTest for android <release>, <Mmm dd yyyy> <hh:mm:ss>", in a static buffer.
const char *testGetBanner();
// "v0.3.1"
const char *testGetVersion();
