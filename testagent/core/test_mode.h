// Test mode: what the agent does to the handset before it serves commands (wake lock, media
// server running, framework and compositor stopped, signal handling, handler registration,
// the kernel test driver loaded) and the teardown that gives back its own resources.
#pragma once

int test_Init();
// Gives back the driver reference test_Init took (at most once per test_Init) and the wake
// lock.
int test_Deinit();
