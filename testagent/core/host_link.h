// The agent's entry loop and its link to the engineering daemon ("eng_autotst_sck"): test mode
// set-up, connect and greet with "ImAutotest", then one frame at a time, strictly request and
// response: each frame goes to test_DoTest and its result goes back as a 4-byte little-endian
// signed length followed by that many response bytes. Any connection failure reconnects.
//
// Settings (system properties, read at each connection):
//   persist.autotst.peer_uids  the user ids the daemon may run as, comma-separated
//                              (default "0,1000": root and the system user; in a host build
//                              also the agent's own user)
//   debug.autotst.poll_ms      how long a silent daemon is waited for before the wait is
//                              logged and started again (default 30000)
#pragma once

#include <cstdint>

#define AUTOTST_SOCKET_NAME "eng_autotst_sck"
#define AUTOTST_GREETING "ImAutotest"
#define AUTOTST_CMD_BUF_SIZE 4096
#define AUTOTST_RX_MAX 2048

// Runs for ever; returns -1 only when the set-up failed.
int autotest_main();
// Waits up to timeout_ms for the socket to take data, then writes all of it. Returns the byte
// count written, 0 on a time-out, negative on failure.
int asynWrite(int fd, const void *data, int len, int timeout_ms);
// Waits up to timeout_ms for input, then reads at most len bytes. Returns the count, 0 on a
// time-out or end of input, negative on failure or hang-up.
int asynRead(int fd, void *buf, int len, int timeout_ms);

// The connect-and-serve loop alone, on a command buffer of AUTOTST_CMD_BUF_SIZE bytes. It
// returns only after autotestStop (tests run it on a thread of their own).
void autotestServe(uint8_t *cmd_buf);
void autotestStop();
