// Signals on a handset: see process.h. Every pid is the handset's own, so a signal is the
// plain kill(2), and no record of the processes is kept.
#include "platform/process.h"

#include <csignal>

int proc_kill(pid_t pid, int sig) {
    return kill(pid, sig);
}

int proc_record(pid_t) {
    return 0;
}

void proc_forget(pid_t) {}
