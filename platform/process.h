// Signals to other processes, and the root's record of the processes it started.
//
// A host build signals only processes of its own simulated handset: those the root's record
// holds. Any other pid (a pid read from the root's simulated "/proc", or a process of the
// machine itself) is never signalled: the request is appended to the root's
// "sim/signals.log" as "PID SIGNAL", and a simulated process folder "proc/PID" goes away on a
// fatal signal, as the process would have ended.
//
// The record is kept in the root ("sim/processes/"), never read from the machine's /proc: the
// programs may run in a PID namespace of their own whose /proc is still the machine's, where
// /proc/PID is some other process. A pid means something only in its own namespace, and the
// programs of one root may run in several at once, so an entry names both. Each entry is held
// locked by the process that answers for it: the starter of a child, which forgets the child
// once it has reaped it, or a process that went to the background, for itself. An entry
// whose holder has gone, crashed or killed, no longer counts, so a pid that the machine has
// since given to a stranger is never signalled. On a handset every call is the plain one.
#pragma once

#include <sys/types.h>

int proc_kill(pid_t pid, int sig);

// Records `pid`, a child of the caller or the caller itself, as a process of the root that
// HANDSET_ROOT names, until proc_forget. Returns 0, or -1 when it cannot be recorded (the
// process then cannot be signalled through proc_kill). A handset keeps no record: 0.
int proc_record(pid_t pid);
// The same in the root folder `root`, for the simulator, which names its roots itself (host
// builds only).
int proc_record_in(const char *root, pid_t pid);
// The recorded process has ended and been reaped, or (for the caller itself) is about to end.
void proc_forget(pid_t pid);
