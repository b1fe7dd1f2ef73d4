// The acceleration sensor test's own operations, beside its entry test_gsensor_start
// (items.h): the worker that reads the accelerometer and the check of one axis value.
#pragma once

#define GSENSOR_DEVICE_PATH "/dev/mxc622x"

// 0 when |v| lies in 6..254 or 965..1083 (a plausible reading of a resting handset), else -1.
int gsensor_check(int v);
// The worker: reads the three axes five times a second until the test ends, and posts the pass
// once the X or the Y axis gave a plausible reading.
void gsensor_thread();
