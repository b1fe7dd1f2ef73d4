// The teardown on signals: SIGHUP and SIGABRT once each (after SIGHUP the agent goes on
// serving), SIGTERM and SIGINT every time, and those then end the process with status 0. The
// teardown itself is test_Deinit's.
#pragma once

// Starts the teardown thread (once per process) and installs the handlers of the stop signals,
// so that a stop during the set-up already tears down. Without the thread the defaults stay.
void teardownStart();
// Installs the handler of SIGHUP and SIGABRT, for one delivery each.
void teardownInstallSignalHandlers();
// The handler of every signal above. Safe in a signal handler: the work itself runs on the
// teardown thread.
void signalProcess(int sig);
