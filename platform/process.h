// Signals to other processes.
//
// A host build signals only processes of its own simulated handset: those whose environment
// names the same HANDSET_ROOT. Any other pid (a pid read from the root's simulated "/proc", or
// a process of the machine itself) is never signalled: the request is appended to the root's
// "sim/signals.log" as "PID SIGNAL", and a simulated process folder "proc/PID" goes away on a
// fatal signal, as the process would have ended.
#pragma once

#include <sys/types.h>

int proc_kill(pid_t pid, int sig);
