// Service control through init's properties: "ctl.start" and "ctl.stop" ask init to start or
// stop a service, "init.svc.NAME" reports its state.
#pragma once

// 0 when the service reports "running" (enable) or "stopped" (disable), -1 when it still does
// not after three requests 200 ms apart, or at once when init has no state for it.
int utilEnableService(const char *name);
int utilDisableService(const char *name);
